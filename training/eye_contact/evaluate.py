"""Scores the exported eye networks on the validation faces and writes before/after pictures.

The networks run from the exported weight files through reference forwards of the product's layouts, and the
warp follows the product: motion filter blend between the eyes, gradual mask, the left eye mirrored back and
its horizontal motion negated, the fields scaled to the eye region and applied as backward displacements.
  taskset -c 8 /usr/bin/python3 evaluate.py --models ../../models/eye_contact --out $C/eval
"""
import argparse
import json
import os
import sys

import cv2
import numpy as np
import torch

import data
import glasses
import nets
import train_classifier as tc
from geometry import TILE_H, TILE_W, eye_region, eye_tile_points, face_label, lid_mask, target_flow, tile_transform

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from paths import data_dir  # noqa: E402

FLOW_BYTES = 8112032


def gradual_mask(R=3.97, s=0.02, W=TILE_W, H=TILE_H):
    v, h = np.ones(H, np.float32), np.ones(W, np.float32)
    r = int(R)
    for i in range(2 * r + 1):
        c = 1.0 / (1.0 + np.exp(float((r - i) * r) * s))
        v[H - 1 - i] = c
        v[i] = c
    r2 = int(np.floor(R * 1.5 + 0.5))
    for j in range(2 * r2 + 1):
        c = 1.0 / (1.0 + np.exp(float((r2 - j) * r2) * s))
        h[W - 1 - j] = c
        h[j] = c
    return v[:, None] * h[None, :]


def motion_filter(out, b=0.6):
    """Network output of (mirrored left, right) -> per eye (dx, dy, mask) in image orientation of the planes."""
    L, R = out
    mdx, mdy = L[1][:, ::-1], L[0][:, ::-1]
    sig = lambda x: 1.0 / (1.0 + np.exp(-x))
    mask_r = np.minimum(sig(L[2]), sig(R[2]))
    left = ((1 - b / 2) * mdx - (b / 2) * R[1], (1 - b / 2) * mdy + (b / 2) * R[0], mask_r[:, ::-1])
    right = (-(b / 2) * mdx + (1 - b / 2) * R[1], (b / 2) * mdy + (1 - b / 2) * R[0], mask_r)
    return left, right


def product_warp(img, P, out, strength=1.0):
    """Warps both eyes of a frame as the product does (without lightness, sharpening and refinement)."""
    res = img.copy()
    g = gradual_mask()
    for eye, (dx, dy, _) in zip(("left", "right"), motion_filter(out)):
        x, y, w, h = eye_region(P, eye)
        x1, y1 = min(img.shape[1], x + w), min(img.shape[0], y + h)
        if x1 <= x or y1 <= y:
            continue
        sign = -1.0 if eye == "left" else 1.0
        fx = cv2.resize((dx * g).astype(np.float32), (w, h), interpolation=cv2.INTER_LINEAR)[: y1 - y, : x1 - x]
        fy = cv2.resize((dy * g).astype(np.float32), (w, h), interpolation=cv2.INTER_LINEAR)[: y1 - y, : x1 - x]
        gx, gy = np.meshgrid(np.arange(x, x1, dtype=np.float32), np.arange(y, y1, dtype=np.float32))
        mx = gx + sign * fx * (w / TILE_W) * strength
        my = gy + fy * (h / TILE_H) * strength
        res[y:y1, x:x1] = cv2.remap(img, mx, my, cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)
    return res


def tiles_of(img, P):
    out = []
    for eye in ("left", "right"):
        m = tile_transform(eye_region(P, eye), mirror=(eye == "left"))
        out.append((cv2.warpAffine(img, m, (TILE_W, TILE_H), flags=cv2.INTER_LINEAR,
                                   borderMode=cv2.BORDER_REPLICATE), m))
    return out


def run_flow(flat, tiles):
    x = torch.from_numpy(np.stack([data.to_input(t) for t in tiles]))
    with torch.no_grad():
        return nets.ref_flow(flat, x).numpy()


