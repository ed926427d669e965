"""Trains the gaze-quality classifier on the eye-flow network's own warps; resumable.

Class 0: leave the eyes alone (closed, blinking, dark lenses drawn or real, crops off the eye, looking far aside).
Class 1: plain eyes to correct. Class 2: eyes behind glasses to correct.
  taskset -c 8 /usr/bin/python3 train_classifier.py --flow $C/flow.pt
"""
import argparse
import os
import time

import cv2
import numpy as np
import torch
import torch.nn.functional as F

import data
import glasses
import nets
from geometry import TILE_H, TILE_W

TINTED_LIST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tinted_lenses.txt")


def tinted_list(split, path=TINTED_LIST):
    """The faces of `split` ("train" or "validation") that wear real tinted lenses: (set, photo, face of the photo)."""
    listed = set()
    with open(path) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                part, name, photo, k = line.split()
                if part == split:
                    listed.add((name, photo, int(k)))
    return listed


def tinted_faces(recs, split, path=TINTED_LIST):
    """Indices of the records of `split` that wear real tinted lenses."""
    listed = tinted_list(split, path)
    seen, found = {}, []
    for i, r in enumerate(recs):
        k = seen.get((r["set"], r["file"]), 0)
        seen[(r["set"], r["file"])] = k + 1
        if (r["set"], r["file"], k) in listed:
            found.append(i)
    return np.array(found, np.int64)


def glasses_labels(bands, recs):
    """2 glasses, 1 none, -1 unsure (left out where the class matters), from the frame's edges."""
    b = np.array([glasses.bridge_score(x, r["points"]) for x, r in zip(bands, recs)])
    rim = np.array([glasses.rim_score(x, r["points"]) for x, r in zip(bands, recs)])
    return np.where((b > 1.3) & (rim > 1.2), 2, np.where((b < 0.75) & (rim < 1.0), 1, -1))


def sunglasses(band, P, rng):
    """Dark lenses over both eyes, with a bridge and a soft highlight."""
    out = band.astype(np.float32)
    w = 0.5 * (np.hypot(*(P[10] - P[14])) + np.hypot(*(P[18] - P[22])))
    m = np.zeros(band.shape[:2], np.float32)
    ax = (int(w * rng.uniform(0.8, 1.0)), int(w * rng.uniform(0.55, 0.75)))
    for a, b in ((10, 14), (18, 22)):
        c = 0.5 * (P[a] + P[b])
        cv2.ellipse(m, (int(c[0]), int(c[1] + 0.05 * w)), ax, 0, 0, 360, 1.0, -1)
    cv2.line(m, (int(P[10, 0]), int(P[10, 1] - 0.2 * w)), (int(P[18, 0]), int(P[18, 1] - 0.2 * w)), 1.0,
             max(1, int(0.08 * w)))
    m = cv2.GaussianBlur(m, (0, 0), max(0.5, 0.04 * w))[..., None]
    tint = rng.uniform(10, 60, 3) * rng.uniform(0.3, 1.0)
    dark = out * rng.uniform(0.03, 0.2) + tint
    yy = np.linspace(0, 1, band.shape[0])[:, None, None]
    dark = dark + rng.uniform(0, 50) * np.exp(-((yy - rng.uniform(0.3, 0.5)) ** 2) / 0.01)
    return np.clip(out * (1 - m) + dark * m, 0, 255).astype(np.uint8)


