"""How far the eye-flow network's motion reaches against its target, on the training sampler's own crops.

For each kind of sample (real eyes, made shifts, zero flow) it draws crops as the trainer does, runs the network
and compares its motion with the target over the eyes' moving parts: the slope of the motion on the target (1 when
the motion meets its target on average), the reverse fit of the target on the motion (what calibrate.py folds in),
and the median ratio per eye where the target moves over 1.5 tile pixels.
  taskset -c 8 /usr/bin/python3 motion_scale.py --ckpt $C/flow.pt --cache .../cache_train.npy
"""
import argparse

import numpy as np
import torch

import data
import nets

KINDS = (("real eyes", 0.1), ("made shifts", 0.6), ("zero flow", 0.9))  # a draw that picks each kind


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cache", required=True)
    ap.add_argument("--ckpt", required=True)
    ap.add_argument("--samples", type=int, default=384, help="crops of each kind")
    ap.add_argument("--seed", type=int, default=123)
    ap.add_argument("--plain", action="store_true", help="crops without landmark jitter and camera variety")
    a = ap.parse_args()
    torch.set_num_threads(1)
    if a.plain:
        data.jitter_points = lambda P, rng, w, strength=1.0: P.copy()
        data.augment = lambda tile, rng: tile
    net = nets.FlowNet(16)
    net.load_state_dict(torch.load(a.ckpt)["net"])
    net.eval()
    bands, recs = data.load(a.cache)
    sampler = data.FlowSampler(bands, recs, a.seed)
    for name, kind in KINDS:
        xs, flows = zip(*(sampler.sample(kind)[:2] for _ in range(a.samples)))
        target = np.stack(flows)
        with torch.no_grad():
            out = net(torch.from_numpy(np.stack(xs)))[:, :2].numpy()
        mag = np.abs(target).max(axis=(2, 3), keepdims=True)
        moving = np.abs(target) > 0.5 * np.maximum(mag, 1.0)
        if not moving.any():
            print(f"{name}: mean |motion| {np.abs(out).mean():.3f} tile pixels")
            continue
        slope = (out * target * moving).sum() / (target * target * moving).sum()
        reverse = (out * target * moving).sum() / (out * out * moving).sum()
        ratios = [out[i, c][moving[i, c]].mean() / target[i, c][moving[i, c]].mean()
                  for i in range(len(target)) for c in (0, 1)
                  if moving[i, c].sum() > 4 and np.abs(target[i, c][moving[i, c]]).mean() > 1.5]
        print(f"{name}: motion on target {slope:.3f}, target on motion {reverse:.3f}, "
              f"median ratio per eye {np.median(ratios):.3f} ({len(ratios)} eyes)")


if __name__ == "__main__":
    main()
