"""Glasses labels from the photo: a horizontal edge across the nose bridge, and dark lenses."""
import cv2
import numpy as np


def _width(P):
    return 0.5 * (np.hypot(*(P[10] - P[14])) + np.hypot(*(P[18] - P[22])))


def bridge_score(band, P):
    """A horizontal edge that runs across the whole nose bridge, with one sign (a frame, not skin)."""
    w = _width(P)
    xl, xr = P[10, 0], P[18, 0]
    gap = xr - xl
    cy = 0.25 * (P[12, 1] + P[16, 1] + P[20, 1] + P[24, 1])
    x0, x1 = int(xl + 0.15 * gap), int(np.ceil(xr - 0.15 * gap))
    y0, y1 = int(cy - 0.75 * w), int(np.ceil(cy + 0.2 * w))
    g = cv2.cvtColor(band, cv2.COLOR_BGR2GRAY).astype(np.float32)
    g = cv2.GaussianBlur(g, (0, 0), max(0.6, 0.03 * w))
    y0, y1 = max(1, y0), min(g.shape[0] - 1, y1)
    x0, x1 = max(0, x0), min(g.shape[1], x1)
    if x1 - x0 < 3 or y1 - y0 < 3:
        return 0.0
    dy = (g[y0 + 1:y1 + 1, x0:x1] - g[y0 - 1:y1 - 1, x0:x1]) * 0.5
    thirds = np.array_split(dy, 3, axis=1)
    means = np.stack([t.mean(axis=1) for t in thirds], 1)  # rows x 3
    same = np.where(np.all(means > 0, 1) | np.all(means < 0, 1), np.abs(means).min(1), 0.0)
    ref = np.abs(dy).mean() + 1.5
    return float(same.max() / ref)


def lens_darkness(band, P):
    """Brightness inside the eyes against the cheeks below them: low for dark lenses."""
    w = _width(P)
    g = cv2.cvtColor(band, cv2.COLOR_BGR2GRAY).astype(np.float32)
    m = np.zeros(g.shape, np.uint8)
    for idx in (range(10, 18), range(18, 26)):
        cv2.fillPoly(m, [np.round(P[list(idx)]).astype(np.int32)], 1)
    eye = g[m > 0].mean() if m.any() else 128.0
    cy = 0.25 * (P[12, 1] + P[16, 1] + P[20, 1] + P[24, 1])
    ys = int(cy + 0.8 * w), int(cy + 1.3 * w)
    vals = []
    for c in (0.5 * (P[10] + P[14]), 0.5 * (P[18] + P[22])):
        x0, x1 = int(c[0] - 0.3 * w), int(c[0] + 0.3 * w)
        patch = g[max(0, ys[0]):min(g.shape[0], ys[1]), max(0, x0):min(g.shape[1], x1)]
        if patch.size:
            vals.append(patch.mean())
    cheek = np.mean(vals) if vals else 128.0
    return float(eye / (cheek + 1.0))


def _coherent_edge(g, x0, x1, y0, y1):
    y0, y1 = max(1, y0), min(g.shape[0] - 1, y1)
    x0, x1 = max(0, x0), min(g.shape[1], x1)
    if x1 - x0 < 3 or y1 - y0 < 3:
        return 0.0
    dy = (g[y0 + 1:y1 + 1, x0:x1] - g[y0 - 1:y1 - 1, x0:x1]) * 0.5
    means = np.stack([t.mean(axis=1) for t in np.array_split(dy, 3, axis=1)], 1)
    same = np.where(np.all(means > 0, 1) | np.all(means < 0, 1), np.abs(means).min(1), 0.0)
    return float(same.max() / (np.abs(dy).mean() + 1.5))


def rim_score(band, P):
    """A horizontal edge under both eyes, across each eye's width: the lower rim of a frame."""
    w = _width(P)
    g = cv2.cvtColor(band, cv2.COLOR_BGR2GRAY).astype(np.float32)
    g = cv2.GaussianBlur(g, (0, 0), max(0.6, 0.03 * w))
    s = []
    for a, b, lo in ((14, 10, 16), (18, 22, 24)):
        x0, x1 = int(P[a, 0] + 0.1 * w), int(P[b, 0] - 0.1 * w)
        y0, y1 = int(P[lo, 1] + 0.15 * w), int(P[lo, 1] + 0.9 * w)
        s.append(_coherent_edge(g, x0, x1, y0, y1))
    return min(s)


