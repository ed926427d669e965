"""Training scenes for the person matte: people cut out and placed in rooms, seen through a webcam.

Every sample is drawn from its own seed, so a run can be resumed at any sample. The photos are decoded and
shrunk once into a cache file; the scenes are composed at the matte-processing resolution (160 x level by
90 x level) and scaled down with the same bilinear half-pixel sampling as the product's pre-processing.
"""
import csv
import glob
import os
import pickle
import sys

import cv2
import numpy as np

cv2.setNumThreads(1)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from paths import data_dir  # noqa: E402

DATA = data_dir()
NET_W, NET_H, NET_ROWS = 160, 90, 96  # the network's frame and its aligned surface

# Sets of people with masks: (set, folder of images, has real surroundings, drawing weight in composites).
PEOPLE_SETS = {
    "train": [
        ("fairface_wide", "img", True, 0.42),
        ("calls", "img", False, 0.25),
        ("uk_portraits", "img", True, 0.12),
        ("ai_portraits", "img", True, 0.16),
        ("london", None, True, 0.12),
    ],
    "validation": [("fairface_wide", "img", True, 1.0)],
}
# How scenes are framed: shares of people close and cut by the bottom edge and of people behind furniture
# (the rest small and further back), and shares of scenes with nobody and with two people. Training leans a
# little more on small people further back, whom the network misses most; the validation keeps its own mix.
TRAIN_FRAMING = {"edge": 0.45, "desk": 0.3, "nobody": 0.2, "two": 0.25}
VALIDATION_FRAMING = {"edge": 0.45, "desk": 0.35, "nobody": 0.25, "two": 0.25}
# People whose own surroundings may be kept (calls have replaced backgrounds: cut-outs only), when the mask
# covers every face the photo shows.
OWN_WEIGHTS = {"fairface_wide": 0.6, "ai_portraits": 0.25, "uk_portraits": 0.15}


def _read_faces(path):
    """Chin point and size of each face per file, largest first, from faces.csv."""
    faces = {}
    if not os.path.exists(path):
        return faces
    with open(path) as f:
        for r in csv.DictReader(f):
            xs = [float(r["x%d" % i]) for i in range(53, 70)]
            ys = [float(r["y%d" % i]) for i in range(53, 70)]
            size = max(xs) - min(xs)
            centre = (float(np.mean(xs)), float(np.mean(ys)))
            faces.setdefault(r["file"], []).append((float(r["x61"]), float(r["y61"]), size, centre))
    for v in faces.values():
        v.sort(key=lambda c: -c[2])
    return faces


def _shrink(img, mask, long_side):
    h, w = img.shape[:2]
    s = min(1.0, long_side / max(h, w))
    if s < 1.0:
        size = (max(1, round(w * s)), max(1, round(h * s)))
        img = cv2.resize(img, size, interpolation=cv2.INTER_AREA)
        mask = cv2.resize(mask, size, interpolation=cv2.INTER_AREA)
    return img, mask, s


def _load_people(split, long_side=320):
    people = []
    for name, folder, real_bg, _ in PEOPLE_SETS[split]:
        root = os.path.join(DATA, split, name)
        faces = _read_faces(os.path.join(root, "faces.csv"))
        for mpath in sorted(glob.glob(os.path.join(root, "masks", "*.png"))):
            base = os.path.splitext(os.path.basename(mpath))[0]
            if folder is None:  # london: folder and name joined by "_"
                sub, rest = base.rsplit("_", 2)[0], "_".join(base.rsplit("_", 2)[1:])
                rel = "%s/%s.jpg" % (sub, rest)
            else:
                rel = "%s/%s.jpg" % (folder, base)
            ipath = os.path.join(root, rel)
            img = cv2.imread(ipath)
            mask = cv2.imread(mpath, cv2.IMREAD_GRAYSCALE)
            if img is None or mask is None or img.shape[:2] != mask.shape[:2]:
                continue
            img, mask, s = _shrink(img, mask, long_side)
            found = faces.get(rel, [])
            chin = found[0] if found else None
            # Every face the labeller found lies inside the mask: no unlabelled bystander in the photo.
            sole = bool(found) and all(mask[min(mask.shape[0] - 1, int(cy * s)), min(mask.shape[1] - 1, int(cx * s))] > 127
                       for _, _, _, (cx, cy) in found)
            people.append({
                "set": name,
                "file": rel,
                "img": img,
                "mask": mask,
                "real_bg": real_bg,
                "sole": sole,
                "chin": None if chin is None else (chin[0] * s, chin[1] * s, chin[2] * s),
            })
    return people


