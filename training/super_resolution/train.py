"""Trains the face super-resolution network and its control network together, from sharp faces alone.

Seeded and resumable: every example is drawn from a generator seeded with (seed, step), and the checkpoint holds
the weights, the optimiser and the step, so a resumed run continues exactly where it stopped.

  taskset -c 9 /usr/bin/python3 training/super_resolution/train.py --checkpoint WORK/last.pt [--steps N]
      [--data DATA/train]

DATA is the data folder (training/common/paths.py: $ZOLT_DATA, else ../shared/data beside the project), WORK
a folder of the run's own.
"""

import argparse
import math
import os
import sys
import time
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


def bilinear(frames):
    """The canvas the paste lands on: the middle frame scaled by 3 with half-pixel centres and clamped edges."""
    return F.interpolate(frames[:, 1:2], scale_factor=sr.SCALE, mode="bilinear", align_corners=False)


def charbonnier(a, b):
    return torch.sqrt((a - b) ** 2 + 1e-6).mean()


def learning_rate(step, steps, peak):
    warm = 200
    if step < warm:
        return peak * (step + 1) / warm
    return 1e-6 + (peak - 1e-6) * 0.5 * (1 + math.cos(math.pi * (step - warm) / max(1, steps - warm)))


def save(path, net, optimiser, step, args):
    tmp = Path(str(path) + ".tmp")
    torch.save({"model": net.state_dict(), "optimiser": optimiser.state_dict(), "step": step, "args": vars(args)}, tmp)
    os.replace(tmp, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--data", type=Path, default=Path(data_dir("train")),
                        help="the training folder (never validation)")
    parser.add_argument("--checkpoint", type=Path, required=True, help="written every --every steps; resumed from")
    parser.add_argument("--steps", type=int, default=6000)
    parser.add_argument("--batch", type=int, default=12)
    parser.add_argument("--size", type=int, default=40, help="input side in camera pixels")
    parser.add_argument("--lr", type=float, default=4e-4)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--every", type=int, default=100)
    parser.add_argument("--bf16", action="store_true", help="bfloat16 autocast with a float loss")
    args = parser.parse_args()

    torch.set_num_threads(1)
    cv2.setNumThreads(1)
    net = sr.SuperResolution()
    sr.interpolating_start(net, args.seed)
    net = net.to(memory_format=torch.channels_last)
    optimiser = torch.optim.Adam(net.parameters(), lr=args.lr)
    step = 0
    if args.checkpoint.exists():
        state = torch.load(args.checkpoint)
        net.load_state_dict(state["model"])
        optimiser.load_state_dict(state["optimiser"])
        step = state["step"]
        print(f"resumed at step {step}", flush=True)
    faces = data.load_faces(args.data, data.TRAIN_SETS)
    print(f"{len(faces)} faces", flush=True)

    started, seen, losses = time.time(), 0, []
    while step < args.steps:
        rng = np.random.default_rng([args.seed, step])
        frames, targets, controls = (torch.from_numpy(x) for x in data.batch(faces, rng, args.batch, args.size))
        frames = frames.contiguous(memory_format=torch.channels_last)
        for group in optimiser.param_groups:
            group["lr"] = learning_rate(step, args.steps, args.lr)
        with torch.autocast("cpu", dtype=torch.bfloat16, enabled=args.bf16):
            image, mask = net(frames, controls)
        image, mask = image.float(), mask.float()
        pasted = sr.blend(image, mask, bilinear(frames))
        loss = charbonnier(image, targets) + charbonnier(pasted, targets)
        optimiser.zero_grad(set_to_none=True)
        loss.backward()
        torch.nn.utils.clip_grad_norm_(net.parameters(), 1.0)
        optimiser.step()
        step += 1
        seen += args.batch
        losses.append(loss.item())
        if step % 20 == 0:
            rate = seen / (time.time() - started)
            print(f"step {step} loss {np.mean(losses):.5f} lr {optimiser.param_groups[0]['lr']:.2e} "
                  f"{rate:.1f} samples/s", flush=True)
            losses = []
        if step % args.every == 0 or step == args.steps:
            save(args.checkpoint, net, optimiser, step, args)
    print("done", flush=True)


if __name__ == "__main__":
    main()
