"""The face super-resolution network, its control network, their interpolating start and their weight files."""

import numpy as np
import torch
from torch import nn
from torch.nn import functional as F

SCALE = 3
FRAMES = 3
FEATURES = 32
BLOCKS = 6
TRUNK = 4
CONTROLS = 3
# The control values are fed to the trunk as (value - centre) / spread; the export folds this into the first layer.
CONTROL_CENTRE = (1.0, 0.25, 0.025)
CONTROL_SPREAD = (0.6, 0.45, 0.018)
DEFAULT_CONTROL = (1.2, 0.0, 0.02)
# A head bias of 4 makes every factor sigmoid(4) = 0.982 at the start.
START_FACTOR_LOGIT = 4.0
NETWORK_FLOATS = 114867
CONTROL_FLOATS = 15968


class ControlNetwork(nn.Module):
    """Three control values -> for each block a per-channel (factor, addend) pair: sigmoid and tanh heads."""

    def __init__(self):
        super().__init__()
        self.register_buffer("centre", torch.tensor(CONTROL_CENTRE))
        self.register_buffer("spread", torch.tensor(CONTROL_SPREAD))
        sizes = [CONTROLS] + [FEATURES] * TRUNK
        self.trunk = nn.ModuleList(nn.Linear(a, b) for a, b in zip(sizes, sizes[1:]))
        self.factor = nn.ModuleList(nn.Linear(FEATURES, FEATURES) for _ in range(BLOCKS))
        self.addend = nn.ModuleList(nn.Linear(FEATURES, FEATURES) for _ in range(BLOCKS))

    def forward(self, control):
        """control: [N, 3] -> factors, addends: [N, BLOCKS, FEATURES] each."""
        x = (control - self.centre) / self.spread
        for layer in self.trunk:
            x = F.relu(layer(x))
        factors = torch.stack([torch.sigmoid(head(x)) for head in self.factor], 1)
        addends = torch.stack([torch.tanh(head(x)) for head in self.addend], 1)
        return factors, addends


class ResidualBlock(nn.Module):
    def __init__(self):
        super().__init__()
        self.conv0 = nn.Conv2d(FEATURES, FEATURES, 3, padding=1)
        self.conv1 = nn.Conv2d(FEATURES, FEATURES, 3, padding=1)

    def forward(self, x):
        return x + self.conv1(F.relu(self.conv0(x)))


class SuperResolution(nn.Module):
    """Three luma frames (oldest, middle, newest) -> the middle frame at three times the size, and its blend mask."""

    def __init__(self):
        super().__init__()
        self.entry = nn.Conv2d(FRAMES, FEATURES, 3, padding=1)
        self.blocks = nn.ModuleList(ResidualBlock() for _ in range(BLOCKS))
        self.exit = nn.Conv2d(FEATURES, SCALE * SCALE, 3, padding=1)
        self.mask = nn.Conv2d(1, 1, 3, padding=1)
        self.control = ControlNetwork()

    def forward(self, frames, control):
        """frames: [N, 3, h, w] luma bytes / 255; control: [N, 3] -> (image, mask), each [N, 1, 3h, 3w]."""
        factors, addends = self.control(control)
        x = F.relu(self.entry(frames))
        for k, block in enumerate(self.blocks):
            x = block(x * factors[:, k, :, None, None] + addends[:, k, :, None, None])
        image = F.pixel_shuffle(self.exit(x), SCALE)
        return image, self.mask(image)


def blend(image, mask, canvas, weight=1.0):
    """What the paste computes: canvas + weight * clamp(mask, 0, 1) * (image - canvas)."""
    alpha = mask.clamp(0, 1) if torch.is_tensor(mask) else np.clip(mask, 0, 1)
    return canvas + weight * alpha * (image - canvas)


def cubic(t, a=-0.5):
    t = abs(t)
    if t <= 1:
        return (a + 2) * t**3 - (a + 3) * t**2 + 1
    if t < 2:
        return a * t**3 - 5 * a * t**2 + 8 * a * t - 4 * a
    return 0.0


def phase_taps():
    """1-D cubic taps at offsets -2..2 for the three output phases; phase d samples at (d - 1) / 3."""
    taps = np.zeros((SCALE, 5))
    for d in range(SCALE):
        f = (d - 1) / SCALE
        for j in range(-2, 3):
            taps[d, j + 2] = cubic(f - j)
        taps[d] /= taps[d].sum()
    return taps


