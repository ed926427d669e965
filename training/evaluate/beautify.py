"""Scores face beautification on labelled validation photos, through zolt-run, and writes before/after PNGs.

Each photo is scaled to 720 rows on a 1280x720 frame and shown for eight frames, as a camera would, so that the
faces that tracking takes a few frames to confirm count; the last frame is scored. Detail is the mean absolute
difference between luma and its 3x3 mean, in regions placed from the labelled landmarks; the figure is the share
kept after beautification.
Usage: beautify.py BUILD_DIR OUT_DIR [--strength N] [--per-group N]
"""
import argparse
import csv
import os

import numpy as np
from PIL import Image

from bt601 import to_rgb, to_yuv
from clips import H, W, beautified, data_dir

DATA = data_dir("validation")


def place(path, points):
    image = Image.open(path).convert("RGB")
    scale = H / image.height
    size = (round(image.width * scale), H)
    image = image.resize(size, Image.LANCZOS)
    canvas = Image.new("RGB", (W, H), (118, 118, 118))
    x0 = (W - size[0]) // 2
    canvas.paste(image, (x0, 0))
    return np.asarray(canvas), points * scale + np.array([x0, 0])


def detail(y):
    y = y.astype(np.float32)
    p = np.pad(y, 1, mode="edge")
    mean = sum(p[dy:dy + H, dx:dx + W] for dy in range(3) for dx in range(3)) / 9
    return np.abs(y - mean)


def regions(p):
    eye_distance = np.linalg.norm(p[18:26].mean(0) - p[10:18].mean(0))

    def box(points, grow):
        lo, hi = points.min(0) - grow, points.max(0) + grow
        return int(lo[0]), int(lo[1]), int(hi[0]) + 1, int(hi[1]) + 1

    def square(centre, half):
        return box(centre[None], half)

    return {
        "cheeks": [square(p[[16, 33, 56]].mean(0), 0.13 * eye_distance),
                   square(p[[24, 39, 66]].mean(0), 0.13 * eye_distance)],
        "eyes": [box(p[10:18], 0.02 * eye_distance), box(p[18:26], 0.02 * eye_distance)],
        "brows": [box(p[0:5], 0.04 * eye_distance), box(p[5:10], 0.04 * eye_distance)],
        "lips": [box(p[33:45], 0.0)],
        "face": [box(p[np.r_[0:10, 53:70]], 0.45 * eye_distance)],
    }


def mean_over(values, boxes):
    return float(np.mean(np.concatenate([values[b:d, a:c].ravel() for a, b, c, d in boxes])))


def load_labels(folder):
    rows = {}
    with open(os.path.join(DATA, folder, "faces.csv")) as f:
        for row in csv.DictReader(f):
            pts = np.array([[float(row[f"x{k}"]), float(row[f"y{k}"])] for k in range(78)])
            rows[row["file"]] = pts
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("out")
    parser.add_argument("--strength", type=int, default=80)
    parser.add_argument("--per-group", type=int, default=2)
    parser.add_argument("--pictures", type=int, default=8)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)

    picks = []
    ff = load_labels("fairface_wide")
    with open(os.path.join(DATA, "fairface_wide", "labels.csv")) as f:
        taken = {}
        for row in csv.DictReader(f):
            if row["file"] in ff and taken.get(row["race"], 0) < args.per_group:
                taken[row["race"]] = taken.get(row["race"], 0) + 1
                picks.append((row["race"], os.path.join(DATA, "fairface_wide", row["file"]), ff[row["file"]]))
    london = load_labels("london")
    for name in sorted(london)[:args.per_group * 2]:
        picks.append(("London", os.path.join(DATA, "london", name), london[name]))

    results = []
    for i, (group, path, points) in enumerate(picks):
        rgb, pts = place(path, points)
        planes = to_yuv(rgb)
        frame = np.concatenate([p.ravel() for p in planes])
        last = beautified(args.build, [frame] * 8, args.strength)[-1].ravel()
        y = last[:W * H].reshape(H, W)
        u, v = (last[W * H * k // 4:W * H * (k + 1) // 4].reshape(H // 2, W // 2) for k in (4, 5))
        before, after = detail(planes[0]), detail(y)
        r = regions(pts)
        kept = {k: mean_over(after, b) / max(mean_over(before, b), 1e-6) for k, b in r.items() if k != "face"}
        fx0, fy0, fx1, fy1 = r["face"][0]
        outside = np.ones((H, W), bool)
        outside[max(fy0, 0):fy1, max(fx0, 0):fx1] = False
        changed_outside = int(np.count_nonzero((y != planes[0]) & outside))
        shift = mean_over(y.astype(np.float32), r["cheeks"]) - mean_over(planes[0].astype(np.float32), r["cheeks"])
        results.append((group, os.path.basename(path), kept, changed_outside, shift))
        print(f"{group:16s} {os.path.basename(path):14s} " + " ".join(f"{k} {v:.2f}" for k, v in kept.items()) +
              f" cheek luma {shift:+.1f} changed outside {changed_outside}")
        if i < args.pictures or group == "London":
            a, b = rgb[:, x0(rgb):W - x0(rgb)], to_rgb(y, u, v)[:, x0(rgb):W - x0(rgb)]
            Image.fromarray(np.concatenate([a, b], 1)).save(os.path.join(args.out, f"{i:02d}_{group}.png"))
    for k in ("cheeks", "eyes", "brows", "lips"):
        print(f"mean kept {k}: {np.mean([r[2][k] for r in results]):.3f}  worst: "
              f"{(min if k != 'cheeks' else max)(r[2][k] for r in results):.3f}")


def x0(rgb):
    column = np.any(rgb != 118, axis=(0, 2))
    return int(np.argmax(column))


if __name__ == "__main__":
    main()
