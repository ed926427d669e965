"""Trains the eye-flow network; resumes from its checkpoint when one exists.

  taskset -c 8 /usr/bin/python3 train_flow.py --steps 6000 --ckpt $C/flow.pt
"""
import argparse
import math
import os
import time

import numpy as np
import torch
import torch.nn.functional as F

import data
import nets


def schedule(step, steps, lr):
    warm = 150
    if step < warm:
        return lr * (step + 1) / warm
    t = (step - warm) / max(1, steps - warm)
    return lr * (0.03 + 0.97 * 0.5 * (1 + math.cos(math.pi * min(t, 1.0))))


def loss_fn(out, flow, mask, weight):
    fl = F.smooth_l1_loss(out[:, :2], flow, reduction="none", beta=0.5)
    fl = (fl * weight[:, None]).sum() / (weight.sum() * 2)
    ce = F.binary_cross_entropy_with_logits(out[:, 2], mask)
    return fl + 0.5 * ce + 0.01 * out[:, 3].pow(2).mean(), fl, ce


def save(path, net, opt, step, sampler):
    tmp = path + ".tmp"
    torch.save(dict(net=net.state_dict(), opt=opt.state_dict(), step=step, rng=sampler.rng.bit_generator.state,
                    torch_rng=torch.get_rng_state()), tmp)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cache", required=True)
    ap.add_argument("--ckpt", required=True)
    ap.add_argument("--steps", type=int, default=6000)
    ap.add_argument("--batch", type=int, default=32)
    ap.add_argument("--lr", type=float, default=2e-3)
    ap.add_argument("--seed", type=int, default=8)
    ap.add_argument("--bf16", type=int, default=0)
    ap.add_argument("--mix", type=float, nargs=3, default=(0.45, 0.35, 0.20),
                    help="shares of real eyes, made shifts and zero flow")
    ap.add_argument("--iris-weight", type=float, default=0.0, help="extra loss weight over the iris")
    a = ap.parse_args()
    torch.set_num_threads(1)
    torch.manual_seed(a.seed)
    bands, recs = data.load(a.cache)
    sampler = data.FlowSampler(bands, recs, a.seed, a.mix, a.iris_weight)
    net = nets.FlowNet(16).to(memory_format=torch.channels_last)
    opt = torch.optim.AdamW(net.parameters(), lr=a.lr, weight_decay=1e-4)
    step = 0
    if os.path.exists(a.ckpt):
        ck = torch.load(a.ckpt)
        net.load_state_dict(ck["net"])
        opt.load_state_dict(ck["opt"])
        step = ck["step"]
        sampler.rng.bit_generator.state = ck["rng"]
        torch.set_rng_state(ck["torch_rng"])
        print("resumed at step", step, flush=True)
    net.train()
    t0, td, acc = time.time(), 0.0, np.zeros(3)
    while step < a.steps:
        for g in opt.param_groups:
            g["lr"] = schedule(step, a.steps, a.lr)
        t1 = time.time()
        x, fl, m, w = (torch.from_numpy(v) for v in sampler.batch(a.batch))
        td += time.time() - t1
        x = x.to(memory_format=torch.channels_last)
        with torch.autocast("cpu", dtype=torch.bfloat16, enabled=bool(a.bf16)):
            out = net(x)
        loss, lf, lc = loss_fn(out.float(), fl, m, w)
        opt.zero_grad(set_to_none=True)
        loss.backward()
        torch.nn.utils.clip_grad_norm_(net.parameters(), 5.0)
        opt.step()
        step += 1
        acc += [loss.item(), lf.item(), lc.item()]
        if step % 50 == 0:
            el = time.time() - t0
            print(f"step {step} loss {acc[0] / 50:.4f} flow {acc[1] / 50:.4f} mask {acc[2] / 50:.4f} "
                  f"lr {opt.param_groups[0]['lr']:.2e} {el / 50:.2f}s/step (data {td / 50:.2f}s)", flush=True)
            acc[:] = 0
            t0, td = time.time(), 0.0
        if step % 250 == 0 or step == a.steps:
            save(a.ckpt, net, opt, step, sampler)
    print("done", flush=True)


if __name__ == "__main__":
    main()
