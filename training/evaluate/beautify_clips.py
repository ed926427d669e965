"""Measures whether face beautification flickers on the validation clips, through zolt-run.

Each clip is scaled to 720 rows on a 1280x720 frame. The retouched skin is where the output differs from the input
on at least half of the frames. There, on every pair of successive frames, it compares how much the output changes
with how much the input changes, and how much the retouch itself (output minus input) changes: a retouch that
trembles by itself changes the output more than the input.
Usage: beautify_clips.py BUILD_DIR [--strength N]
"""
import argparse
import glob
import os

import numpy as np

from clips import DATA, H, beautified, frames_of


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--strength", type=int, default=80)
    args = parser.parse_args()
    for clip in sorted(glob.glob(os.path.join(DATA, "*.mp*"))):
        frames = list(frames_of(clip))
        before = np.stack([f[:H] for f in frames]).astype(np.float32)
        after = np.stack([f[:H] for f in beautified(args.build, frames, args.strength)]).astype(np.float32)
        retouch = after - before
        retouched = int(np.count_nonzero((retouch != 0).any(axis=(1, 2))))
        skin = (retouch != 0).mean(axis=0) >= 0.5
        if not skin.any():
            print(f"{os.path.basename(clip):26s} frames {len(frames):3d}, retouched {retouched}, no skin retouched on "
                  "half of them")
            continue
        change_in = np.abs(np.diff(before, axis=0))[:, skin].mean()
        change_out = np.abs(np.diff(after, axis=0))[:, skin].mean()
        change_retouch = np.abs(np.diff(retouch, axis=0))[:, skin].mean()
        size = np.abs(retouch)[:, skin].mean()
        print(f"{os.path.basename(clip):26s} frames {len(frames):3d}, retouched {retouched}, skin {skin.mean() * 100:4.1f}% of the frame; "
              f"frame-to-frame change: input {change_in:.2f}, output {change_out:.2f} "
              f"({change_out / change_in:.2f} of the input's), retouch itself {change_retouch:.2f} "
              f"(mean retouch {size:.2f})")


if __name__ == "__main__":
    main()
