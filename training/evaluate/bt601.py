"""BT.601 limited range, as the library's NV12 frames carry it: pictures to luma and half-size chroma, and back."""
import numpy as np


def _bytes(values):
    return np.clip(np.rint(values), 0, 255).astype(np.uint8)


def to_yuv(rgb):
    """Y, U and V of an RGB picture with even sides: U and V are the means of its 2x2 blocks."""
    r, g, b = [rgb[..., i].astype(np.float32) for i in range(3)]
    y = 16 + 0.256788 * r + 0.504129 * g + 0.097906 * b
    u = 128 - 0.148223 * r - 0.290993 * g + 0.439216 * b
    v = 128 + 0.439216 * r - 0.367788 * g - 0.071427 * b
    height, width = y.shape
    half = lambda c: c.reshape(height // 2, 2, width // 2, 2).mean(axis=(1, 3))
    return _bytes(y), _bytes(half(u)), _bytes(half(v))


def to_rgb(y, u, v):
    """The RGB picture of Y and of U and V at half its size, each chroma value standing for its 2x2 block."""
    y = y.astype(np.float32) - 16
    u = np.repeat(np.repeat(u.astype(np.float32) - 128, 2, 0), 2, 1)
    v = np.repeat(np.repeat(v.astype(np.float32) - 128, 2, 0), 2, 1)
    r = 1.164384 * y + 1.596027 * v
    g = 1.164384 * y - 0.391762 * u - 0.812968 * v
    b = 1.164384 * y + 2.017232 * u
    return _bytes(np.stack([r, g, b], -1))


def to_nv12(bgr):
    """A BGR picture with even sides as one NV12 frame: the luma rows, then the rows of U, V pairs."""
    y, u, v = to_yuv(bgr[..., ::-1])
    return np.concatenate([y.reshape(-1), np.stack([u, v], -1).reshape(-1)])


def to_bgr(nv12, width, height):
    """The BGR picture of an NV12 frame of that size."""
    y = nv12[:width * height].reshape(height, width)
    uv = nv12[width * height:].reshape(height // 2, width // 2, 2)
    return np.ascontiguousarray(to_rgb(y, uv[..., 0], uv[..., 1])[..., ::-1])
