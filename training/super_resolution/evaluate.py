"""Scores the face super-resolution network on validation faces the way face framing uses it.

Each sharp face becomes a camera frame a third of its size (blur, shrink by 3, noise) with two neighbouring frames
of a moving head. The face region is cut as the composer cuts it (width a multiple of 16, height of 8), the network
runs on it, and its output is pasted into the bilinear canvas under the feathering mask and the network's mask,
32 columns and 16 rows smaller than the output and centred on it. Luma PSNR is measured over the pasted area
against the sharp face, beside cubic and bilinear scaling of the same frame; the seam figures compare the paste's
edge with that of a perfect network, the sharp face pasted the same way.

  /usr/bin/python3 training/super_resolution/evaluate.py --checkpoint WORK/last.pt [--pictures DIR]
      [--data DATA/validation]
"""

import argparse
import os
import sys
from pathlib import Path

os.environ.setdefault("OMP_NUM_THREADS", "1")

import cv2
import numpy as np
import torch
from torch.nn import functional as F

import data
import model as sr

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from paths import data_dir  # noqa: E402

FEATHERING = 0.3  # the configured default strength
BAND = 4  # seam band width in output pixels

CASES = (  # name, camera blur, camera noise, control vector
    ("clean", 1.2, 0.0, sr.DEFAULT_CONTROL),
    ("noisy", 1.2, 0.02, sr.DEFAULT_CONTROL),
    ("clean, noise value 0", 1.2, 0.0, (1.2, 0.0, 0.0)),
    ("sharp camera, control 0", 0.0, 0.0, (0.0, 0.0, 0.0)),
    ("clean, detail 0.8 (against the sharpened face)", 1.2, 0.0, (1.2, 0.8, 0.02)),
)


def feathering_mask(strength):
    """The composer's 256 x 256 feathering weights."""
    t = min(max(np.log(2 - strength) ** 0.85 / np.log(2), 0.0), 1.0)
    sigma = -np.log((1 - t) / (1 + t) + 1.1920929e-7)
    if not sigma > 1.1920929e-7:
        return np.zeros((256, 256), np.float32)
    j = (np.arange(256) - 128) / 127.5
    d = j[None, :] ** 2 + j[:, None] ** 2
    return np.minimum(1.0, 1.25 * np.exp(-d / sigma)).astype(np.float32)


def linear_resize(image, width, height):
    """Half-pixel centres, clamped edges: the sampler's linear filter."""
    t = torch.from_numpy(np.ascontiguousarray(image))[None, None]
    return F.interpolate(t, size=(height, width), mode="bilinear", align_corners=False)[0, 0].numpy()


def face_region(box, width, height):
    """The composer's face region for a raw face box in camera pixels."""
    x, y = int(box[0]), int(box[1])
    w, h = int(box[2] - box[0]), int(box[3] - box[1])
    w = w + 16 - w % 16
    h = h - h % 8
    x -= max(x + w - width, 0)
    y -= max(y + h - height, 0)
    w, h = max(w, 16), max(h, 8)
    x -= x % 8
    return max(x, 0), max(y, 0), w, h


def seam(pasted, ideal, px, py, pw, ph):
    """The seam against a perfect network (the sharp face pasted the same way), in luma levels, worst edge: the mean
    brightness error in a band just inside the edge, and the extra step from the last line inside to the first
    line outside."""
    top, bottom, left, right = py, py + ph, px, px + pw  # bottom and right are the first lines outside
    rows, cols = np.s_[top:bottom], np.s_[left:right]
    sides = (  # band inside, last line inside, first line outside
        (np.s_[top : top + BAND, cols], np.s_[top, cols], np.s_[top - 1, cols]),
        (np.s_[bottom - BAND : bottom, cols], np.s_[bottom - 1, cols], np.s_[bottom, cols]),
        (np.s_[rows, left : left + BAND], np.s_[rows, left], np.s_[rows, left - 1]),
        (np.s_[rows, right - BAND : right], np.s_[rows, right - 1], np.s_[rows, right]),
    )
    steps, jumps = [], []
    for band, last, first in sides:
        steps.append(255 * (pasted[band] - ideal[band]).mean())
        jumps.append(255 * (np.abs(pasted[last] - pasted[first]).mean() - np.abs(ideal[last] - ideal[first]).mean()))
    return float(np.max(np.abs(steps))), float(np.max(jumps))


def psnr(a, b):
    return 10 * np.log10(1 / max(np.mean((a - b) ** 2), 1e-12))


