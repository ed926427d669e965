"""Eye data: a cache of eye bands cut from the labelled photos, and the samplers that make training tiles.

Every tile is cut the way the product cuts it: the eye region from (jittered) landmarks, resampled bilinearly to
64 x 32, the left eye mirrored. Labels and target flows come from the unjittered landmarks.
"""
import csv
import os

import cv2
import numpy as np

from geometry import (TILE_H, TILE_W, apply, eye_region, eye_tile_points, face_label, lid_mask, target_flow,
                      tile_transform)

TRAIN_SETS = ["fairface_tight", "fairface_wide", "uk_portraits", "ai_portraits", "london"]
VALID_SETS = ["fairface_wide", "london"]
MAX_EYE = 36.0  # eye width, in pixels, above which a band is stored scaled down


def _rows(path):
    with open(path) as f:
        r = csv.reader(f)
        head = next(r)
        for row in r:
            yield row[0], np.array([float(v) if v else np.nan for v in row[1:]], np.float64)


def _image_path(root, name, file):
    return os.path.join(root, name, file)


def kept(a):
    """Whether the cache keeps a face of faces.csv: all labels, both eyes 12 pixels wide, within 60 degrees of yaw."""
    P = a[5:].reshape(78, 2)
    if np.isnan(P).any() or np.isnan(a[:5]).any():
        return False
    return min(np.hypot(*(P[10] - P[14])), np.hypot(*(P[18] - P[22]))) >= 12 and abs(a[0]) <= 60


def prepare(root, sets, out):
    """Cut an eye band of every usable face and store it with its landmarks and labels."""
    bands, records = [], []
    for name in sets:
        csv_path = os.path.join(root, name, "faces.csv")
        if not os.path.exists(csv_path):
            continue
        for file, a in _rows(csv_path):
            if not kept(a):
                continue
            yaw, pitch, roll, ir_l, ir_r = a[:5]
            P = a[5:].reshape(78, 2)
            wl = np.hypot(*(P[10] - P[14]))
            wr = np.hypot(*(P[18] - P[22]))
            w = 0.5 * (wl + wr)
            img = cv2.imread(_image_path(root, name, file), cv2.IMREAD_COLOR)
            if img is None:
                continue
            f = min(1.0, MAX_EYE / w)
            cy = 0.5 * (P[12, 1] + P[16, 1] + P[20, 1] + P[24, 1]) / 2.0
            x0, x1 = min(P[14, 0], P[18, 0]) - 2.6 * w, max(P[10, 0], P[22, 0]) + 2.6 * w
            y0, y1 = cy - 1.9 * w, cy + 1.9 * w
            ix0, iy0 = int(np.floor(x0)), int(np.floor(y0))
            ix1, iy1 = int(np.ceil(x1)), int(np.ceil(y1))
            pad = max(0, -ix0, -iy0, ix1 - img.shape[1], iy1 - img.shape[0])
            src = cv2.copyMakeBorder(img, pad, pad, pad, pad, cv2.BORDER_REPLICATE) if pad else img
            crop = src[iy0 + pad:iy1 + pad, ix0 + pad:ix1 + pad]
            if f < 1.0:
                size = (max(1, int(round(crop.shape[1] * f))), max(1, int(round(crop.shape[0] * f))))
                fx, fy = size[0] / crop.shape[1], size[1] / crop.shape[0]
                crop = cv2.resize(crop, size, interpolation=cv2.INTER_AREA)
            else:
                fx = fy = 1.0
            Pp = (P - [ix0, iy0]) * [fx, fy]
            d, raw_dx, opening = face_label(P, yaw, pitch)
            bands.append(np.ascontiguousarray(crop))
            records.append(dict(set=name, file=file, yaw=yaw, pitch=pitch, iris=(ir_l * fx, ir_r * fx),
                                points=Pp.astype(np.float32), d=d.astype(np.float32), raw_dx=raw_dx,
                                opening=opening, width=w, scale=fx))
    np.save(out, np.array([bands, records], dtype=object), allow_pickle=True)
    return bands, records


def load(path):
    bands, records = np.load(path, allow_pickle=True)
    return list(bands), list(records)


def eligible(r):
    """Faces whose gaze label can be trusted: within 30 degrees of yaw, eyes 15 pixels wide, an iris."""
    return abs(r["yaw"]) <= 30 and r["width"] >= 15 and min(r["iris"]) > 0


# ----------------------------------------------------------------------------------------------------------------


def jitter_points(P, rng, w, strength=1.0):
    """The error of the product's landmarks: a shared shift of the eye points and noise per point."""
    Q = P.copy()
    for eye_idx in (range(10, 18), range(18, 26)):
        shift = rng.normal(0, 0.06 * w * strength, 2)
        for i in eye_idx:
            Q[i] += shift + rng.normal(0, 0.035 * w * strength, 2)
    return Q


def cut_tile(band, P, eye):
    region = eye_region(P, eye)
    m = tile_transform(region, mirror=(eye == "left"))
    tile = cv2.warpAffine(band, m, (TILE_W, TILE_H), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)
    return tile, m


