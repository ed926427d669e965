"""Measures background concealment on the validation clips, through zolt-run.

Each clip is scaled to 720 rows on a 1280x720 frame. The matte is read back from the output as
evaluate_concealment does: the clip is concealed over a dark and over a light plain replacement, and
out = m * frame + (1 - m) * replacement gives m. The first two frames, which the library leaves as they are, are
left out. Per clip:
- skipped: the frames of the blurred clip on which the network did not run;
- agreement: the mean overlap (IoU) of the mattes of successive frames; a still speaker's should exceed 0.95;
- flicker: the share of the pixels whose frame barely changed (under 3 levels) but whose matte crossed 0.5;
- ghost: the person area of the matte that a run of the network on every frame does not see, as a share of
  the person's area, mean and worst frame: what reusing a matte leaves behind a moving head;
- halo: in a band 4 to 24 pixels outside the person, how far the blurred output lies from a blur of the
  background alone, normalised over the matte; for comparison, how far a plain blur of the frame lies.
Usage: concealment_clips.py BUILD_DIR [--pictures DIR]
"""
import argparse
import glob
import os
import re
import subprocess
import tempfile

import cv2
import numpy as np

from clips import DATA, H, W, frames_of, read_y4m, write_y4m

DARK, LIGHT = 16, 235


def plain_image(folder, luma):
    path = os.path.join(folder, "plain%d_%dx%d.nv12" % (luma, W, H))
    image = np.full(W * H * 3 // 2, 128, np.uint8)
    image[:W * H] = luma
    image.tofile(path)
    return path


def run(build, source, count, folder, args, env=None, log=None):
    out = os.path.join(folder, "out.y4m")
    done = subprocess.run([os.path.join(build, "bin", "zolt-run")] + args + [source, out], check=True,
                          env=dict(os.environ, **(env or {})), stderr=subprocess.STDOUT, stdout=subprocess.PIPE,
                          text=True)
    if log is not None:
        log.append(done.stdout)
    return read_y4m(out)[:count]


def mattes(build, source, count, folder, env=None):
    dark = run(build, source, count, folder, ["--replace", plain_image(folder, DARK)], env)
    light = run(build, source, count, folder, ["--replace", plain_image(folder, LIGHT)], env)
    return [np.clip(1 - (l[:H].astype(np.float32) - d[:H]) / (LIGHT - DARK), 0, 1) for d, l in zip(dark, light)]


def iou(a, b):
    union = np.count_nonzero(a | b)
    return np.count_nonzero(a & b) / union if union else 1.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--pictures")
    args = parser.parse_args()
    for clip in sorted(glob.glob(os.path.join(DATA, "*.mp*"))):
        name = os.path.basename(clip)
        frames = list(frames_of(clip))
        with tempfile.TemporaryDirectory() as tmp:
            source = os.path.join(tmp, "in.y4m")
            write_y4m(source, frames)
            m = mattes(args.build, source, len(frames), tmp)
            every = mattes(args.build, source, len(frames), tmp, {"bbexpInterval": "0"})
            log = []
            blurred = run(args.build, source, len(frames), tmp, ["--blur"], log=log)
        skipped = re.search(r"BB Skip: (\d+)/(\d+)", log[0])
        # The library leaves its first two outputs unwritten.
        frames, m, every, blurred = frames[2:], m[2:], every[2:], blurred[2:]
        person = [x > 0.5 for x in m]
        luma = [f[:H].astype(np.float32) for f in frames]
        agreement = np.mean([iou(a, b) for a, b in zip(person, person[1:])])
        flicker = np.mean([np.count_nonzero((a != b) & (np.abs(y1 - y0) < 3)) / np.count_nonzero(np.abs(y1 - y0) < 3)
                           for a, b, y0, y1 in zip(person, person[1:], luma, luma[1:])])
        ghosts = [np.count_nonzero(a & ~(e > 0.5)) / max(np.count_nonzero(e > 0.5), 1) for a, e in zip(person, every)]
        halo, plain = [], []
        for i in range(0, len(frames), 5):
            f = cv2.cvtColor(frames[i].reshape(H * 3 // 2, W), cv2.COLOR_YUV2BGR_I420).astype(np.float32)
            out = cv2.cvtColor(blurred[i], cv2.COLOR_YUV2BGR_I420).astype(np.float32)
            p = person[i].astype(np.uint8)
            near = cv2.dilate(p, cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (49, 49))) > 0
            close = cv2.dilate(p, cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (9, 9))) > 0
            band = near & ~close
            if not band.any():
                continue
            back = (1 - m[i])[..., None]
            sigma = 12
            ideal = cv2.GaussianBlur(f * back, (0, 0), sigma) / np.maximum(cv2.GaussianBlur(back, (0, 0), sigma), 1e-3)[..., None]
            halo.append(np.abs(out - ideal)[band].mean())
            plain.append(np.abs(cv2.GaussianBlur(f, (0, 0), sigma) - ideal)[band].mean())
        print(f"{name:26s} frames {len(frames):3d}, network skipped on {skipped[1]} of {skipped[2]}, "
              f"agreement {agreement:.3f}, flicker {flicker * 100:.2f}% of still "
              f"pixels, ghost {np.mean(ghosts) * 100:.1f}% (worst {np.max(ghosts) * 100:.1f}%), halo {np.mean(halo):.1f} "
              f"levels (a plain blur: {np.mean(plain):.1f})")
        if args.pictures:
            os.makedirs(args.pictures, exist_ok=True)
            stem = os.path.splitext(name)[0]
            worst = int(np.argmax(ghosts))
            for i in sorted({len(frames) // 2, worst}):
                cv2.imwrite(os.path.join(args.pictures, f"{stem}_{i:03d}_blur.png"),
                            cv2.cvtColor(blurred[i], cv2.COLOR_YUV2BGR_I420))
                cv2.imwrite(os.path.join(args.pictures, f"{stem}_{i:03d}_matte.png"),
                            np.hstack([m[i], every[i]]) * 255)


if __name__ == "__main__":
    main()
