"""Trains the two matte refinement networks (mid resolution 320 x 180 and 480 x 270); resumable.

The refinement sees what matte processing gives it: the network's 160 x 90 matte scaled up nearest-neighbour
and the mid-size frame, B, G, R / 255. The network's matte is stood in for by the true matte at 160 x 90,
softened, shifted and damaged the way a network's output is, or taken from a trained network with --segnet.

  taskset -c 14 /usr/bin/python3 training/segmentation/train_refine.py --out $W/refine
"""
import argparse
import json
import os
import time

import cv2
import numpy as np
import torch
import torch.nn.functional as F

import data
import model

CACHE = None  # the --cache folder
MID = {2: (320, 180), 3: (480, 270)}


def network_like(target_low, rng):
    """A matte as the network leaves it: soft at the edge, a little off, now and then a false blob."""
    m = target_low
    if rng.random() < 0.7:
        t = np.float32([[1, 0, rng.normal(0, 0.7)], [0, 1, rng.normal(0, 0.7)]])
        m = cv2.warpAffine(m, t, (m.shape[1], m.shape[0]), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)
    if rng.random() < 0.4:
        k = cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (3, 3))
        m = cv2.erode(m, k) if rng.random() < 0.6 else cv2.dilate(m, k)
    if rng.random() < 0.6:
        m = cv2.GaussianBlur(m, (0, 0), rng.uniform(0.4, 1.2))
    # Sharpen or soften the transition as a sigmoid of varying steepness would.
    s = rng.uniform(0.6, 3.0)
    m = 1 / (1 + np.exp(-s * 6 * (m - 0.5)))
    return np.clip(m, 0, 1).astype(np.float32)


def sample(cache, level, rng, segnet=None):
    W, H = MID[level]
    img, mask = data.compose(cache, rng, W=W, H=H)
    low = data.low_target(mask)
    if segnet is not None:
        prev = data.damaged_matte(low, rng) if rng.random() < 0.6 else np.zeros_like(low)
        x = data.network_input(data.to_network(img), prev)
        with torch.no_grad():
            raw = torch.sigmoid(segnet(torch.from_numpy(x[None]))[0, 0, :data.NET_H]).numpy()
    else:
        raw = network_like(low, rng)
    up = cv2.resize(raw, (W, H), interpolation=cv2.INTER_NEAREST)
    guide = img.astype(np.float32).transpose(2, 0, 1) / 255.0
    return up[None], guide, mask[None].astype(np.float32)


def batch(cache, level, rng, size, segnet=None):
    items = [sample(cache, level, rng, segnet) for _ in range(size)]
    return [torch.from_numpy(np.stack(a)) for a in zip(*items)]


def refine_loss(out, target):
    """L1 and squared error, ten times heavier in a band of 4 pixels around the true edge."""
    hi = F.max_pool2d(target, 9, 1, 4)
    lo = -F.max_pool2d(-target, 9, 1, 4)
    w = 1 + 10 * ((hi - lo) > 0.5).float()
    d = out.clamp(0, 1) - target
    return ((d.abs() + d * d) * w).sum() / w.sum()


def edge_error(pred, target, band=4):
    """Mean absolute error in a band around the true edge."""
    t = (target > 0.5).astype(np.uint8)
    k = cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (2 * band + 1, 2 * band + 1))
    ring = (cv2.dilate(t, k) - cv2.erode(t, k)) > 0
    return float(np.abs(np.clip(pred, 0, 1) - target)[ring].mean()) if ring.any() else 0.0


def score(net, cache, level, count=100, seed=99, segnet=None):
    """Edge error of the refined matte, against the plain nearest and bilinear upscales."""
    rng = np.random.default_rng(seed)
    errs = {"refined": [], "nearest": [], "bilinear": []}
    W, H = MID[level]
    for _ in range(count):
        up, guide, target = sample(cache, level, rng, segnet)
        with torch.no_grad():
            out = net(torch.from_numpy(up[None]), torch.from_numpy(guide[None]))[0, 0].numpy()
        low = cv2.resize(up[0], (data.NET_W, data.NET_H), interpolation=cv2.INTER_NEAREST)
        errs["refined"].append(edge_error(out, target[0]))
        errs["nearest"].append(edge_error(up[0], target[0]))
        errs["bilinear"].append(edge_error(cv2.resize(low, (W, H), interpolation=cv2.INTER_LINEAR), target[0]))
    return {k: round(float(np.mean(v)), 4) for k, v in errs.items()}


def main():
    global CACHE
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--samples", type=int, default=60_000, help="per network")
    ap.add_argument("--batch", type=int, default=8)
    ap.add_argument("--lr", type=float, default=4e-3)
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--segnet", help="a segmentation checkpoint whose mattes to refine")
    ap.add_argument("--cache", required=True, help="folder of the decoded photos")
    ap.add_argument("--levels", default="2,3", help="the levels to train, e.g. 3 (one process a level)")
    args = ap.parse_args()
    CACHE = args.cache
    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    os.makedirs(args.out, exist_ok=True)
    cache = data.index_people(data.load_cache("train", CACHE), "train")
    val = data.index_people(data.load_cache("validation", CACHE), "validation")
    segnet = None
    if args.segnet:
        segnet = model.SegNet()
        segnet.load_state_dict(torch.load(args.segnet)["model"])
        segnet.eval()
    log = open(os.path.join(args.out, "train.log"), "a")
    for level in (int(n) for n in args.levels.split(",")):
        path = os.path.join(args.out, "refine%d.pt" % level)
        net = model.RefineNet(level)
        opt = torch.optim.AdamW(net.parameters(), lr=args.lr, weight_decay=0)
        seen = 0
        if os.path.exists(path):
            ck = torch.load(path)
            net.load_state_dict(ck["model"])
            opt.load_state_dict(ck["opt"])
            seen = ck["seen"]
        t0, last_save, run = time.time(), time.time(), []
        while seen < args.samples:
            rng = np.random.default_rng([args.seed, level, seen])
            for g in opt.param_groups:
                g["lr"] = args.lr * max(0.02, 1 - seen / args.samples)
            net.slope = 0.2 * max(0.0, 1 - seen / (0.7 * args.samples))
            up, guide, target = batch(cache, level, rng, args.batch, segnet)
            loss = refine_loss(net(up, guide), target)
            opt.zero_grad()
            loss.backward()
            opt.step()
            seen += args.batch
            run.append(float(loss))
            if len(run) == 100:
                msg = "level %d seen %d loss %.4f samples/s %.1f" % (level, seen, np.mean(run),
                                                                     seen / (time.time() - t0))
                print(msg, flush=True)
                log.write(msg + "\n")
                log.flush()
                run = []
            if time.time() - last_save > 300 or seen >= args.samples:
                torch.save({"model": net.state_dict(), "opt": opt.state_dict(), "seen": seen}, path)
                last_save = time.time()
        net.slope = 0.0
        res = score(net, val, level, segnet=segnet)
        msg = "level %d validation edge error %s" % (level, json.dumps(res))
        print(msg, flush=True)
        log.write(msg + "\n")
        log.flush()


if __name__ == "__main__":
    main()