def scene(image, box, blur, noise, rng):
    """Sharp frame (0-1, cut to a multiple of 3), three camera frames, and the face box in camera pixels."""
    sharp = image[: image.shape[0] // 3 * 3, : image.shape[1] // 3 * 3].astype(np.float32) / 255
    shifts = data.motion(rng)
    frames = [data.translate(sharp, *shifts[0]), sharp, data.translate(sharp, *shifts[1])]
    centre, size = (box[:2] + box[2:]) / 2, (box[2:] - box[:2]) * np.float32([1.15, 1.3])
    face = np.r_[centre - size / 2, centre + size / 2] / 3
    return sharp, data.camera(frames, blur, noise, rng), face


def run(net, frames, control):
    with torch.no_grad():
        image, mask = net(torch.from_numpy(frames)[None], torch.tensor([control], dtype=torch.float32))
    return image[0, 0].numpy(), mask[0, 0].numpy()


def evaluate_face(net, image, box, blur, noise, control, rng):
    sharp, frames, face = scene(image, box, blur, noise, rng)
    sharp = data.target(sharp, control[1])  # the wanted picture; the sharp face itself at detail 0
    height, width = frames.shape[1:]
    x, y, w, h = face_region(face, width, height)
    sr_image, sr_mask = run(net, frames[:, y : y + h, x : x + w], control)
    middle = frames[1]
    canvas = linear_resize(middle, 3 * width, 3 * height)
    cubic = np.clip(cv2.resize(middle, (3 * width, 3 * height), interpolation=cv2.INTER_CUBIC), 0, 1)
    pw, ph = 3 * w - 32, 3 * h - 16
    px, py = 3 * x + 16, 3 * y + 8
    feather = linear_resize(feathering_mask(FEATHERING), pw, ph)
    inner = (slice(8, 8 + ph), slice(16, 16 + pw))
    pasted = canvas.copy()
    area = (slice(py, py + ph), slice(px, px + pw))
    pasted[area] = np.clip(sr.blend(sr_image[inner], sr_mask[inner], canvas[area], feather), 0, 1)
    figures = {
        "bilinear": psnr(canvas[area], sharp[area]),
        "cubic": psnr(cubic[area], sharp[area]),
        "network": psnr(np.clip(sr_image[inner], 0, 1), sharp[area]),
        "pasted": psnr(pasted[area], sharp[area]),
        "mask": float(np.clip(sr_mask[inner], 0, 1).mean()),
    }
    ideal, cubic_pasted = canvas.copy(), canvas.copy()
    ideal[area] = canvas[area] + feather * (sharp[area] - canvas[area])
    cubic_pasted[area] = canvas[area] + feather * (cubic[area] - canvas[area])
    figures["seam step"], figures["seam jump"] = seam(pasted, ideal, px, py, pw, ph)
    figures["cubic seam step"], figures["cubic seam jump"] = seam(cubic_pasted, ideal, px, py, pw, ph)
    crop = (slice(max(py - 24, 0), py + ph + 24), slice(max(px - 24, 0), px + pw + 24))
    return figures, (cubic[crop], pasted[crop], sharp[crop])


def load(checkpoint):
    net = sr.SuperResolution()
    sr.interpolating_start(net, 0)
    if checkpoint is not None:
        net.load_state_dict(torch.load(checkpoint)["model"])
    return net.eval()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--data", type=Path, default=Path(data_dir("validation")), help="the validation folder")
    parser.add_argument("--checkpoint", type=Path, help="none: the interpolating start")
    parser.add_argument("--pictures", type=Path, help="writes cubic | network | sharp PNGs here (never commit them)")
    parser.add_argument("--limit", type=int, default=0)
    args = parser.parse_args()
    torch.set_num_threads(1)
    cv2.setNumThreads(1)
    net = load(args.checkpoint)
    faces = data.load_faces(args.data, ("london",))
    if args.limit:
        faces = faces[: args.limit]
    if args.pictures:
        args.pictures.mkdir(parents=True, exist_ok=True)
    for name, blur, noise, control in CASES:
        rows = []
        for index, (image, box) in enumerate(faces):
            rng = np.random.default_rng([11, index])
            figures, views = evaluate_face(net, image, box, blur, noise, control, rng)
            rows.append(figures)
            if args.pictures and index % 10 == 0:
                strip = np.concatenate(views, 1)
                tag = name.split(" (")[0].replace(", ", "_").replace(" ", "_")
                cv2.imwrite(str(args.pictures / f"{tag}_{index:02d}.png"), np.round(strip * 255).astype(np.uint8))
        mean = {k: np.mean([r[k] for r in rows]) for k in rows[0]}
        gain = np.array([r["pasted"] - r["cubic"] for r in rows])
        print(f"{name} ({len(rows)} faces, control {list(control)}): luma PSNR cubic {mean['cubic']:.2f} dB, "
              f"bilinear {mean['bilinear']:.2f}, network {mean['network']:.2f}, pasted {mean['pasted']:.2f} "
              f"(+{gain.mean():.2f} dB over cubic, worst face {gain.min():+.2f}); mask {mean['mask']:.3f}; "
              f"seam (levels, worst edge): brightness {mean['seam step']:.2f}, step {mean['seam jump']:.2f}, "
              f"worst face {max(r['seam jump'] for r in rows):.2f}; pasting cubic instead: brightness "
              f"{mean['cubic seam step']:.2f}, step {mean['cubic seam jump']:.2f}", flush=True)


if __name__ == "__main__":
    main()
