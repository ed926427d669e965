"""Sharp faces as luma, and the camera that turns them into three small, soft, noisy frames."""

import csv
from pathlib import Path

import cv2
import numpy as np

TRAIN_SETS = ("london", "ai_portraits")
DETAIL_SIGMA = 1.5  # the blur whose difference the detail control adds, in output pixels


def luma(bgr):
    """The NV12 luma byte of BT.601 limited range, as the camera frame carries it."""
    b, g, r = [bgr[..., i].astype(np.float32) for i in range(3)]
    return np.clip(np.round(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255), 0, 255).astype(np.uint8)


def load_faces(root, names):
    """[(luma image, face box x0, y0, x1, y1)] of every labelled face of the sets."""
    faces = []
    for name in names:
        folder = Path(root) / name
        with open(folder / "faces.csv", newline="") as file:
            rows = list(csv.reader(file))[1:]
        for row in rows:
            image = cv2.imread(str(folder / row[0]), cv2.IMREAD_COLOR)
            if image is None:
                continue
            points = np.array(row[6:], np.float32).reshape(-1, 2)
            box = np.r_[points.min(0), points.max(0)]
            faces.append((luma(image), box))
    return faces


def gaussian(image, sigma):
    if sigma < 0.05:
        return image
    return cv2.GaussianBlur(image, (0, 0), sigma, borderType=cv2.BORDER_REFLECT)


def shrink(image):
    """Area average of 3 x 3 blocks."""
    h, w = image.shape[0] // 3 * 3, image.shape[1] // 3 * 3
    return image[:h, :w].reshape(h // 3, 3, w // 3, 3).mean((1, 3))


def camera(frames, blur, noise, rng):
    """Sharp frames (float, 0-1) -> blurred, shrunk by 3, noisy frames quantised to luma bytes / 255."""
    out = []
    for frame in frames:
        small = shrink(gaussian(frame, blur))
        small = small + rng.standard_normal(small.shape).astype(np.float32) * noise
        out.append(np.clip(np.round(small * 255), 0, 255) / 255)
    return np.stack(out).astype(np.float32)


def target(sharp, detail):
    """The wanted output: the sharp middle frame with `detail` times its fine detail added."""
    if detail == 0:
        return sharp
    return sharp + detail * (sharp - gaussian(sharp, DETAIL_SIGMA))


def translate(image, dx, dy):
    m = np.float32([[1, 0, dx], [0, 1, dy]])
    return cv2.warpAffine(image, m, image.shape[::-1], flags=cv2.INTER_CUBIC, borderMode=cv2.BORDER_REFLECT)


def random_control(rng):
    """Blur sigma in output pixels, detail gain, noise sigma in luma / 255: mostly near real cameras."""
    if rng.random() < 0.08:
        return np.zeros(3, np.float32)
    blur = rng.uniform(0.0, 2.0)
    detail = 0.0 if rng.random() < 0.5 else rng.uniform(-0.5, 1.0)
    noise = 0.0 if rng.random() < 0.25 else rng.uniform(0.0, 0.05)
    return np.float32([blur, detail, noise])


def camera_for(control, rng):
    """The example's true blur and noise: the blur value is an estimate (within 0.2), the noise value a ceiling."""
    blur = max(0.0, control[0] + rng.uniform(-0.2, 0.2))
    u = rng.random()
    share = 1.0 if u < 0.35 else 0.0 if u < 0.5 else rng.random()
    return blur, control[2] * share


def motion(rng):
    """Offsets in output pixels of the oldest and the newest frame against the middle one."""
    if rng.random() < 0.3:
        return np.zeros((2, 2))
    velocity = rng.normal(0, 2.5, 2)
    jitter = rng.normal(0, 0.6, (2, 2))
    return np.clip(np.stack([-velocity, velocity]) + jitter, -9, 9)


def sample(faces, rng, lr_size):
    """One training example: frames [3, s, s], target [3s, 3s], control [3], all float32."""
    image, box = faces[rng.integers(len(faces))]
    big = image.shape[0] >= 800
    scale = rng.uniform(0.55, 1.0) if big else rng.uniform(0.85, 1.0)
    hr, margin = 3 * lr_size, 16
    side = int(np.ceil((hr + 2 * margin) / scale)) + 2
    centre = box[:2] + (box[2:] - box[:2]) * rng.uniform(-0.1, 1.1, 2)
    x0, y0 = (centre - side / 2).astype(int)
    padded = cv2.copyMakeBorder(image, side, side, side, side, cv2.BORDER_REFLECT)
    crop = padded[y0 + side : y0 + 2 * side, x0 + side : x0 + 2 * side].astype(np.float32) / 255
    size = hr + 2 * margin
    crop = cv2.resize(crop, (size, size), interpolation=cv2.INTER_AREA)
    crop = np.clip(crop * rng.uniform(0.65, 1.1) + rng.uniform(-0.03, 0.03), 0, 1)
    if rng.random() < 0.5:
        crop = crop[:, ::-1].copy()
    control = random_control(rng)
    shifts = motion(rng)
    frames = [translate(crop, *shifts[0]), crop, translate(crop, *shifts[1])]
    lr = camera(frames, *camera_for(control, rng), rng)
    first = margin // 3  # the shrunk pixel `first` covers sharp pixels 3 first .. 3 first + 2
    lr = lr[:, first : first + lr_size, first : first + lr_size]
    wanted = target(crop, control[1])[3 * first : 3 * first + hr, 3 * first : 3 * first + hr]
    return lr, np.ascontiguousarray(wanted, np.float32), control


def batch(faces, rng, size, lr_size):
    items = [sample(faces, rng, lr_size) for _ in range(size)]
    frames, targets, controls = (np.stack(x) for x in zip(*items))
    return frames, targets[:, None], controls
