"""Writes the network fixtures from the test portrait (tests/fixtures/portrait.png), so that no picture of the
training or validation data goes into the project.

  /usr/bin/python3 training/segmentation/make_fixtures.py --models models/background

Layouts as export.py writes them:
  segmentation_fixture.bin       input [4][96][160] then the matte [96][160], fp32
  refine_level{2,3}_fixture.bin  u32 width, u32 height, matte [H][W], guide [3][H][W], refined matte [H][W], fp32
"""
import argparse
import os
import struct
import sys

import cv2
import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import model  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def portrait_scene(width, height):
    """The portrait on grey, as high as the frame, B, G, R in 0..1."""
    img = cv2.imread(os.path.join(ROOT, "tests/fixtures/portrait.png"))  # B, G, R
    side = height
    img = cv2.resize(img, (side, side), interpolation=cv2.INTER_AREA)
    scene = np.full((height, width, 3), 128, np.uint8)
    x0 = (width - side) // 2
    scene[:, x0:x0 + side] = img
    return scene.astype(np.float32) / 255


def segmentation(models):
    blob = open(os.path.join(models, "segmentation.bin"), "rb").read()
    net = model.FoldedSegNet(blob)
    colour = portrait_scene(160, 90)
    x = np.zeros((4, 96, 160), np.float32)
    x[:3, :90] = colour.transpose(2, 0, 1)
    with torch.no_grad():
        first = torch.sigmoid(net(torch.from_numpy(x[None]))[0, 0]).numpy()
        # A shifted, weakened previous matte, so that every channel matters.
        x[3, :90] = np.roll(first[:90], 6, axis=1) * 0.9
        matte = torch.sigmoid(net(torch.from_numpy(x[None]))[0, 0]).numpy()
    with open(os.path.join(models, "segmentation_fixture.bin"), "wb") as f:
        f.write(x.astype("<f4").tobytes())
        f.write(matte.astype("<f4").tobytes())


def refinement(models, level):
    data = np.frombuffer(open(os.path.join(models, "refine_level%d.bin" % level), "rb").read(), "<f4")
    net = model.RefineNet(level)
    pos = 0
    for p in [net.initial.weight, net.initial.bias] + [q for dw, pw in zip(net.dw, net.pw)
                                                       for q in (dw.weight, pw.weight, pw.bias)] + \
            [net.final_dc.weight, net.final_dc.bias, net.final_conv.weight, net.final_conv.bias]:
        p.data = torch.from_numpy(data[pos:pos + p.numel()].copy()).view_as(p)
        pos += p.numel()
    assert pos == data.size
    net.eval()
    W, H = 40, 24
    guide = portrait_scene(W * 4, H * 4)[::4, W:2 * W].transpose(2, 0, 1).copy()  # a window across an edge
    rng = np.random.default_rng(level)
    low = (np.linspace(-1, 1, W // level + 1)[None, :] + rng.normal(0, 0.3, (H // level + 1, 1))) > 0
    up = np.kron(low.astype(np.float32), np.ones((level, level), np.float32))[:H, :W][None].copy()
    with torch.no_grad():
        refined = net(torch.from_numpy(up[None]), torch.from_numpy(guide[None]))[0, 0].numpy()
    with open(os.path.join(models, "refine_level%d_fixture.bin" % level), "wb") as f:
        f.write(struct.pack("<II", W, H))
        f.write(up.astype("<f4").tobytes())
        f.write(guide.astype("<f4").tobytes())
        f.write(refined.astype("<f4").tobytes())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--models", default=os.path.join(ROOT, "models/background"))
    args = ap.parse_args()
    torch.set_num_threads(1)
    segmentation(args.models)
    for level in (2, 3):
        refinement(args.models, level)


if __name__ == "__main__":
    main()