def draw_glasses(band, P, rng):
    """Clear glasses drawn over the eyes: two rims, a bridge, the temples, a faint tint and reflection."""
    w = _width(P)
    s = 4
    h, wd = band.shape[:2]
    frame = np.zeros((h * s, wd * s), np.uint8)
    rx, ry = rng.uniform(0.72, 0.95) * w, rng.uniform(0.48, 0.7) * w
    th = max(1, int(round(rng.uniform(0.035, 0.12) * w * s)))
    dy = rng.uniform(-0.05, 0.15) * w
    round_lens = rng.random() < 0.5
    lens = np.zeros((h, wd), np.float32)
    centres = [0.5 * (P[10] + P[14]) + [0, dy], 0.5 * (P[18] + P[22]) + [0, dy]]
    for c in centres:
        C = (int(c[0] * s), int(c[1] * s))
        if round_lens:
            cv2.ellipse(frame, C, (int(rx * s), int(ry * s)), 0, 0, 360, 255, th, cv2.LINE_AA)
        else:
            x0, y0, x1, y1 = int((c[0] - rx) * s), int((c[1] - ry) * s), int((c[0] + rx) * s), int((c[1] + ry) * s)
            cv2.rectangle(frame, (x0, y0), (x1, y1), 255, th, cv2.LINE_AA)
        cv2.ellipse(lens, (int(c[0]), int(c[1])), (int(rx), int(ry)), 0, 0, 360, 1.0, -1)
    yb = int((min(centres[0][1], centres[1][1]) - ry * rng.uniform(0.1, 0.5)) * s)
    cv2.line(frame, (int((centres[0][0] + rx * 0.95) * s), yb), (int((centres[1][0] - rx * 0.95) * s), yb), 255,
             th, cv2.LINE_AA)
    for c, sign in ((centres[0], -1), (centres[1], 1)):
        y = int((c[1] - ry * 0.5) * s)
        cv2.line(frame, (int((c[0] + sign * rx) * s), y), (int((c[0] + sign * 2.2 * rx) * s), y), 255, th,
                 cv2.LINE_AA)
    a = cv2.resize(frame, (wd, h), interpolation=cv2.INTER_AREA).astype(np.float32)[..., None] / 255.0
    colour = np.array(rng.choice([[20, 20, 20], [30, 45, 70], [120, 120, 120], [60, 150, 200], [40, 30, 90]]),
                      np.float32) * rng.uniform(0.7, 1.2)
    out = band.astype(np.float32)
    tint = rng.uniform(0.85, 1.0)
    out = out * (1 - lens[..., None] * (1 - tint))
    if rng.random() < 0.5:
        yy, xx = np.mgrid[0:h, 0:wd].astype(np.float32)
        glare = np.exp(-(((xx - yy * rng.uniform(-1, 1)) % (w * 3) - w) ** 2) / (0.1 * w * w + 1))
        out = out + lens[..., None] * glare[..., None] * rng.uniform(10, 45)
    out = out * (1 - a) + colour * a
    return np.clip(out, 0, 255).astype(np.uint8)


def _median_box(g, x0, x1, y0, y1):
    x0, x1, y0, y1 = int(max(0, x0)), int(min(g.shape[1], x1)), int(max(0, y0)), int(min(g.shape[0], y1))
    patch = g[y0:y1, x0:x1]
    return float(np.median(patch)) if patch.size else np.nan


def lens_tint(band, P):
    """How dark and flat the eyes and their surroundings are against the cheeks: low for tinted lenses.

    The skin just above and just below each eye, and the brightest part of the eye itself (its white), each
    against the cheek under it; a tinted lens darkens all three, a dark eye or a shadowed lid only some."""
    w = _width(P)
    g = cv2.cvtColor(band, cv2.COLOR_BGR2GRAY).astype(np.float32)
    around, white = [], []
    for idx, (a, b) in ((range(10, 18), (10, 14)), (range(18, 26), (18, 22))):
        c = 0.5 * (P[a] + P[b])
        cheek = _median_box(g, c[0] - 0.3 * w, c[0] + 0.3 * w, c[1] + 0.95 * w, c[1] + 1.3 * w) + 1
        under = _median_box(g, c[0] - 0.3 * w, c[0] + 0.3 * w, c[1] + 0.25 * w, c[1] + 0.5 * w)
        upper = _median_box(g, c[0] - 0.3 * w, c[0] + 0.3 * w, c[1] - 0.35 * w, c[1] - 0.2 * w)
        around.append((under / cheek, upper / cheek))
        m = np.zeros(g.shape, np.uint8)
        cv2.fillPoly(m, [np.round(P[list(idx)]).astype(np.int32)], 1)
        if m.sum() >= 4:
            white.append(np.percentile(g[m > 0], 85) / cheek)
    around = np.nanmax(np.nanmean(np.array(around), 0)) if np.isfinite(around).any() else np.nan
    return float(around * np.mean(white)) if white and np.isfinite(around) else np.nan