def augment(tile, rng):
    """Camera variety: low resolution, blur, gamma, colour, contrast and noise; 8-bit result."""
    t = tile.astype(np.float32) / 255.0
    if rng.random() < 0.35:
        f = rng.uniform(1.2, 2.6)
        small = cv2.resize(t, (max(8, int(TILE_W / f)), max(4, int(TILE_H / f))), interpolation=cv2.INTER_AREA)
        t = cv2.resize(small, (TILE_W, TILE_H), interpolation=cv2.INTER_LINEAR)
    if rng.random() < 0.4:
        t = cv2.GaussianBlur(t, (0, 0), rng.uniform(0.3, 1.2))
    t = np.clip(t, 0, 1) ** rng.uniform(0.65, 1.5)
    t = t * rng.uniform(0.88, 1.12, 3)[None, None, :] * rng.uniform(0.65, 1.2)
    mean = t.mean()
    t = (t - mean) * rng.uniform(0.7, 1.3) + mean
    if rng.random() < 0.6:
        t = t + rng.normal(0, rng.uniform(0.003, 0.03), t.shape)
    if rng.random() < 0.3:
        q = int(rng.uniform(35, 90))
        t8 = np.clip(t * 255 + 0.5, 0, 255).astype(np.uint8)
        t = cv2.imdecode(cv2.imencode(".jpg", t8, [cv2.IMWRITE_JPEG_QUALITY, q])[1], cv2.IMREAD_COLOR) / 255.0
    return np.clip(t * 255 + 0.5, 0, 255).astype(np.uint8)


def to_input(tile, warp_y=0.0):
    """Tile (B, G, R uint8) -> network input (R, G, B in -1..1, then the constant fourth channel)."""
    x = tile[..., ::-1].astype(np.float32) * np.float32(2.0 / 255.0) - 1.0
    return np.concatenate([x.transpose(2, 0, 1), np.full((1, TILE_H, TILE_W), warp_y, np.float32)])


def remap(tile, flow):
    """The product's warp: backward displacement in pixels, bilinear, edges clamped. flow = (dy, dx)."""
    gx, gy = np.meshgrid(np.arange(TILE_W, dtype=np.float32), np.arange(TILE_H, dtype=np.float32))
    return cv2.remap(tile, gx + flow[1], gy + flow[0], cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)


def _iris_disc(shape, c, r, soft=1.0):
    yy, xx = np.mgrid[0:shape[0], 0:shape[1]].astype(np.float32) + 0.5
    dist = np.hypot(xx - c[0], yy - c[1])
    return np.clip((r + soft * 0.5 - dist) / soft, 0, 1)


def paste_shift(tile, pts, iris_c, iris_r, shift_px, rng):
    """Move the iris by shift_px (tile pixels): fill it with white, paste it anew inside the lids."""
    lids = lid_mask(pts)
    hole = (_iris_disc(tile.shape, iris_c, iris_r + 1.2) > 0.3).astype(np.uint8) * 255
    hole &= (lids > 0.05).astype(np.uint8) * 255
    filled = cv2.inpaint(tile, hole, 3, cv2.INPAINT_TELEA)
    M = np.float32([[1, 0, shift_px[0]], [0, 1, shift_px[1]]])
    moved = cv2.warpAffine(tile, M, (TILE_W, TILE_H), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)
    lids_src_moved = cv2.warpAffine(lids, M, (TILE_W, TILE_H), flags=cv2.INTER_LINEAR)
    a = _iris_disc(tile.shape, iris_c + shift_px, iris_r, soft=rng.uniform(0.8, 1.8)) * lids * lids_src_moved
    out = filled.astype(np.float32) * (1 - a[..., None]) + moved.astype(np.float32) * a[..., None]
    return np.clip(out + 0.5, 0, 255).astype(np.uint8)


def made_blink(tile, pts, rng):
    """Close the eye: the upper lid slides down to the lower one, the skin above it follows."""
    xs = np.arange(TILE_W) + 0.5
    up = pts[:5]
    lo = np.concatenate([pts[[0]], pts[5:], pts[[4]]])
    o1, o2 = np.argsort(up[:, 0]), np.argsort(lo[:, 0])
    yu = np.interp(xs, up[o1, 0], up[o1, 1])
    yl = np.interp(xs, lo[o2, 0], lo[o2, 1])
    closed = yl - rng.uniform(0.0, 0.15) * np.maximum(yl - yu, 0)
    top = yu - rng.uniform(6, 12)
    Y = np.arange(TILE_H, dtype=np.float32)[:, None] + 0.5
    src = np.where(Y <= closed[None, :],
                   top[None, :] + (Y - top[None, :]) * (yu - top)[None, :] / np.maximum(closed - top, 1)[None, :], Y)
    band = (Y > closed[None, :]) & (Y < yl[None, :] + 0.5)
    src = np.where(band, yu[None, :] + 0.6 * (Y - closed[None, :]), src)
    gx = np.broadcast_to(xs[None, :] - 0.5, (TILE_H, TILE_W)).astype(np.float32)
    return cv2.remap(tile, gx, (src - 0.5).astype(np.float32), cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)


