"""Writes the product's weight files and one fixture per network from the trained checkpoints.

  /usr/bin/python3 export.py --ckpt $C --models ../../models/eye_contact

ecc_weights.bin holds the eye-flow network (8,112,032 bytes) then the classifier (1,575,872 bytes);
refinery_weights.bin the refinement network (2,461,548 bytes). The fixtures are computed by reference forwards
over the exported files, so they also prove the export: each is checked against the trained PyTorch model.
"""
import argparse
import os

import cv2
import numpy as np
import torch

import data
import nets
from geometry import TILE_H, TILE_W, tile_transform

# Eye regions {x, y, width, height} of the repository's test portrait (tests/fixtures/portrait.png).
PORTRAIT_EYES = {"left": (90, 94, 32, 16), "right": (136, 94, 32, 16)}


def portrait_tiles(root):
    img = cv2.imread(os.path.join(root, "tests/fixtures/portrait.png"), cv2.IMREAD_COLOR)
    tiles = []
    for eye in ("left", "right"):
        m = tile_transform(PORTRAIT_EYES[eye], mirror=(eye == "left"))
        tiles.append(cv2.warpAffine(img, m, (TILE_W, TILE_H), flags=cv2.INTER_LINEAR,
                                    borderMode=cv2.BORDER_REPLICATE))
    return tiles


def check(name, a, b, tol):
    err = float(np.abs(a - b).max())
    print(f"{name}: export reproduces the trained model to {err:.2e}")
    assert err < tol, name


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ckpt", required=True)
    ap.add_argument("--models", default="../../models/eye_contact")
    ap.add_argument("--root", default="../..")
    a = ap.parse_args()
    torch.set_num_threads(1)
    os.makedirs(os.path.join(a.models, "fixtures"), exist_ok=True)
    flow = nets.FlowNet(16)
    flow.load_state_dict(torch.load(os.path.join(a.ckpt, "flow.pt"))["net"])
    cls = nets.Classifier(16)
    cls.load_state_dict(torch.load(os.path.join(a.ckpt, "classifier.pt"))["net"])
    ref = nets.Refinery(32)
    ref.load_state_dict(torch.load(os.path.join(a.ckpt, "refinery.pt"))["net"])
    for n in (flow, cls, ref):
        n.eval()
    fb, cb, rb = nets.blob(nets.flow_arrays(flow)), nets.blob(nets.classifier_arrays(cls)), nets.blob(
        nets.refinery_arrays(ref))
    assert fb.nbytes == 8112032 and cb.nbytes == 1575872 and rb.nbytes == 2461548
    np.concatenate([fb, cb]).tofile(os.path.join(a.models, "ecc_weights.bin"))
    rb.tofile(os.path.join(a.models, "refinery_weights.bin"))

    fx = os.path.join(a.models, "fixtures")
    tiles = portrait_tiles(a.root)
    x = torch.from_numpy(np.stack([data.to_input(t) for t in tiles]))
    with torch.no_grad():
        y = nets.ref_flow(fb, x)
        check("eye-flow network", y.numpy(), flow(x).numpy(), 1e-3)
    x.numpy().astype("<f4").tofile(os.path.join(fx, "flow_input.bin"))
    y.numpy().astype("<f4").tofile(os.path.join(fx, "flow_output.bin"))

    out = y.numpy()
    c = np.zeros((1, 8, 64, 64), np.float32)
    for e, t in enumerate(tiles):
        c[0, 0:4, e * TILE_H:(e + 1) * TILE_H] = data.to_input(t)
        c[0, 4:8, e * TILE_H:(e + 1) * TILE_H] = data.to_input(data.remap(t, out[e, :2]))
    c[0, 7] = 0
    c = torch.from_numpy(c)
    with torch.no_grad():
        z = nets.ref_classifier(cb, c)
        check("classifier", z[:, :3].numpy(), cls(c).numpy(), 1e-3)
    c.numpy().astype("<f4").tofile(os.path.join(fx, "classifier_input.bin"))
    z.numpy().astype("<f4").tofile(os.path.join(fx, "classifier_output.bin"))

    warped = [data.remap(t, out[e, :2]) for e, t in enumerate(tiles)]
    r = np.stack([np.concatenate([w, t], 2).astype(np.float32).transpose(2, 0, 1) / 255.0
                  for w, t in zip(warped, tiles)])
    r = torch.from_numpy(r)
    with torch.no_grad():
        q = nets.ref_refinery(rb, r)
        check("refinement network", q.numpy(), ref(r).numpy(), 1e-3)
    r.numpy().astype("<f4").tofile(os.path.join(fx, "refinery_input.bin"))
    q.numpy().astype("<f4").tofile(os.path.join(fx, "refinery_output.bin"))
    print("classifier logits of the portrait:", z[0, :3].numpy())


if __name__ == "__main__":
    main()
