"""Fits one gain for the eye-flow network's motion on training eyes and folds it into its linear exit stage.

The gain is the least-squares fit of the target motion on the predicted one over the eyes' moving parts (real
eyes and made shifts from the training sampler). It corrects a prediction that is off in scale, but not the
shrinkage of regression to labels that the eye alone cannot settle: the prediction is then the target's mean
given the picture, for which this fit is 1 (on the sampler's crops the motion is 0.71 of its target on real eyes
and 0.75 on made shifts, and the fit finds 1.01 to 1.03). The inverse of the reverse fit, target^2 / (predicted
x target), undoes that shrinkage (1.43 for the network of 21,000 steps in the model card's notes).
  taskset -c 8 /usr/bin/python3 calibrate.py --ckpt $C/flow.pt
"""
import argparse

import numpy as np
import torch

import data
import nets


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cache", required=True)
    ap.add_argument("--ckpt", required=True)
    ap.add_argument("--samples", type=int, default=2048)
    ap.add_argument("--seed", type=int, default=11)
    a = ap.parse_args()
    torch.set_num_threads(1)
    ck = torch.load(a.ckpt)
    if ck.get("gain"):
        print("already calibrated with gain", ck["gain"])
        return
    net = nets.FlowNet(16)
    net.load_state_dict(ck["net"])
    net.eval()
    bands, recs = data.load(a.cache)
    sampler = data.FlowSampler(bands, recs, a.seed)
    num = den = 0.0
    for _ in range(a.samples // 64):
        x, flow, _, _ = sampler.batch(64)
        with torch.no_grad():
            out = net(torch.from_numpy(x))[:, :2].numpy()
        mag = np.abs(flow).max(axis=(2, 3), keepdims=True)
        moving = np.abs(flow) > 0.5 * np.maximum(mag, 1.0)
        num += float((out * flow * moving).sum())
        den += float((out * out * moving).sum())
    gain = float(np.clip(num / den, 1.0, 1.5))
    print(f"gain {num / den:.3f}, applied {gain:.3f}")
    with torch.no_grad():
        net.exit.weight[:, :2] *= gain
        net.exit.bias[:2] *= gain
    ck["net"] = net.state_dict()
    ck["gain"] = gain
    torch.save(ck, a.ckpt)


if __name__ == "__main__":
    main()
