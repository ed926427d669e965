"""Eye geometry shared by the data, the losses and the previews: regions, labels and target flows.

Lengths of labels are in eye widths (the distance between the two eye corners), y down. Tiles are the
network's 64 x 32 eye images; the left eye's tile is mirrored so that both eyes look alike.
"""
import numpy as np

TILE_W, TILE_H = 64, 32
# Landmark indices of the 78-point layout, per eye: inner corner, upper lid (3), outer corner, lower lid (3).
EYES = {
    "left": dict(inner=10, top=12, outer=14, bottom=16, upper=[10, 11, 12, 13, 14], lower=[14, 15, 16, 17, 10], iris=76),
    "right": dict(inner=18, top=20, outer=22, bottom=24, upper=[18, 19, 20, 21, 22], lower=[22, 23, 24, 25, 18], iris=77),
}
OUTLINE = {"left": list(range(10, 18)), "right": list(range(18, 26))}


def _even_down(v):
    return v - int(np.fmod(v, 2))


def _even_up(v):
    return v + int(np.fmod(v, 2))


def eye_region(points, eye):
    """The eye region the face tracker hands to the crop: 2.2 x 1.1 eye widths around the tight eye box."""
    e = EYES[eye]
    if eye == "left":
        x, y = points[e["outer"], 0], points[e["top"], 1]
        w, h = points[e["inner"], 0] - x, points[e["bottom"], 1] - y
    else:
        x, y = points[e["inner"], 0], points[e["top"], 1]
        w, h = points[e["outer"], 0] - x, points[e["bottom"], 1] - y
    a = 0.55 * w
    ext = 2.0 * a
    cx, cy = x + w / 2.0, y + h / 2.0
    left, top = int(cx - ext), int(cy - a)
    width, height = int(2.0 * ext), int(ext)
    left, top = max(_even_down(left), 0), max(_even_down(top), 0)
    return left, top, max(_even_up(width), 2), max(_even_up(height), 2)


def tile_transform(region, mirror):
    """2x3 affine map from frame pixels to tile pixels (bilinear resample with half-pixel centres)."""
    x, y, w, h = region
    sx, sy = TILE_W / w, TILE_H / h
    m = np.array([[sx, 0.0, -x * sx], [0.0, sy, -y * sy]])
    if mirror:
        m = np.array([[-1.0, 0.0, TILE_W], [0.0, 1.0, 0.0]]) @ np.vstack([m, [0, 0, 1]])
    return m


def apply(m, pts):
    pts = np.asarray(pts, np.float64)
    return pts @ m[:, :2].T + m[:, 2]


def face_label(points, yaw, pitch):
    """Gaze offset d (eye widths, image x right, y down) from the lens, scaled, clipped and faded.

    Returns (dx, dy, raw dx before clipping, lid opening)."""
    offs, opening = [], []
    for eye in ("left", "right"):
        e = EYES[eye]
        inner, outer = points[e["inner"]], points[e["outer"]]
        w = np.hypot(*(inner - outer))
        mid = (inner + outer) / 2.0
        offs.append((points[e["iris"]] - mid) / w)
        opening.append((points[e["bottom"], 1] - points[e["top"], 1]) / w)
    d = np.mean(offs, axis=0)
    contact = np.array([-0.0036 * yaw, -0.066 + 0.0005 * (pitch + 7.0)])
    d = (d - contact) * np.array([1.5, 2.2])
    raw_dx = d[0]
    d = np.array([np.clip(d[0], -0.25, 0.25), np.clip(d[1], -0.08, 0.13)])
    op = float(np.mean(opening))
    fade = np.clip((op - 0.10) / 0.06, 0.0, 1.0)
    return d * fade, raw_dx, op


def _smooth(t):
    t = np.clip(t, 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


def _lid_curves(tile_pts, xs):
    """Upper and lower lid heights at the tile columns xs, from the eight outline points of one eye in tile space."""
    up = tile_pts[:5]
    lo = np.concatenate([tile_pts[[0]], tile_pts[5:], tile_pts[[4]]])

    def curve(p):
        order = np.argsort(p[:, 0])
        return np.interp(xs, p[order, 0], p[order, 1])

    return curve(up), curve(lo)


def eye_tile_points(points, eye, m):
    """Tile-space outline (inner, 3 upper, outer, 3 lower), corners, iris centre."""
    e = EYES[eye]
    idx = e["upper"] + e["lower"][1:4]
    pts = apply(m, points[idx])
    inner, outer = apply(m, points[[e["inner"], e["outer"]]])
    iris = apply(m, points[[e["iris"]]])[0]
    return pts, inner, outer, iris


def target_flow(d_tile, tile_pts, inner, outer, iris):
    """Backward flow (tile pixels) that moves the iris by -d: channels (dy, dx), and the weight map.

    d_tile is the offset in eye widths in tile orientation (x already negated for a mirrored tile)."""
    w = max(np.hypot(*(inner - outer)), 1e-3)
    xs = np.arange(TILE_W) + 0.5
    ys = np.arange(TILE_H) + 0.5
    yu, yl = _lid_curves(tile_pts, xs)
    xc = (inner[0] + outer[0]) / 2.0
    u = (xs - xc) / w  # eye widths from the eye's centre
    Y = ys[:, None]
    # Horizontal: flat over the iris, falling to 0 at +-0.55, and within 0.12 outside the lids.
    hx = 1.0 - _smooth((np.abs(u) - 0.22) / (0.55 - 0.22))
    above = (yu[None, :] - Y) / w
    below = (Y - yl[None, :]) / w
    vx = 1.0 - _smooth(np.maximum(above, below) / 0.12)
    fx = hx[None, :] * vx
    # Vertical: (1 - x^2/0.36), 1.1 at the upper lid, 1 at the iris, 0.3 at the lower lid, fading over 0.3.
    hy = np.clip(1.0 - u * u / 0.36, 0.0, None)
    iy = np.clip(iris[1], yu.min() + 0.5, yl.max() - 0.5)
    g = np.where(Y < yu[None, :], 1.1 * (1.0 - _smooth(above / 0.3)), 0.0)
    t_up = np.clip((Y - yu[None, :]) / np.maximum(iy - yu[None, :], 1e-3), 0, 1)
    t_lo = np.clip((Y - iy) / np.maximum(yl[None, :] - iy, 1e-3), 0, 1)
    mid = np.where(Y <= iy, 1.1 + (1.0 - 1.1) * t_up, 1.0 + (0.3 - 1.0) * t_lo)
    g = np.where((Y >= yu[None, :]) & (Y <= yl[None, :]), mid, g)
    g = np.where(Y > yl[None, :], 0.3 * (1.0 - _smooth(below / 0.3)), g)
    fy = hy[None, :] * g
    flow = np.stack([d_tile[1] * w * fy, d_tile[0] * w * fx]).astype(np.float32)
    near = np.clip(1.0 - np.maximum(np.maximum(above, below), np.abs(u)[None, :] - 0.5) / 0.15, 0, 1)
    weight = (1.0 + 3.0 * near).astype(np.float32)
    return flow, weight


def lid_mask(tile_pts, scale=4):
    """The lid opening as a soft 0..1 mask at tile size (supersampled polygon)."""
    import cv2

    big = np.zeros((TILE_H * scale, TILE_W * scale), np.uint8)
    poly = np.round(tile_pts * scale).astype(np.int32)
    cv2.fillPoly(big, [poly], 255)
    return cv2.resize(big, (TILE_W, TILE_H), interpolation=cv2.INTER_AREA).astype(np.float32) / 255.0