def _load_rooms(split):
    rooms = []
    for path in sorted(glob.glob(os.path.join(DATA, split, "backgrounds", "img", "*.jpg"))):
        img = cv2.imread(path)
        if img is not None:
            rooms.append(img)
    if split == "train":  # equirectangular panoramas: keep the middle band, where the walls are
        for path in sorted(glob.glob(os.path.join(DATA, split, "indoor_panoramas", "*.jpg"))):
            img = cv2.imread(path)
            if img is not None:
                h = img.shape[0]
                rooms.append(img[h // 4:h * 3 // 4])
    return rooms


def load_cache(split, cache_dir):
    path = os.path.join(cache_dir, "cache_%s.pkl" % split)
    if os.path.exists(path):
        with open(path, "rb") as f:
            cache = pickle.load(f)
        if all("sole" in p for p in cache["people"]):
            return cache  # else written before the faces were checked against the masks: decode again
    cache = {"people": _load_people(split), "rooms": _load_rooms(split)}
    with open(path + ".tmp", "wb") as f:
        pickle.dump(cache, f, protocol=4)
    os.replace(path + ".tmp", path)
    return cache


def load_calls(split):
    """The stills of real calls as they are, with their masks."""
    out = []
    root = os.path.join(DATA, split, "calls")
    for mpath in sorted(glob.glob(os.path.join(root, "masks", "*.png"))):
        base = os.path.splitext(os.path.basename(mpath))[0]
        img = cv2.imread(os.path.join(root, "img", base + ".jpg"))
        mask = cv2.imread(mpath, cv2.IMREAD_GRAYSCALE)
        out.append((img, mask))
    return out


# ---------------------------------------------------------------------------------------------------------------
# Scene composition


def _crop_resize(img, w, h, rng, min_frac=0.45):
    """A random window of aspect w:h from img, scaled to w x h."""
    ih, iw = img.shape[:2]
    aspect = w / h
    max_cw = min(iw, ih * aspect)
    cw = max_cw * rng.uniform(min_frac, 1.0)
    ch = cw / aspect
    x0 = rng.uniform(0, iw - cw)
    y0 = rng.uniform(0, ih - ch)
    m = np.array([[w / cw, 0, -x0 * w / cw], [0, h / ch, -y0 * h / ch]], np.float32)
    return cv2.warpAffine(img, m, (w, h), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REFLECT101)


def _shape_alpha(w, h, rng):
    """An ellipse, a rectangle or a rounded rectangle filling a w x h box, softly edged."""
    a = np.zeros((h, w), np.float32)
    kind = rng.integers(3)
    if kind == 0:
        cv2.ellipse(a, (w // 2, h // 2), (max(1, w // 2), max(1, h // 2)), 0, 0, 360, 1.0, -1)
    elif kind == 1:
        a[:] = 1.0
    else:
        r = max(1, int(min(w, h) * rng.uniform(0.1, 0.4)))
        cv2.rectangle(a, (r, 0), (w - 1 - r, h - 1), 1.0, -1)
        cv2.rectangle(a, (0, r), (w - 1, h - 1), 1.0, -1)
        for cx in (r, w - 1 - r):
            cv2.circle(a, (cx, r), r, 1.0, -1)
    return cv2.GaussianBlur(a, (0, 0), 0.8)


def _paste(canvas, patch, alpha, x, y):
    """Blend patch (h x w x 3) with alpha into canvas at (x, y), clipped to the canvas."""
    H, W = canvas.shape[:2]
    h, w = alpha.shape
    x0, y0, x1, y1 = max(0, x), max(0, y), min(W, x + w), min(H, y + h)
    if x0 >= x1 or y0 >= y1:
        return
    a = alpha[y0 - y:y1 - y, x0 - x:x1 - x, None]
    region = canvas[y0:y1, x0:x1]
    region[:] = region * (1 - a) + patch[y0 - y:y1 - y, x0 - x:x1 - x] * a


def _add_clutter(canvas, rooms, rng, head_box):
    """Objects behind the head and shoulders: patches of other rooms, shelves, chair backs."""
    H, W = canvas.shape[:2]
    for _ in range(rng.integers(1, 6)):
        src = rooms[rng.integers(len(rooms))]
        w = int(W * rng.uniform(0.08, 0.45))
        h = int(H * rng.uniform(0.08, 0.5))
        patch = _crop_resize(src, w, h, rng, 0.15).astype(np.float32)
        if head_box is not None and rng.random() < 0.7:
            cx, cy = head_box
            x = int(cx + rng.normal(0, W * 0.15) - w / 2)
            y = int(cy + rng.normal(0, H * 0.15) - h / 2)
        else:
            x, y = int(rng.uniform(-w / 2, W - w / 2)), int(rng.uniform(-h / 2, H - h / 2))
        _paste(canvas, patch, _shape_alpha(w, h, rng), x, y)


def _chair_back(canvas, rng, cx, top, width):
    """A chair back behind a person: a tall rounded shape, dark or coloured, wider than the shoulders."""
    H, W = canvas.shape[:2]
    w = int(width * rng.uniform(0.7, 1.5))
    y = int(top)
    h = H - y + 4
    if w < 4 or h < 4:
        return
    if rng.random() < 0.6:
        colour = rng.uniform(10, 70, 3)
    else:
        colour = rng.uniform(30, 220, 3)
    patch = np.empty((h, w, 3), np.float32)
    patch[:] = colour
    shade = np.linspace(rng.uniform(0.7, 1.2), rng.uniform(0.7, 1.2), w, dtype=np.float32)
    patch *= shade[None, :, None]
    noise = np.empty((h, w), np.float32)
    cv2.setRNGSeed(int(rng.integers(1 << 30)))
    cv2.randn(noise, 0, 4)
    patch += noise[..., None]
    _paste(canvas, patch, _shape_alpha(w, h, rng), int(cx - w / 2), y)


def _vary_clothes(img, mask, split_row, rng):
    """Recolour what lies below split_row inside the mask (uint8 or 0..1 float): another shirt, jacket or
    jumper."""
    h = img.shape[0]
    img = np.clip(img, 0, 255).astype(np.uint8)
    hsv = cv2.cvtColor(img, cv2.COLOR_BGR2HSV).astype(np.float32)
    hsv[..., 0] = (hsv[..., 0] + rng.uniform(0, 180)) % 180
    hsv[..., 1] = np.clip(hsv[..., 1] * rng.uniform(0.3, 2.0) + rng.uniform(-20, 60), 0, 255)
    hsv[..., 2] = np.clip(hsv[..., 2] * rng.uniform(0.4, 1.4), 0, 255)
    new = cv2.cvtColor(hsv.astype(np.uint8), cv2.COLOR_HSV2BGR).astype(np.float32)
    ramp = np.clip((np.arange(h, dtype=np.float32) - split_row) / max(2.0, h * 0.04), 0, 1)
    a = mask.astype(np.float32)
    if mask.dtype == np.uint8:
        a /= 255.0
    a *= ramp[:, None]
    return img.astype(np.float32) * (1 - a[..., None]) + new * a[..., None]


def _torso_row(p, rng):
    if p["chin"] is not None:
        return p["chin"][1] + rng.uniform(0, 0.15) * p["chin"][2]
    ys = np.nonzero(p["mask"].max(axis=1) > 127)[0]
    if len(ys) == 0:
        return p["mask"].shape[0]
    return ys[0] + (ys[-1] - ys[0]) * rng.uniform(0.35, 0.55)


def _window(room, aspect, rng, min_frac=0.45, low=None):
    """A window of a room photo, (x0, y0, width, height, mirrored) as shares of the photo: half of the time from
    its lower part, where the floor, tables, sofas and cupboards are."""
    ih, iw = room.shape[:2]
    cw = min(iw, ih * aspect) * rng.uniform(min_frac, 1.0)
    ch = cw / aspect
    if low is None:
        low = rng.random() < 0.5
    x0 = rng.uniform(0, iw - cw)
    y0 = (ih - ch) * (rng.uniform(0.6, 1.0) if low else rng.uniform(0, 1))
    return (x0 / iw, y0 / ih, cw / iw, ch / ih, bool(rng.random() < 0.5))


def render_window(room, win, w, h):
    ih, iw = room.shape[:2]
    x0, y0, cw, ch, flip = win[0] * iw, win[1] * ih, win[2] * iw, win[3] * ih, win[4]
    sx, sy = w / cw, h / ch
    if flip:
        m = np.array([[-sx, 0, (x0 + cw) * sx], [0, sy, -y0 * sy]], np.float32)
    else:
        m = np.array([[sx, 0, -x0 * sx], [0, sy, -y0 * sy]], np.float32)
    return cv2.warpAffine(room, m, (w, h), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REFLECT101)


def _paste_over(canvas, target, patch, alpha, x, y):
    """Blend patch over canvas, in front of the people: the target loses what it covers."""
    _paste(canvas, patch, alpha, x, y)
    H, W = target.shape
    h, w = alpha.shape
    x0, y0, x1, y1 = max(0, x), max(0, y), min(W, x + w), min(H, y + h)
    if x0 < x1 and y0 < y1:
        target[y0:y1, x0:x1] *= 1 - alpha[y0 - y:y1 - y, x0 - x:x1 - x]


def _surface(w, h, rng):
    """A plain desk or table top: one colour, shaded towards the camera, with grain."""
    patch = np.empty((h, w, 3), np.float32)
    patch[:] = rng.uniform(20, 230) * rng.uniform(0.75, 1.25, 3)  # greys, whites, woods
    patch *= np.linspace(rng.uniform(0.6, 1.0), rng.uniform(0.9, 1.3), h, dtype=np.float32)[:, None, None]
    noise = np.empty((h, w), np.float32)
    cv2.setRNGSeed(int(rng.integers(1 << 30)))
    cv2.randn(noise, 0, rng.uniform(1, 8))
    return patch + noise[..., None]


def _foreground(canvas, target, rooms, rng, top, x0=0, x1=None):
    """Room content in front of the people from row `top` to the bottom edge: a strip of the lower part of a
    room photo (table, desk, sofa, floor) or a plain desk top, its upper edge straight, tilted or curved."""
    H, W = canvas.shape[:2]
    x1 = W if x1 is None else x1
    x0, x1, top = max(0, int(x0)), min(W, int(x1)), max(0, int(top))
    w, h = x1 - x0, H - top
    if w < 4 or h < 2:
        return
    extra = int(h * 0.3) + 4  # room for the edge to wander upwards
    ph = h + extra
    if rng.random() < 0.25:
        patch = _surface(w, ph, rng)
    else:
        room = rooms[rng.integers(len(rooms))]
        patch = render_window(room, _window(room, w / ph, rng, 0.2, low=True), w, ph).astype(np.float32)
    xs = np.arange(w, dtype=np.float32)
    edge = extra + rng.uniform(-0.15, 0.15) * (xs - w / 2) * (rng.random() < 0.5)
    if rng.random() < 0.35:  # a sofa back or cushions
        period = rng.uniform(0.2, 1.0) * w
        edge = edge + rng.uniform(0, 0.25) * h * np.sin(xs / period * 2 * np.pi + rng.uniform(0, 6.3))
    edge = np.clip(edge, 0, extra)  # never below `top`: what it is to hide stays hidden
    alpha = (np.arange(ph, dtype=np.float32)[:, None] >= edge[None, :]).astype(np.float32)
    alpha = cv2.GaussianBlur(alpha, (0, 0), rng.uniform(0.5, 1.2))
    _paste_over(canvas, target, patch, alpha, x0, top - extra)


def _side_object(canvas, target, rooms, rng, front):
    """A cupboard, shelf, door frame or plant at the left or right of the frame: a tall piece of a room photo;
    in front of the people or behind them."""
    H, W = canvas.shape[:2]
    w = int(W * rng.uniform(0.08, 0.35))
    h = int(H * rng.uniform(0.45, 1.1))
    x = -int(rng.uniform(0, 0.3) * w) if rng.random() < 0.5 else W - w + int(rng.uniform(0, 0.3) * w)
    y = H - h + int(rng.uniform(0, 0.1) * h)
    room = rooms[rng.integers(len(rooms))]
    patch = render_window(room, _window(room, w / h, rng, 0.15), w, h).astype(np.float32)
    alpha = _shape_alpha(w, h, rng) if rng.random() < 0.4 else np.ones((h, w), np.float32)
    if front:
        _paste_over(canvas, target, patch, alpha, x, y)
    else:
        _paste(canvas, patch, alpha, x, y)


def _place_person(canvas, target, p, rng, W, H, slot, rooms, extras, augment, framing):
    """Scale, roll and place one cut-out person as a camera sees them: close and cut by the frame's bottom
    edge, behind a desk or sofa with room below them, or small and further back; composite it over canvas
    and the target."""
    img = p["img"]
    mask = p["cut"]
    if p["box"] is None:
        return None
    bx0, bx1, by0, by1 = p["box"]
    bh = by1 - by0 + 1
    touches_bottom = by1 >= mask.shape[0] - 3
    r = rng.random()
    mode = "edge" if r < framing["edge"] else ("desk" if r < framing["edge"] + framing["desk"] else "far")
    if not touches_bottom:
        mode = "free"
    elif augment and by0 <= 2 and bx0 <= 2 and bx1 >= mask.shape[1] - 3:
        mode = "edge"  # a close-up that fills its photo: only as close as it was taken
    if mode == "edge":  # the photo cuts the body off: continue it below, so no straight edge shows
        pad = mask.shape[0] // 2
        img = cv2.copyMakeBorder(img, 0, pad, 0, 0, cv2.BORDER_REPLICATE)
        mask = cv2.copyMakeBorder(mask, 0, pad, 0, 0, cv2.BORDER_REPLICATE)
        frac = rng.uniform(0.45, 1.15 if augment else 1.05)
        bottom = H + rng.uniform(0, 0.3) * H * frac
    elif mode == "desk":
        frac = rng.uniform(0.3, 0.85)
        bottom = rng.uniform(0.6, 1.02) * H
    elif mode == "far":
        frac = rng.uniform(0.22, 0.45)
        bottom = rng.uniform(0.5, 0.95) * H
    else:
        frac = rng.uniform(0.3, 1.0)
        bottom = rng.uniform(0.6, 1.1) * H
    s = frac * H / bh
    # Now and then wide shoulders, as a close camera sees them.
    sx = s * (rng.uniform(1.0, 1.3) if augment and mode == "edge" and rng.random() < 0.3 else rng.uniform(0.92, 1.1))
    flip = rng.random() < 0.5
    angle = rng.uniform(-12, 12) if rng.random() < 0.5 else 0.0
    half = (bx1 - bx0) * sx / 2 / W  # half the person's width, as a share of the frame's
    if slot is None:
        lo, hi = 0.5 - max(0.0, 0.45 - half), 0.5 + max(0.0, 0.45 - half)
        cx = W * rng.uniform(min(lo, 0.25), max(hi, 0.75))
    else:
        cx = W * (rng.uniform(0.1, 0.42) if slot == 0 else rng.uniform(0.58, 0.9))
    mx = (bx0 + bx1) / 2
    # Affine: source -> frame. Flip about mx, scale (sx, s), rotate about the box centre.
    a = np.deg2rad(angle)
    ca, sa = np.cos(a), np.sin(a)
    fx = -sx if flip else sx
    m = np.array([[fx * ca, -s * sa, 0], [fx * sa, s * ca, 0]], np.float32)
    # Put the source point (mx, by1) at (cx, bottom).
    m[:, 2] = np.array([cx, bottom], np.float32) - m[:, :2] @ np.array([mx, by1], np.float32)
    top_y = bottom - bh * s
    if extras:
        head = (cx, top_y + 0.2 * bh * s)
        if rng.random() < 0.6:
            _add_clutter(canvas, rooms, rng, head)
        if rng.random() < 0.35:
            width = (bx1 - bx0) * sx
            _chair_back(canvas, rng, cx + rng.normal(0, 0.05 * W), top_y + bh * s * rng.uniform(-0.05, 0.45), width)
    pw = cv2.warpAffine(img, m, (W, H), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)
    aw = cv2.warpAffine(mask, m, (W, H), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT,
                        borderValue=0).astype(np.float32) * (1 / 255.0)
    if augment and rng.random() < 0.5:
        split = float(m[1, 0] * mx + m[1, 1] * _torso_row(p, rng) + m[1, 2])
        pw = _vary_clothes(pw, aw, split, rng)
    pw = pw.astype(np.float32)
    if augment and rng.random() < 0.2:  # in shadow or against the light, darker than the room
        pw *= rng.uniform(0.3, 0.8)
    a3 = aw[..., None]
    canvas[:] = canvas * (1 - a3) + pw * a3
    target[:] = aw + (1 - aw) * target
    if mode in ("desk", "far"):  # the photo's lower edge hidden behind furniture
        cover = bottom - bh * s * rng.uniform(0.03, 0.15) - abs(np.sin(a)) * (bx1 - bx0) * sx / 2
        if rng.random() < 0.5:
            _foreground(canvas, target, rooms, rng, cover)
        else:
            width = (bx1 - bx0) * sx * rng.uniform(1.2, 2.5) + H * 0.1
            shift = rng.uniform(-0.2, 0.2) * width
            _foreground(canvas, target, rooms, rng, cover, cx + shift - width / 2, cx + shift + width / 2)
    return aw


def _webcam(img, rng):
    """Camera and room light: dim and coloured light, blur, noise, compression, chroma subsampling."""
    x = img
    if rng.random() < 0.5:  # dim light, darker shadows
        x = x * rng.uniform(0.25, 0.85)
    if rng.random() < 0.3:
        g = rng.uniform(0.7, 1.5)
        x = 255.0 * np.power(np.clip(x / 255.0, 0, 1), g)
    if rng.random() < 0.5:  # coloured light
        x = x * rng.uniform(0.75, 1.25, 3).astype(np.float32)
    if rng.random() < 0.3:  # light from one side
        H, W = x.shape[:2]
        ramp = np.linspace(rng.uniform(0.5, 1.2), rng.uniform(0.5, 1.2), W, dtype=np.float32)
        x = x * ramp[None, :, None]
    if rng.random() < 0.3:  # contrast
        c = rng.uniform(0.6, 1.3)
        x = (x - x.mean()) * c + x.mean()
    x = np.clip(x, 0, 255)
    if rng.random() < 0.35:
        x = cv2.GaussianBlur(x, (0, 0), rng.uniform(0.4, 1.4))
    if rng.random() < 0.6:
        sigma = rng.uniform(1, 10)
        n1 = np.empty(x.shape[:2], np.float32)
        n3 = np.empty(x.shape, np.float32)
        cv2.setRNGSeed(int(rng.integers(1 << 30)))
        cv2.randn(n1, 0, sigma * rng.uniform(0.5, 1.0))
        cv2.randn(n3, 0, sigma * 0.5)
        x = x + n1[..., None] + n3
    x = np.clip(x, 0, 255).astype(np.uint8)
    if rng.random() < 0.4:  # NV12: chroma at half resolution
        yuv = cv2.cvtColor(x, cv2.COLOR_BGR2YCrCb)
        H, W = x.shape[:2]
        c = cv2.resize(yuv[..., 1:], (W // 2, H // 2), interpolation=cv2.INTER_AREA)
        yuv[..., 1:] = cv2.resize(c, (W, H), interpolation=cv2.INTER_LINEAR)
        x = cv2.cvtColor(yuv, cv2.COLOR_YCrCb2BGR)
    if rng.random() < 0.3:
        ok, enc = cv2.imencode(".jpg", x, [cv2.IMWRITE_JPEG_QUALITY, int(rng.uniform(30, 90))])
        x = cv2.imdecode(enc, cv2.IMREAD_COLOR)
    return x


def _own_surroundings(p, W, H, rng):
    """The person's own photo, cropped to the frame."""
    img = p["img"]
    mask = p["mask"].astype(np.float32) / 255.0
    if rng.random() < 0.4:
        img = _vary_clothes(img, p["mask"], _torso_row(p, rng), rng).astype(np.uint8)
    ih, iw = img.shape[:2]
    aspect = W / H
    cw = min(iw, ih * aspect) * rng.uniform(0.8, 1.0)
    if rng.random() < 0.15:
        cw = cw * rng.uniform(1.0, 1.25)  # zoomed out: the border is reflected
    ch = cw / aspect
    x0 = rng.uniform(min(0, iw - cw), max(0, iw - cw))
    y0 = rng.uniform(min(0, ih - ch), max(0, ih - ch) + 1e-3)
    sx = W / cw * (rng.uniform(1.0, 1.1) if rng.random() < 0.3 else 1.0)
    sy = H / ch
    flip = rng.random() < 0.5
    a = np.deg2rad(rng.uniform(-10, 10) if rng.random() < 0.5 else 0.0)
    ca, sa = np.cos(a), np.sin(a)
    fx = -sx if flip else sx
    m = np.array([[fx * ca, -sy * sa, 0], [fx * sa, sy * ca, 0]], np.float32)
    src_c = np.array([x0 + cw / 2, y0 + ch / 2], np.float32)
    m[:, 2] = np.array([W / 2, H / 2], np.float32) - m[:, :2] @ src_c
    out = cv2.warpAffine(img, m, (W, H), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REFLECT101)
    tgt = cv2.warpAffine(mask, m, (W, H), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REFLECT101)
    return out.astype(np.float32), tgt


def cut_out(mask):
    """The mask without the parts of other people that the photo's left, right or top border cuts off: a
    separate region touching one of those borders, other than the largest. Pasted into a room, half a head or
    a hand cut straight by the border is nothing a camera sees; regions within the photo are kept."""
    h, w = mask.shape
    count, labels, stats, _ = cv2.connectedComponentsWithStats((mask > 24).astype(np.uint8), connectivity=8)
    if count <= 2:
        return mask
    main = 1 + int(np.argmax(stats[1:, cv2.CC_STAT_AREA]))
    drop = np.zeros(count, bool)
    for i in range(1, count):
        x, y, cw, _, _ = stats[i]
        drop[i] = i != main and (x <= 1 or y <= 1 or x + cw >= w - 1)
    if not drop.any():
        return mask
    # The dropped regions with their soft edges: grown by three pixels, but never into what is kept.
    gone = cv2.dilate(drop[labels].astype(np.uint8), np.ones((7, 7), np.uint8)) > 0
    kept = (labels > 0) & ~drop[labels]
    out = mask.copy()
    out[gone & ~kept] = 0
    return out


def _pick(pools, weights, rng):
    names = list(weights)
    w = np.array([weights[n] for n in names], np.float64)
    pool = pools[names[rng.choice(len(names), p=w / w.sum())]]
    return pool[rng.integers(len(pool))]


def index_people(cache, split):
    by_set = {}
    for p in cache["people"]:
        by_set.setdefault(p["set"], []).append(p)
    cache["by_set"] = by_set
    cache["own"] = {n: [p for p in pool if p.get("sole")] for n, pool in by_set.items()}
    for p in cache["people"]:
        p["cut"] = cut_out(p["mask"])
        ys, xs = np.nonzero(p["cut"] > 127)
        p["box"] = None if len(ys) < 20 else (xs.min(), xs.max(), ys.min(), ys.max())
    cache["weights"] = {n: w for n, _, _, w in PEOPLE_SETS[split] if n in by_set}
    cache["own_weights"] = {n: w for n, w in OWN_WEIGHTS.items() if cache["own"].get(n)}
    cache.setdefault("hard", [])
    return cache


def compose(cache, rng, W=320, H=180, own_frac=0.15, augment=True, framing=TRAIN_FRAMING):
    """One scene at W x H: (B, G, R uint8 image, person matte in 0..1). A room, often with furniture at its
    bottom and sides; none, one or two people in it, at the places and sizes a camera sees them; now and then
    a photo with its own surroundings. Without `augment` no camera effects, clothes or clutter are added."""
    stretch = augment and rng.random() < 0.25  # a 4:3 camera stretched to 16:9
    cw = int(round(H * 4 / 3)) if stretch else W
    if rng.random() < own_frac and cache["own_weights"]:
        p = _pick(cache["own"], cache["own_weights"], rng)
        canvas, target = _own_surroundings(p, cw, H, rng)
    else:
        rooms = cache["rooms"]
        if augment and cache["hard"] and rng.random() < 0.3:  # a view of a room that was called person
            index, win = cache["hard"][rng.integers(len(cache["hard"]))]
            canvas = render_window(rooms[index], win, cw, H).astype(np.float32)
        else:
            room = rooms[rng.integers(len(rooms))]
            canvas = render_window(room, _window(room, cw / H, rng), cw, H).astype(np.float32)
        if augment and rng.random() < 0.3:
            canvas = cv2.GaussianBlur(canvas, (0, 0), rng.uniform(0.5, 2.5))  # rooms out of focus
        target = np.zeros((H, cw), np.float32)
        r = rng.random()
        count = 0 if r < framing["nobody"] else (1 if r < 1 - framing["two"] else 2)
        if rng.random() < 0.4:
            _side_object(canvas, target, rooms, rng, False)
        if count == 0:
            if augment and rng.random() < 0.5:
                _add_clutter(canvas, rooms, rng, None)
            if rng.random() < 0.4:
                _foreground(canvas, target, rooms, rng, H * rng.uniform(0.55, 0.95))
        slots = [None] if count == 1 else [0, 1]
        if count == 2 and rng.random() < 0.5:
            slots = [1, 0]
        for i in range(count):
            p = _pick(cache["by_set"], cache["weights"], rng)
            _place_person(canvas, target, p, rng, cw, H, slots[i], rooms, augment and i == 0, augment, framing)
        if count and rng.random() < 0.15:
            _side_object(canvas, target, rooms, rng, True)
    if augment and rng.random() < 0.4:  # roll, scale and shift of the whole camera
        a = rng.uniform(-8, 8)
        s = rng.uniform(0.9, 1.15)
        m = cv2.getRotationMatrix2D((cw / 2, H / 2), a, s)
        m[:, 2] += rng.uniform(-0.05, 0.05, 2) * np.array([cw, H])
        canvas = cv2.warpAffine(canvas, m, (cw, H), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REFLECT101)
        target = cv2.warpAffine(target, m, (cw, H), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REFLECT101)
    img = _webcam(canvas, rng) if augment else np.clip(canvas, 0, 255).astype(np.uint8)
    if stretch:
        img = cv2.resize(img, (W, H), interpolation=cv2.INTER_LINEAR)
        target = cv2.resize(target, (W, H), interpolation=cv2.INTER_LINEAR)
    return img, np.clip(target, 0, 1)


# ---------------------------------------------------------------------------------------------------------------
# Network input


def to_network(img_mid):
    """The product's network image: bilinear half-pixel downscale to 160 x 90, B, G, R in 0..1."""
    if img_mid.shape[:2] != (NET_H, NET_W):
        img_mid = cv2.resize(img_mid, (NET_W, NET_H), interpolation=cv2.INTER_LINEAR)
    return img_mid.astype(np.float32) / 255.0


def low_target(mask_mid):
    return cv2.resize(mask_mid, (NET_W, NET_H), interpolation=cv2.INTER_AREA)


def damaged_matte(target, rng, other=None):
    """A previous matte near the true one: shifted, scaled, eroded or grown, blurred, with blobs and holes,
    sometimes wholly wrong (another scene's), sometimes rounded to 0 and 1 as the product can do."""
    H, W = target.shape
    if other is not None and rng.random() < 0.15:
        m = other.copy()
    else:
        m = target.copy()
    if rng.random() < 0.8:
        a = rng.uniform(-6, 6)
        s = rng.uniform(0.9, 1.1)
        t = cv2.getRotationMatrix2D((W / 2 + rng.uniform(-20, 20), H / 2 + rng.uniform(-10, 10)), a, s)
        t[:, 2] += rng.normal(0, 4, 2)
        m = cv2.warpAffine(m, t, (W, H), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)
    if rng.random() < 0.5:
        k = int(rng.integers(1, 4)) * 2 + 1
        kernel = cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (k, k))
        m = cv2.erode(m, kernel) if rng.random() < 0.5 else cv2.dilate(m, kernel)
    for _ in range(rng.integers(0, 4) if rng.random() < 0.4 else 0):  # false blobs and holes
        c = (int(rng.uniform(0, W)), int(rng.uniform(0, H)))
        ax = (int(rng.uniform(3, 30)), int(rng.uniform(3, 25)))
        cv2.ellipse(m, c, ax, rng.uniform(0, 180), 0, 360, float(rng.random() < 0.5), -1)
    if rng.random() < 0.5:
        m = cv2.GaussianBlur(m, (0, 0), rng.uniform(0.5, 3))
    if rng.random() < 0.3:
        m = m * rng.uniform(0.6, 1.0)
    if rng.random() < 0.2:
        m = np.round(m)
    return np.clip(m, 0, 1).astype(np.float32)


def network_input(img_low, prev):
    """The 4 x 96 x 160 tensor the product hands the network: colour, then the previous matte. The library
    fills the six rows below the frame by repeating its last row (its flattening writes whole blocks of
    rows), and so does this. The run of the committed checkpoint saw zeros there."""
    x = np.empty((4, NET_ROWS, NET_W), np.float32)
    x[:3, :NET_H] = img_low.transpose(2, 0, 1)
    x[3, :NET_H] = prev
    x[:, NET_H:] = x[:, NET_H - 1:NET_H]
    return x