def iris_motion(out, P, ms, iris_r):
    """Mean displacement over each iris (eye widths, image orientation), the two eyes averaged."""
    res = []
    for k, (eye, (dx, dy, _)) in enumerate(zip(("left", "right"), motion_filter(out))):
        pts, inner, outer, iris = eye_tile_points(P, eye, ms[k])
        w = np.hypot(*(inner - outer))
        yy, xx = np.mgrid[0:TILE_H, 0:TILE_W] + 0.5
        # The planes of both eyes are in image orientation now: mirror the left iris position back.
        cx = TILE_W - iris[0] if eye == "left" else iris[0]
        dist = np.hypot(xx - np.clip(cx, 0.5, TILE_W - 0.5), yy - np.clip(iris[1], 0.5, TILE_H - 0.5))
        sel = dist <= max(1.5, iris_r[k] * abs(ms[k][0, 0]) * 0.8)
        sign = -1.0 if eye == "left" else 1.0
        res.append([sign * dx[sel].mean() / w, dy[sel].mean() / w])
    return np.mean(res, 0)


def load_validation(root):
    faces = []
    tinted = tc.tinted_list("validation")
    for name in data.VALID_SETS:
        path = os.path.join(root, name, "faces.csv")
        counted = {}
        for file, a in data._rows(path):
            # Faces of a photo are counted as the eye cache keeps them, as the list of tinted lenses does.
            ordinal = counted.get(file, 0)
            if data.kept(a):
                counted[file] = ordinal + 1
            P = a[5:].reshape(78, 2)
            if np.isnan(P).any():
                continue
            faces.append(dict(set=name, file=file, yaw=a[0], pitch=a[1], iris=(a[3], a[4]), P=P,
                              path=os.path.join(root, name, file),
                              tinted=data.kept(a) and (name, file, ordinal) in tinted))
    return faces


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--models", default="../../models/eye_contact")
    ap.add_argument("--data", default=data_dir("validation"))
    ap.add_argument("--out", required=True)
    ap.add_argument("--cache", required=True)
    ap.add_argument("--seed", type=int, default=5)
    ap.add_argument("--blend", type=float, default=0.0,
                    help="the motion filter's blend of both eyes in the classifier's warps (the product's: 0.6)")
    a = ap.parse_args()
    global BLEND
    BLEND = a.blend
    torch.set_num_threads(1)
    os.makedirs(a.out, exist_ok=True)
    blob = np.fromfile(os.path.join(a.models, "ecc_weights.bin"), "<f4")
    flow_flat, cls_flat = blob[: FLOW_BYTES // 4], blob[FLOW_BYTES // 4:]
    rng = np.random.default_rng(a.seed)
    faces = load_validation(a.data)
    figures = {}
    aside, lens, shifts, closed_motion = [], [], [], []
    previews = []
    for f in faces:
        P = f["P"]
        w = 0.5 * (np.hypot(*(P[10] - P[14])) + np.hypot(*(P[18] - P[22])))
        if w < 15 or abs(f["yaw"]) > 30 or min(f["iris"]) <= 0:
            continue
        img = cv2.imread(f["path"], cv2.IMREAD_COLOR)
        d, raw_dx, opening = face_label(P, f["yaw"], f["pitch"])
        Q = data.jitter_points(P, rng, w)
        tl = tiles_of(img, Q)
        out = run_flow(flow_flat, [t for t, _ in tl])
        mv = iris_motion(out, P, [m for _, m in tl], f["iris"])
        if opening < 0.10:
            closed_motion.append(np.hypot(*mv))
        elif np.hypot(*d) > 0.06:
            aside.append(float(mv @ d / (d @ d)))
        elif np.hypot(*d) < 0.03:
            lens.append(np.hypot(*mv))
        if opening > 0.18 and np.hypot(*d) < 0.035:
            # A made shift of this centred face, both eyes alike; then how much of it the network undoes.
            s = np.array([rng.uniform(-0.22, 0.22), rng.uniform(-0.07, 0.12)])
            tiles, ms = [], []
            for k, (eye, (t, m)) in enumerate(zip(("left", "right"), tl)):
                pts, inner, outer, iris = eye_tile_points(P, eye, m)
                st = np.array([-s[0] if eye == "left" else s[0], s[1]])
                push, _ = target_flow(-st, pts, inner, outer, iris)
                tiles.append(data.remap(t, push))
                ms.append(m)
            o2 = run_flow(flow_flat, tiles)
            shifts.append(float(iris_motion(o2, P, ms, f["iris"]) @ s / (s @ s)))
        if len(previews) < 14 and (np.hypot(*d) > 0.05 or f["set"] == "london") and rng.random() < 0.5:
            previews.append((f, img, out, d, Q, classifier_strength(cls_flat, [t for t, _ in tl], out)))
    figures["aside_faces"] = len(aside)
    figures["aside_fraction_half"] = float(np.mean(np.array(aside) >= 0.5))
    figures["aside_median_fraction"] = float(np.median(aside))
    figures["aside_wrong_way"] = float(np.mean(np.array(aside) < 0))
    figures["lens_faces"] = len(lens)
    figures["lens_motion_median"] = float(np.median(lens))
    figures["lens_under_0.02"] = float(np.mean(np.array(lens) < 0.02))
    figures["made_shift_faces"] = len(shifts)
    figures["made_shift_undone_median"] = float(np.median(shifts))
    figures["made_shift_undone_80"] = float(np.mean(np.array(shifts) >= 0.8))
    figures["closed_faces"] = len(closed_motion)
    figures["closed_motion_median"] = float(np.median(closed_motion)) if closed_motion else None
    figures.update(classifier_figures(a, faces, flow_flat, cls_flat, rng))
    figures.update(refinery_figures(a))
    print(json.dumps(figures, indent=1))
    with open(os.path.join(a.out, "figures.json"), "w") as fh:
        json.dump(figures, fh, indent=1)
    sheet = []
    for f, img, out, d, Q, strength in previews:
        after = product_warp(img, Q, out, strength)
        P = f["P"]
        w = 0.5 * (np.hypot(*(P[10] - P[14])) + np.hypot(*(P[18] - P[22])))
        cx, cy = 0.5 * (P[14, 0] + P[22, 0]), 0.25 * (P[12, 1] + P[16, 1] + P[20, 1] + P[24, 1])
        x0, x1 = int(max(0, cx - 2.6 * w)), int(min(img.shape[1], cx + 2.6 * w))
        y0, y1 = int(max(0, cy - 1.0 * w)), int(min(img.shape[0], cy + 1.0 * w))
        pair = [cv2.resize(im[y0:y1, x0:x1], (416, 160), interpolation=cv2.INTER_CUBIC) for im in (img, after)]
        row = np.concatenate(pair, 1)
        cv2.putText(row, f"{f['set']} {os.path.basename(f['file'])} d=({d[0]:+.2f},{d[1]:+.2f}) strength {strength:.2f}", (4, 14), 0, 0.45,
                    (0, 255, 0), 1)
        sheet.append(row)
    cv2.imwrite(os.path.join(a.out, "before_after.png"), np.concatenate(sheet, 0))


BLEND = 0.0  # the motion filter's blend of both eyes in the classifier's warps (--blend)


def classifier_input(tiles, out):
    x = np.zeros((1, 8, 64, 64), np.float32)
    for e, t in enumerate(tiles):
        x[0, 0:4, e * TILE_H:(e + 1) * TILE_H] = data.to_input(t)
        flow = tc.blended_flow(out[e, :2], out[1 - e, :2], BLEND)
        x[0, 4:8, e * TILE_H:(e + 1) * TILE_H] = data.to_input(data.remap(t, flow))
    x[0, 7] = 0
    return torch.from_numpy(x)


def classifier_strength(cls_flat, tiles, out):
    """The classifier's share of the correction strength: p1 + p2 (no filters, no health counter)."""
    with torch.no_grad():
        logit = nets.ref_classifier(cls_flat, classifier_input(tiles, out))[0, :3]
    return float(torch.softmax(logit, 0)[1:].sum())


def refinery_figures(a):
    """Mean absolute error (0..255) to the true eye, weighted to the eye, of the warped and the refined eye."""
    import train_refinery

    flat = np.fromfile(os.path.join(a.models, "refinery_weights.bin"), "<f4")
    bands, recs = data.load(a.cache)
    sampler = train_refinery.RefinerySampler(bands, recs, a.seed)
    e_in = e_out = wsum = 0.0
    for _ in range(8):
        x, y, w = sampler.batch(32)
        with torch.no_grad():
            out = nets.ref_refinery(flat, torch.from_numpy(x)).numpy()
        e_in += float((np.abs(x[:, :3] - y) * w[:, None]).sum())
        e_out += float((np.abs(out - y) * w[:, None]).sum())
        wsum += float(w.sum() * 3)
    return {"refinery_error_warped": 255 * e_in / wsum, "refinery_error_refined": 255 * e_out / wsum}


def classifier_figures(a, faces, flow_flat, cls_flat, rng):
    """Accuracy per kind of validation pair: plain, glasses (drawn and real), closed, blinks, dark lenses (drawn and
    real tinted lenses)."""
    kinds = {k: [] for k in ("plain", "glasses_drawn", "glasses_real", "closed", "blink", "dark_lenses", "tinted_real",
                             "aside_kept")}
    for f in faces:
        P = f["P"]
        w = 0.5 * (np.hypot(*(P[10] - P[14])) + np.hypot(*(P[18] - P[22])))
        if w < 15 or abs(f["yaw"]) > 30:
            continue
        img = cv2.imread(f["path"], cv2.IMREAD_COLOR)
        d, raw_dx, opening = face_label(P, f["yaw"], f["pitch"])
        bridge, rim = glasses.bridge_score(img, P), glasses.rim_score(img, P)
        cases = []
        if f["tinted"]:
            cases.append(("tinted_real", img, 0, False))
        elif opening < 0.10:
            cases.append(("closed", img, 0, False))
        elif opening > 0.16 and abs(raw_dx) <= 0.24:
            if 0.06 <= abs(raw_dx) <= 0.225:
                cases.append(("aside_kept", img, -1, False))  # looking aside by 0.04 to 0.15 eye widths
            if bridge > 1.3 and rim > 1.2:
                cases.append(("glasses_real", img, 2, False))
            elif bridge < 0.75 and rim < 1.0:
                cases.append(("plain", img, 1, False))
                cases.append(("glasses_drawn", glasses.draw_glasses(img, P, rng), 2, False))
                cases.append(("blink", img, 0, True))
                cases.append(("dark_lenses", tc.sunglasses(img, P, rng), 0, False))
        for kind, im, cls, blink in cases:
            Q = data.jitter_points(P, rng, w)
            tl = tiles_of(im, Q)
            tiles = []
            for eye, (t, m) in zip(("left", "right"), tl):
                if blink:
                    pts, _, _, _ = eye_tile_points(P, eye, m)
                    t = data.made_blink(t, pts, rng)
                tiles.append(t)
            out = run_flow(flow_flat, tiles)
            with torch.no_grad():
                logit = nets.ref_classifier(cls_flat, classifier_input(tiles, out))[0, :3].numpy()
            kinds[kind].append(int(np.argmax(logit)) != 0 if cls < 0 else int(np.argmax(logit)) == cls)
    return {f"classifier_{k}": (float(np.mean(v)) if v else None, len(v)) for k, v in kinds.items()}


if __name__ == "__main__":
    main()
