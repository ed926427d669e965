"""Writes the trained face super-resolution weights and their fixtures in the layout the pipeline consumes.

  /usr/bin/python3 training/super_resolution/export.py --checkpoint CHECKPOINT --out models/face_framing

Files (little-endian 32-bit values throughout):
- super_resolution.bin: the network, 114,867 floats: per convolution (entry, rb0 conv0, rb0 conv1, ..., rb5 conv1,
  exit, mask) weights [out][in][ky][kx] then biases, then the six shift layers of 64 floats, (factor, addend) per
  channel, here for the default control vector (the pipeline overwrites them from the control network).
- super_resolution_control.bin: the control network, 15,968 floats: W0 [32][3], b0, W1, b1, W2, b2, W3, b3, then
  per block A [32][32], B, C [32][32], D; shift pair of channel c of block k = (sigmoid(A x + B)[c], tanh(C x + D)[c]).
- super_resolution_fixture.bin: i32 width, height; f32 control[3]; f32 input[3][height][width] (oldest, middle,
  newest frame; luma bytes / 255); f32 image[3 height][3 width]; f32 mask[3 height][3 width], PyTorch's outputs.
- super_resolution_control_fixture.bin: i32 count; per case f32 control[3] then f32 shift[6][32][2].
"""

import argparse
from pathlib import Path

import numpy as np
import torch

import model as sr

FIXTURE_WIDTH, FIXTURE_HEIGHT = 32, 16
FIXTURE_CONTROLS = ((0.0, 0.0, 0.0), sr.DEFAULT_CONTROL, (2.0, 0.8, 0.05))


def fixture_frames(seed):
    """Three seeded frames of a soft moving pattern with edges: no photo goes into the project."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:FIXTURE_HEIGHT, 0:FIXTURE_WIDTH].astype(np.float64)
    frames = []
    for t in range(3):
        xs = x + 0.6 * t
        value = 0.45 + 0.25 * np.sin(xs / 3.1 + y / 5.3) + 0.15 * (xs + 0.4 * y > 17) + rng.normal(0, 0.02, x.shape)
        frames.append(np.clip(np.round(value * 255), 16, 235) / 255)
    return np.stack(frames).astype(np.float32)


def load_network(values):
    """A network holding the exported floats, read back in the exported order (proves the layout round-trips)."""
    net = sr.SuperResolution()
    pos = 0
    layers = [net.entry] + [c for b in net.blocks for c in (b.conv0, b.conv1)] + [net.exit, net.mask]
    with torch.no_grad():
        for layer in layers:
            for p in (layer.weight, layer.bias):
                p.copy_(torch.from_numpy(values[pos : pos + p.numel()].reshape(p.shape)))
                pos += p.numel()
    return net, values[pos:].reshape(sr.BLOCKS, sr.FEATURES, 2)


def forward_with_shifts(net, shifts, frames):
    """The network with given shift pairs in place of the control network, as the pipeline runs it."""
    from torch.nn import functional as F

    x = F.relu(net.entry(frames))
    for k, block in enumerate(net.blocks):
        s = torch.from_numpy(np.ascontiguousarray(shifts[k]))
        x = block(x * s[None, :, 0, None, None] + s[None, :, 1, None, None])
    image = F.pixel_shuffle(net.exit(x), sr.SCALE)
    return image, net.mask(image)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--checkpoint", type=Path, required=True)
    parser.add_argument("--out", type=Path, required=True)
    args = parser.parse_args()
    torch.set_num_threads(1)
    net = sr.SuperResolution()
    net.load_state_dict(torch.load(args.checkpoint)["model"])
    net.eval()
    args.out.mkdir(parents=True, exist_ok=True)

    network = sr.network_floats(net)
    control = sr.control_floats(net)
    assert network.nbytes == 459468 and control.nbytes == 63872
    network.tofile(args.out / "super_resolution.bin")
    control.tofile(args.out / "super_resolution_control.bin")

    # The control network read from its floats must give the trained model's shifts.
    cases = []
    for vector in FIXTURE_CONTROLS:
        heads = sr.reference_heads(control, vector)
        pairs = np.stack([np.stack([heads[2 * k], heads[2 * k + 1]], -1) for k in range(sr.BLOCKS)])
        np.testing.assert_allclose(pairs.reshape(sr.BLOCKS, -1), sr.shift_values(net, vector), atol=2e-6)
        cases.append(np.r_[np.float32(vector), pairs.astype(np.float32).reshape(-1)])
    with open(args.out / "super_resolution_control_fixture.bin", "wb") as file:
        np.int32(len(cases)).astype("<i4").tofile(file)
        np.concatenate(cases).astype("<f4").tofile(file)

    # The network read back from its floats, with the shift pairs of the control network, must match PyTorch.
    frames = fixture_frames(3)
    vector = sr.DEFAULT_CONTROL
    with torch.no_grad():
        image, mask = net(torch.from_numpy(frames)[None], torch.tensor([vector]))
        reread, shifts = load_network(network)
        image2, mask2 = forward_with_shifts(reread, shifts, torch.from_numpy(frames)[None])
    np.testing.assert_allclose(image2.numpy(), image.numpy(), atol=1e-5)
    np.testing.assert_allclose(mask2.numpy(), mask.numpy(), atol=1e-5)
    with open(args.out / "super_resolution_fixture.bin", "wb") as file:
        np.int32([FIXTURE_WIDTH, FIXTURE_HEIGHT]).astype("<i4").tofile(file)
        np.float32(vector).astype("<f4").tofile(file)
        for part in (frames, image[0, 0].numpy(), mask[0, 0].numpy()):
            part.astype("<f4").tofile(file)
    print(f"wrote {args.out}: image range {image.min():.3f}..{image.max():.3f}, mask mean {mask.mean():.3f}")


if __name__ == "__main__":
    main()
