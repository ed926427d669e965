"""A contact sheet of the training faces that look most like tinted lenses, to be checked by eye.

Faces are ranked by `glasses.lens_tint`; each tile is numbered by its rank. The faces confirmed by eye go into
tinted_lenses.txt (split, set, photo, face of the photo), which the classifier's trainer reads.
  taskset -c 8 /usr/bin/python3 find_tinted.py --cache $C/cache_train.npy --out $C/tinted_sheet.png --count 300
"""
import argparse

import cv2
import numpy as np

import data
import glasses


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cache", required=True)
    ap.add_argument("--out", default="tinted_sheet.png")
    ap.add_argument("--start", type=int, default=0)
    ap.add_argument("--count", type=int, default=300)
    a = ap.parse_args()
    bands, recs = data.load(a.cache)
    score = np.array([glasses.lens_tint(b, r["points"].astype(np.float64)) for b, r in zip(bands, recs)])
    order = np.argsort(np.where(np.isfinite(score), score, np.inf))[a.start:a.start + a.count]
    seen, ordinal = {}, []
    for r in recs:
        key = (r["set"], r["file"])
        ordinal.append(seen.get(key, 0))
        seen[key] = ordinal[-1] + 1
    tiles = []
    for rank, i in enumerate(order, a.start):
        P, w = recs[i]["points"], recs[i]["width"] * recs[i]["scale"]
        cx, cy = 0.5 * (P[14, 0] + P[22, 0]), 0.25 * (P[12, 1] + P[16, 1] + P[20, 1] + P[24, 1])
        x0, y0 = int(max(0, cx - 2.2 * w)), int(max(0, cy - 0.9 * w))
        tile = cv2.resize(bands[i][y0:int(cy + 1.3 * w), x0:int(cx + 2.2 * w)], (200, 100))
        cv2.putText(tile, str(rank), (2, 14), 0, 0.5, (0, 255, 0), 1)
        tiles.append(tile)
        print(rank, recs[i]["set"], recs[i]["file"], ordinal[i], f"{score[i]:.3f}")
    while len(tiles) % 6:
        tiles.append(np.zeros_like(tiles[0]))
    cv2.imwrite(a.out, np.concatenate([np.concatenate(tiles[r:r + 6], 1) for r in range(0, len(tiles), 6)], 0))


if __name__ == "__main__":
    main()
