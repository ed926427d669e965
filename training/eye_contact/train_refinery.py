"""Trains the refinement network from warped eyes to the true eyes; it starts as the identity. Resumable.

  taskset -c 8 /usr/bin/python3 train_refinery.py --steps 1500
"""
import argparse
import os
import time

import numpy as np
import torch

import data
import nets
from geometry import eye_tile_points, target_flow


class RefinerySampler:
    """(warped eye, previous output, true eye): a true eye is shifted by a made warp and warped back."""

    def __init__(self, bands, recs, seed):
        self.bands, self.rec = bands, recs
        self.rng = np.random.default_rng(seed)
        self.open_ = np.array([i for i, r in enumerate(recs) if data.eligible(r) and r["opening"] > 0.16])

    def sample(self):
        rng = self.rng
        i = rng.choice(self.open_)
        r = self.rec[i]
        P = r["points"].astype(np.float64)
        w = 0.5 * (np.hypot(*(P[10] - P[14])) + np.hypot(*(P[18] - P[22])))
        eye = "left" if rng.random() < 0.5 else "right"
        tile, m = data.cut_tile(self.bands[i], data.jitter_points(P, rng, w), eye)
        tile = data.augment(tile, rng)
        pts, inner, outer, iris = eye_tile_points(P, eye, m)
        ew = np.hypot(*(inner - outer))
        if rng.random() < 0.5:
            # A made shift warped back: the blur and stretch of two warps, with a little geometry left over.
            s = np.array([rng.uniform(-0.25, 0.25), rng.uniform(-0.08, 0.13)]) * rng.uniform(0.2, 1.0)
            push, _ = target_flow(-s, pts, inner, outer, iris)
            back, weight = target_flow(s, pts, inner, outer, iris + s * ew)
        else:
            # A shift by a fraction of a pixel and back: the blur of resampling alone, no geometry.
            c = rng.uniform(-0.5, 0.5, 2).astype(np.float32)
            push = np.broadcast_to(c[:, None, None], (2,) + tile.shape[:2]).copy()
            back = -push
            _, weight = target_flow(np.zeros(2), pts, inner, outer, iris)
        warped = data.remap(data.remap(tile, push), back)
        if rng.random() < 0.5:
            prev = np.zeros_like(warped)
        else:
            prev = data.remap(warped, np.full((2,) + warped.shape[:2], rng.uniform(-0.6, 0.6), np.float32))
        x = np.concatenate([warped, prev], 2).astype(np.float32).transpose(2, 0, 1) / 255.0
        y = tile.astype(np.float32).transpose(2, 0, 1) / 255.0
        return x, y, weight

    def batch(self, n):
        xs, ys, ws = zip(*(self.sample() for _ in range(n)))
        return np.stack(xs), np.stack(ys), np.stack(ws)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cache", required=True)
    ap.add_argument("--ckpt", required=True)
    ap.add_argument("--steps", type=int, default=1500)
    ap.add_argument("--batch", type=int, default=16)
    ap.add_argument("--lr", type=float, default=5e-4)
    ap.add_argument("--seed", type=int, default=10)
    a = ap.parse_args()
    torch.set_num_threads(1)
    torch.manual_seed(a.seed)
    bands, recs = data.load(a.cache)
    sampler = RefinerySampler(bands, recs, a.seed)
    net = nets.Refinery(32).to(memory_format=torch.channels_last)
    opt = torch.optim.Adam(net.parameters(), lr=a.lr)
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, a.lr, total_steps=a.steps, pct_start=0.1)
    step = 0
    if os.path.exists(a.ckpt):
        ck = torch.load(a.ckpt)
        net.load_state_dict(ck["net"])
        opt.load_state_dict(ck["opt"])
        # The schedule is rebuilt for the current step count, so a longer --steps continues a finished run.
        sched = torch.optim.lr_scheduler.OneCycleLR(opt, a.lr, total_steps=a.steps, pct_start=0.1,
                                                    last_epoch=ck["step"] - 1)
        step = ck["step"]
        sampler.rng.bit_generator.state = ck["rng"]
        print("resumed at step", step, flush=True)
    acc, base, t0 = [], [], time.time()
    while step < a.steps:
        x, y, w = (torch.from_numpy(v) for v in sampler.batch(a.batch))
        out = net(x.to(memory_format=torch.channels_last))
        err = ((out - y).abs() * w[:, None]).sum() / (w.sum() * 3)
        opt.zero_grad(set_to_none=True)
        err.backward()
        opt.step()
        sched.step()
        step += 1
        acc.append(err.item())
        base.append((((x[:, :3] - y).abs() * w[:, None]).sum() / (w.sum() * 3)).item())
        if step % 50 == 0:
            print(f"step {step} L1 {np.mean(acc) * 255:.3f} (input {np.mean(base) * 255:.3f}) "
                  f"{(time.time() - t0) / 50:.2f}s/step", flush=True)
            acc, base, t0 = [], [], time.time()
        if step % 200 == 0 or step == a.steps:
            torch.save(dict(net=net.state_dict(), opt=opt.state_dict(), sched=sched.state_dict(), step=step,
                            rng=sampler.rng.bit_generator.state), a.ckpt + ".tmp")
            os.replace(a.ckpt + ".tmp", a.ckpt)
    print("done", flush=True)


if __name__ == "__main__":
    main()