class PairSampler:
    def __init__(self, bands, recs, labels, seed, tinted=(), aside_over=0.24):
        self.bands, self.rec, self.glass = bands, recs, labels
        self.rng = np.random.default_rng(seed)
        # Real tinted lenses are left alone, and kept out of every other class.
        self.tinted = np.array([i for i in tinted if recs[i]["width"] >= 15 and abs(recs[i]["yaw"]) <= 30])
        skip = set(int(i) for i in tinted)
        usable = [i for i, r in enumerate(recs)
                  if r["width"] >= 15 and abs(r["yaw"]) <= 30 and min(r["iris"]) > 0 and i not in skip]
        self.open_ = np.array([i for i in usable if recs[i]["opening"] > 0.16 and abs(recs[i]["raw_dx"]) <= aside_over])
        self.plain = np.array([i for i in self.open_ if labels[i] == 1])
        self.framed = np.array([i for i in self.open_ if labels[i] == 2])
        self.closed = np.array([i for i in usable if recs[i]["opening"] < 0.10])
        self.aside = np.array([i for i in usable if abs(recs[i]["raw_dx"]) > aside_over and recs[i]["opening"] > 0.16])

    def sample(self):
        """Two tiles (left mirrored), their class."""
        rng = self.rng
        k = rng.random()
        blink = off = dark = False
        if k < 0.10 and len(self.closed):
            i, cls = rng.choice(self.closed), 0
        elif k < 0.20:
            i, cls, blink = rng.choice(self.open_), 0, True
        elif k < 0.23:
            i, cls, dark = rng.choice(self.open_), 0, True
        elif k < 0.30 and len(self.tinted):
            i, cls = rng.choice(self.tinted), 0
        elif k < 0.38:
            i, cls, off = rng.choice(self.open_), 0, True
        elif k < 0.45 and len(self.aside):
            i, cls = rng.choice(self.aside), 0
        elif k < 0.72:
            i, cls = (rng.choice(self.framed), 2) if rng.random() < 0.3 else (rng.choice(self.plain), 3)
        else:
            i, cls = rng.choice(self.plain), 1
        r = self.rec[i]
        band = self.bands[i]
        P = r["points"].astype(np.float64)
        w = 0.5 * (np.hypot(*(P[10] - P[14])) + np.hypot(*(P[18] - P[22])))
        if dark:
            if rng.random() < 0.5:
                band = glasses.draw_glasses(band, P, rng)
            band = sunglasses(band, P, rng)
        if cls == 3:
            band, cls = glasses.draw_glasses(band, P, rng), 2
        Q = data.jitter_points(P, rng, w)
        if off:
            shift = rng.normal(0, 1, 2)
            shift = shift / np.linalg.norm(shift) * rng.uniform(0.55, 1.2) * w
            scale = np.exp(rng.uniform(-0.6, 0.6)) if rng.random() < 0.4 else 1.0
            for a, b in ((10, 18), (18, 26)):
                c = Q[a:b].mean(0)
                Q[a:b] = c + (Q[a:b] - c) * scale + shift
        tiles = []
        for eye in ("left", "right"):
            tile, m = data.cut_tile(band, Q, eye)
            if blink:
                from geometry import eye_tile_points
                pts, _, _, _ = eye_tile_points(P, eye, m)
                tile = data.made_blink(tile, pts, rng)
            tiles.append(data.augment(tile, rng))
        return tiles, cls


def blended_flow(own_flow, other_flow, blend):
    """An eye's motion [dy, dx] in its tile after the motion filter's blend with the other eye's, as the product
    warps the classifier's eyes: the other tile is mirrored, and its horizontal motion has the opposite sign."""
    own, other = 1.0 - blend / 2, blend / 2
    mirrored = other_flow[:, :, ::-1]
    return np.stack([own * own_flow[0] + other * mirrored[0], own * own_flow[1] - other * mirrored[1]])


def build_inputs(flow_net, tiles_l, tiles_r, blend=0.0):
    """The classifier input: crops in rows 0-63 (channels 0-3), crops warped by their own flow in 64-127, each
    eye's flow blended with the other's by `blend` (0: each its own)."""
    x = torch.from_numpy(np.stack([data.to_input(t) for t in tiles_l + tiles_r]))
    with torch.no_grad():
        out = flow_net(x).numpy()
    n = len(tiles_l)
    inp = np.zeros((n, 8, 64, 64), np.float32)
    for j in range(n):
        for e, tiles in enumerate((tiles_l, tiles_r)):
            t = tiles[j]
            fl = blended_flow(out[j + e * n, :2], out[j + (1 - e) * n, :2], blend)
            warped = data.remap(t, fl)
            inp[j, 0:4, e * TILE_H:(e + 1) * TILE_H] = data.to_input(t)
            inp[j, 4:8, e * TILE_H:(e + 1) * TILE_H] = data.to_input(warped)
            inp[j, 7] = 0.0
    return inp


