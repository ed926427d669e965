"""Writes the weight files the library loads, and one fixture per network to prove the library matches.

  /usr/bin/python3 training/segmentation/export.py --segnet CKPT --refine DIR --out models/background

Files:
  segmentation.bin          661,392 bytes: the 21 convolutions in build order, each its weights [out][in][ky][kx]
                            then its biases, batch normalisation folded in, little-endian fp32
  refine_level2.bin         544 bytes, refinement at level 2 (one separable block)
  refine_level3.bin         768 bytes, refinement at level 3 (two separable blocks)
  *_fixture.bin             PyTorch's outputs for the test portrait (make_fixtures.py, layouts there)
"""
import argparse
import json
import os

import numpy as np
import torch

import data
import evaluate
import make_fixtures
import model

CACHE = None  # the --cache folder


def half_round(t):
    return t.half().float()


def fp16_matte(folded, x):
    """The network with every weight and every activation rounded to half precision."""
    return half_round(torch.sigmoid(folded(x, rounding=half_round)[:, :1]))


def export_segnet(ckpt, out):
    net = model.SegNet()
    net.load_state_dict(torch.load(ckpt)["model"])
    net.eval()
    blob = model.segnet_blob(net)
    assert len(blob) == 661_392, len(blob)
    folded = model.FoldedSegNet(blob)
    val = evaluate.Validation(CACHE)
    report = {"folded": val.run(folded)}

    # Activations on validation frames: the largest must fit half precision with a wide margin.
    frames = val.rooms[:64] + val.calls
    prev = [np.zeros((data.NET_H, data.NET_W), np.float32)] * len(frames)
    x = torch.from_numpy(np.stack([data.network_input(f, p) for f, p in zip(frames, prev)]))
    with torch.no_grad():
        record = []
        y = folded(x, record)
        ref = net(x, all_channels=True)
        report["max_abs_activation"] = round(max(record), 2)
        report["fold_max_diff"] = float((y - ref).abs().max())
        m32 = torch.sigmoid(y[:, :1])
        m16 = fp16_matte(folded, x)
        report["fp16_max_matte_diff"] = float((m16 - m32).abs().max())
        report["fp16_mismatched_pixels"] = float(((m16 > 0.5) != (m32 > 0.5)).float().mean())
    with open(os.path.join(out, "segmentation.bin"), "wb") as f:
        f.write(blob)

    return report


def export_refine(folder, out):
    import train_refine

    report = {}
    val = data.index_people(data.load_cache("validation", CACHE), "validation")
    for level in (2, 3):
        net = model.RefineNet(level)
        net.load_state_dict(torch.load(os.path.join(folder, "refine%d.pt" % level))["model"])
        net.eval()
        blob = model.refine_blob(net)
        assert len(blob) == {2: 544, 3: 768}[level]
        with open(os.path.join(out, "refine_level%d.bin" % level), "wb") as f:
            f.write(blob)
        report["level%d_edge_error" % level] = train_refine.score(net, val, level)
    return report


def main():
    global CACHE
    ap = argparse.ArgumentParser()
    ap.add_argument("--segnet", help="segmentation checkpoint")
    ap.add_argument("--refine", help="folder with refine2.pt and refine3.pt")
    ap.add_argument("--out", required=True)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--cache", required=True, help="folder of the decoded photos")
    args = ap.parse_args()
    CACHE = args.cache
    torch.set_num_threads(args.threads)
    os.makedirs(args.out, exist_ok=True)
    report = {}
    if args.segnet:
        report["segmentation"] = export_segnet(args.segnet, args.out)
    if args.refine:
        report["refine"] = export_refine(args.refine, args.out)
    # The fixtures come from the test portrait, never from the training or validation photos.
    make_fixtures.segmentation(args.out)
    for level in (2, 3):
        make_fixtures.refinement(args.out, level)
    print(json.dumps(report, indent=1))


if __name__ == "__main__":
    main()