def interpolating_start(model, seed):
    """Weights with which the network upscales the middle frame by cubic interpolation, before any training.

    Entry channels 0-8 copy the middle frame shifted by (ex, ey) in {-1, 0, 1}^2; the blocks' last convolutions
    start at zero, so the blocks pass those channels on scaled by the start factor per block; the exit convolution
    adds 3 x 3 taps to the shifted copies, which together reach the 5 x 5 cubic footprint of each phase. The other
    23 entry channels and every first block convolution start random, ready to learn detail.
    """
    torch.manual_seed(seed)
    with torch.no_grad():
        for module in model.modules():
            if isinstance(module, nn.Conv2d):
                nn.init.kaiming_normal_(module.weight, nonlinearity="relu")
                module.weight.mul_(0.5)
                module.bias.zero_()
        shifts = [(ey, ex) for ey in (-1, 0, 1) for ex in (-1, 0, 1)]
        model.entry.weight[: len(shifts)] = 0
        for k, (ey, ex) in enumerate(shifts):
            model.entry.weight[k, 1, 1 + ey, 1 + ex] = 1
        for block in model.blocks:
            block.conv1.weight.zero_()
            block.conv1.bias.zero_()
        gain = 1 / (1 / (1 + np.exp(-START_FACTOR_LOGIT))) ** BLOCKS
        taps = phase_taps()
        exit_w = np.zeros((SCALE * SCALE, FEATURES, 3, 3))
        for dy in range(SCALE):
            for dx in range(SCALE):
                kernel = np.outer(taps[dy], taps[dx])  # [oy + 2, ox + 2]
                for oy in range(-2, 3):
                    for ox in range(-2, 3):
                        ty, tx = np.clip(oy, -1, 1), np.clip(ox, -1, 1)
                        k = shifts.index((oy - ty, ox - tx))
                        exit_w[dy * SCALE + dx, k, 1 + ty, 1 + tx] += kernel[oy + 2, ox + 2] * gain
        model.exit.weight.copy_(torch.from_numpy(exit_w))
        model.exit.bias.zero_()
        model.mask.weight.zero_()
        model.mask.bias.fill_(1.0)
        control = model.control
        for head in control.factor:
            head.weight.mul_(0.05)
            head.bias.fill_(START_FACTOR_LOGIT)
        for head in control.addend:
            head.weight.mul_(0.05)
            head.bias.zero_()


def shift_values(model, control):
    """The 6 x 64 shift weights for one control vector: per channel the (factor, addend) pair."""
    with torch.no_grad():
        factors, addends = model.control(torch.tensor([control], dtype=torch.float32))
    return torch.stack([factors[0], addends[0]], -1).reshape(BLOCKS, 2 * FEATURES).numpy()


def network_floats(model, control=DEFAULT_CONTROL):
    """The network weights in the order the pipeline consumes them; the shift layers hold `control`'s values."""
    parts = []

    def conv(layer):
        parts.append(layer.weight.detach().numpy().reshape(-1))  # [out][in][ky][kx]
        parts.append(layer.bias.detach().numpy().reshape(-1))

    conv(model.entry)
    for block in model.blocks:
        conv(block.conv0)
        conv(block.conv1)
    conv(model.exit)
    conv(model.mask)
    parts.append(shift_values(model, control).reshape(-1))
    values = np.concatenate(parts).astype("<f4")
    assert values.size == NETWORK_FLOATS, values.size
    return values


def control_floats(model):
    """The control network's weights; the input normalisation is folded into the first trunk layer."""
    c = model.control
    with torch.no_grad():
        w0 = c.trunk[0].weight / c.spread[None, :]
        b0 = c.trunk[0].bias - (w0 * c.centre[None, :]).sum(1)
        parts = [w0, b0]
        for layer in c.trunk[1:]:
            parts += [layer.weight, layer.bias]
        for k in range(BLOCKS):
            parts += [c.factor[k].weight, c.factor[k].bias, c.addend[k].weight, c.addend[k].bias]
        values = np.concatenate([p.numpy().reshape(-1) for p in parts]).astype("<f4")
    assert values.size == CONTROL_FLOATS, values.size
    return values


def reference_heads(values, control):
    """The control network evaluated from its exported floats, as the pipeline's CPU code does."""
    v = np.asarray(values, np.float64)
    pos = 0

    def take(n, shape):
        nonlocal pos
        out = v[pos : pos + n].reshape(shape)
        pos += n
        return out

    x = np.asarray(control, np.float64)
    for layer in range(TRUNK):
        w = take(FEATURES * (CONTROLS if layer == 0 else FEATURES), (FEATURES, -1))
        b = take(FEATURES, (FEATURES,))
        x = np.maximum(w @ x + b, 0)
    heads = []
    for _ in range(BLOCKS):
        a, b = take(FEATURES * FEATURES, (FEATURES, FEATURES)), take(FEATURES, (FEATURES,))
        c, d = take(FEATURES * FEATURES, (FEATURES, FEATURES)), take(FEATURES, (FEATURES,))
        heads += [1 / (1 + np.exp(-(a @ x + b))), np.tanh(c @ x + d)]
    return heads