class FlowSampler:
    """Batches for the eye-flow network: real eyes, made shifts of centred eyes and zero flow, by the shares of
    `mix` (45%, 35%, 20% unless given); `iris_weight` adds that much loss weight over the iris where the flow puts it.
    """

    def __init__(self, bands, records, seed, mix=(0.45, 0.35, 0.20), iris_weight=0.0):
        self.bands, self.rec = bands, records
        self.rng = np.random.default_rng(seed)
        self.edges = np.cumsum(mix[:2]) / float(sum(mix))
        self.iris_weight = iris_weight
        ok = [i for i, r in enumerate(records) if eligible(r)]
        d = np.array([np.abs(records[i]["d"]).sum() for i in ok])
        self.real = np.array(ok)
        self.real_p = (0.3 + d / 0.1) / (0.3 + d / 0.1).sum()
        self.centred = np.array([i for i in ok if np.abs(records[i]["d"]).max() < 0.035 and records[i]["opening"] > 0.18])
        self.closed = np.array([i for i, r in enumerate(records)
                                if r["opening"] < 0.10 and r["width"] >= 15 and abs(r["yaw"]) <= 30])
        self.open_ = np.array([i for i in ok if records[i]["opening"] > 0.2])

    def _tile(self, i, eye, jitter=1.0):
        r = self.rec[i]
        P = r["points"].astype(np.float64)
        w = np.hypot(*(P[10] - P[14])) * 0.5 + np.hypot(*(P[18] - P[22])) * 0.5
        Q = jitter_points(P, self.rng, w, jitter)
        tile, m = cut_tile(self.bands[i], Q, eye)
        pts, inner, outer, iris = eye_tile_points(P, eye, m)
        return tile, m, pts, inner, outer, iris

    def _iris_weight(self, iris, d_tile, w, radius):
        """Extra weight over the iris as the flow shows it: at its place less the offset (backward flow)."""
        if not self.iris_weight:
            return 0.0
        return self.iris_weight * _iris_disc((TILE_H, TILE_W), iris - d_tile * w, max(radius, 2.0), soft=2.0)

    def sample(self, kind=None):
        rng = self.rng
        kind = rng.random() if kind is None else kind
        eye = "left" if rng.random() < 0.5 else "right"
        sign = -1.0 if eye == "left" else 1.0
        if kind < self.edges[0]:
            i = rng.choice(self.real, p=self.real_p)
            tile, m, pts, inner, outer, iris = self._tile(i, eye)
            d = self.rec[i]["d"].astype(np.float64)
            d_tile = np.array([sign * d[0], d[1]])
            flow, weight = target_flow(d_tile, pts, inner, outer, iris)
            weight = weight + self._iris_weight(iris, d_tile, np.hypot(*(inner - outer)),
                                                self.rec[i]["iris"][0 if eye == "left" else 1] * abs(m[0, 0]))
            mask = lid_mask(pts)
        elif kind < self.edges[1]:
            i = rng.choice(self.centred)
            tile, m, pts, inner, outer, iris = self._tile(i, eye)
            w = np.hypot(*(inner - outer))
            d0 = self.rec[i]["d"].astype(np.float64)
            s = np.array([rng.uniform(-0.25, 0.25), rng.uniform(-0.08, 0.13)])
            if rng.random() < 0.3:
                s *= rng.uniform(0.2, 0.6)
            s_tile = np.array([sign * s[0], s[1]])
            if rng.random() < 0.5:
                r_iris = self.rec[i]["iris"][0 if eye == "left" else 1] * abs(m[0, 0])
                tile = paste_shift(tile, pts, iris, r_iris, s_tile * w, rng)
            else:
                push, _ = target_flow(-s_tile, pts, inner, outer, iris)
                tile = remap(tile, push)
            moved = iris + s_tile * w
            d_tile = s_tile + np.array([sign * d0[0], d0[1]])
            flow, weight = target_flow(d_tile, pts, inner, outer, moved)
            weight = weight + self._iris_weight(moved, d_tile, w, self.rec[i]["iris"][0 if eye == "left" else 1] * abs(m[0, 0]))
            mask = lid_mask(pts)
        else:
            sub = rng.random()
            if sub < 0.4:
                i = rng.choice(self.centred)
                tile, m, pts, inner, outer, iris = self._tile(i, eye)
                mask = lid_mask(pts)
            elif sub < 0.65 and len(self.closed):
                i = rng.choice(self.closed)
                tile, m, pts, inner, outer, iris = self._tile(i, eye)
                mask = lid_mask(pts)
            else:
                i = rng.choice(self.open_)
                tile, m, pts, inner, outer, iris = self._tile(i, eye)
                tile = made_blink(tile, pts, rng)
                mask = np.zeros((TILE_H, TILE_W), np.float32)
            flow, weight = target_flow(np.zeros(2), pts, inner, outer, iris)
        tile = augment(tile, rng)
        return to_input(tile), flow, mask, weight

    def batch(self, n):
        xs, fs, ms, ws = zip(*(self.sample() for _ in range(n)))
        return np.stack(xs), np.stack(fs), np.stack(ms), np.stack(ws)