def make_set(sampler, flow_net, n, chunk=64, blend=0.0):
    xs, ys = [], []
    for s in range(0, n, chunk):
        pairs = [sampler.sample() for _ in range(min(chunk, n - s))]
        xs.append(build_inputs(flow_net, [p[0][0] for p in pairs], [p[0][1] for p in pairs], blend))
        ys.append(np.array([p[1] for p in pairs]))
    return np.concatenate(xs), np.concatenate(ys)


def load_flow(path):
    net = nets.FlowNet(16)
    net.load_state_dict(torch.load(path)["net"])
    return net.eval()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cache", required=True)
    ap.add_argument("--flow", required=True)
    ap.add_argument("--ckpt", required=True)
    ap.add_argument("--pairs", type=int, default=12000)
    ap.add_argument("--epochs", type=int, default=4)
    ap.add_argument("--seed", type=int, default=9)
    ap.add_argument("--aside-over", type=float, default=0.24,
                    help="gazes further aside than this (the label's scaled offset across) are left alone")
    ap.add_argument("--blend", type=float, default=0.0,
                    help="the motion filter's blend of the two eyes in the warps (the product's: 0.6)")
    a = ap.parse_args()
    torch.set_num_threads(1)
    torch.manual_seed(a.seed)
    set_path = a.ckpt + ".set.npz"
    if os.path.exists(set_path):
        z = np.load(set_path)
        X, Y = z["x"], z["y"]
    else:
        bands, recs = data.load(a.cache)
        labels = glasses_labels(bands, recs)
        sampler = PairSampler(bands, recs, labels, a.seed, tinted_faces(recs, "train"), a.aside_over)
        print("plain", len(sampler.plain), "glasses", len(sampler.framed), "closed", len(sampler.closed),
              "aside", len(sampler.aside), "tinted", len(sampler.tinted), flush=True)
        t = time.time()
        X, Y = make_set(sampler, load_flow(a.flow), a.pairs, blend=a.blend)
        X = X.astype(np.float16)
        np.savez(set_path, x=X, y=Y)
        print("made", len(Y), "pairs in", int(time.time() - t), "s; classes", np.bincount(Y), flush=True)
    net = nets.Classifier(16).to(memory_format=torch.channels_last)
    opt = torch.optim.AdamW(net.parameters(), lr=2e-3, weight_decay=1e-4)
    batch, steps_per = 32, len(Y) // 32
    total = steps_per * a.epochs
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, 2e-3, total_steps=total, pct_start=0.1)
    step = 0
    if os.path.exists(a.ckpt):
        ck = torch.load(a.ckpt)
        net.load_state_dict(ck["net"])
        opt.load_state_dict(ck["opt"])
        # The schedule is rebuilt for the current step count, so a longer --steps continues a finished run.
        sched = torch.optim.lr_scheduler.OneCycleLR(opt, 2e-3, total_steps=total, pct_start=0.1,
                                                    last_epoch=ck["step"] - 1)
        step = ck["step"]
        print("resumed at step", step, flush=True)
    rng = np.random.default_rng(a.seed + step)
    weights = torch.tensor([1.0, 1.0, 1.0])
    net.train()
    acc, t0 = [], time.time()
    while step < total:
        idx = rng.integers(0, len(Y), batch)
        x = torch.from_numpy(X[idx].astype(np.float32))
        if rng.random() < 0.5:
            x = x + 0.02 * torch.randn_like(x)
        x = x.to(memory_format=torch.channels_last)
        y = torch.from_numpy(Y[idx]).long()
        loss = F.cross_entropy(net(x), y, weight=weights, label_smoothing=0.05)
        opt.zero_grad(set_to_none=True)
        loss.backward()
        opt.step()
        sched.step()
        step += 1
        acc.append(loss.item())
        if step % 50 == 0:
            print(f"step {step}/{total} loss {np.mean(acc):.4f} {(time.time() - t0) / 50:.2f}s/step", flush=True)
            acc, t0 = [], time.time()
        if step % 200 == 0 or step == total:
            torch.save(dict(net=net.state_dict(), opt=opt.state_dict(), sched=sched.state_dict(), step=step),
                       a.ckpt + ".tmp")
            os.replace(a.ckpt + ".tmp", a.ckpt)
    print("done", flush=True)


if __name__ == "__main__":
    main()
