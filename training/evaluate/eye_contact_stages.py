"""Where the motion of eye contact goes, stage by stage, on validation faces that look aside or down.

Each face is shown to the library as eye_contact.py does, with its debug log on and its network tiles and output
dumped (GK_DEBUG_DUMP), and its iris's movement is followed through the stages, as a share of the face's offset
(medians over the faces; "corrected" are those whose iris moved by over 0.02 of it):
  - trainer crop: the eye-flow network on the trainer's crop from the labels' points, jittered and plain;
  - library network: the network's output in the library, on its own crop from its own landmarks;
  - blended: after the motion filter's blend of the two eyes (the filter itself settles on a still picture);
  - weight: the correction strength that the gates and filters leave, and its parts from the log;
  - output: the movement measured in the output picture (after the motion limits, the mask and the stitch).
Faces whose library crop lies over 1.5 eye widths from the labels' are counted apart: the library follows
another face of the photo. Usage: eye_contact_stages.py BUILD_DIR OUT_DIR [--limit N]
"""
import argparse
import glob
import json
import os
import re
import shutil
import sys
import tempfile

DUMP = tempfile.mkdtemp(prefix="eye_contact_stages_")
os.environ["TMPDIR"] = DUMP  # the library's dumps go there
os.environ["GK_DEBUG_DUMP"] = ":ecc_(in|out)"

import cv2  # noqa: E402
import numpy as np  # noqa: E402
import torch  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "eye_contact"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from paths import data_dir  # noqa: E402
import bt601  # noqa: E402
import data  # noqa: E402
import eye_contact as ec  # noqa: E402
import nets  # noqa: E402
from evaluate import FLOW_BYTES  # noqa: E402
from geometry import TILE_H, TILE_W, eye_region, eye_tile_points, face_label, tile_transform  # noqa: E402

W, H = ec.W, ec.H
NUMBER = r"(-?[\d.]+|-?nan|-?inf)"
GATES = ("face", "ng", "magnitude", "open", "lens")


def unpack(raw, half, columns):
    """One frame of the library's packed tensor: items one below the other, four planes to a row of planes,
    rows `columns` floats wide, halves at their front."""
    rows = raw.reshape(-1, columns * 4)
    dtype, size = (np.float16, 2) if half else (np.float32, 4)
    a = np.frombuffer(rows[:, : 4 * TILE_W * size].tobytes(), dtype).astype(np.float32).reshape(-1, 4 * TILE_W)
    return np.stack([np.stack([a[n * TILE_H:(n + 1) * TILE_H, c * TILE_W:(c + 1) * TILE_W] for c in range(4)])
                     for n in range(2)])


def last_frame(name, half_or_float, blocks=1):
    """The last frame of a dumped surface, whose first block of rows holds the two tiles; for the tiles, the
    precision whose values lie in -1..1."""
    files = glob.glob(os.path.join(DUMP, name + "*"))
    if not files:
        return None
    raw = np.fromfile(files[0], np.uint8)
    size = 4 * 4 * TILE_W * 2 * TILE_H
    if len(raw) < size * blocks:
        return None
    frame = raw[len(raw) - size * blocks:][:size]
    if not half_or_float:
        return unpack(frame, False, 4 * TILE_W)
    ok = [t for t in (unpack(frame, h, 4 * TILE_W) for h in (True, False))
          if np.isfinite(t[:, :3]).all() and np.abs(t[:, :3]).max() <= 1.01]
    return max(ok, key=lambda t: float(t[:, :3].std())) if ok else None


def iris_share(out, ms, P, radii, d, blend=0.0):
    """The share of the offset d that the network's motion over the irises undoes, the eyes averaged; out is
    [tile][dy, dx, lid, -] in the tiles' sense (the left tile mirrored). blend is the other eye's share."""
    left = (-out[0, 1][:, ::-1], out[0, 0][:, ::-1])  # in the frame's sense
    right = (out[1, 1], out[1, 0])
    planes = [tuple((1 - blend) * a + blend * b for a, b in zip(left, right)),
              tuple(blend * a + (1 - blend) * b for a, b in zip(left, right))]
    width = ec.eye_width(P)
    moves = []
    for k, eye in enumerate(("left", "right")):
        m = ms[k]
        _, _, _, iris = eye_tile_points(P, eye, m)
        cx = TILE_W - iris[0] if eye == "left" else iris[0]
        yy, xx = np.mgrid[0:TILE_H, 0:TILE_W] + 0.5
        near = np.hypot(xx - np.clip(cx, 0.5, TILE_W - 0.5), yy - np.clip(iris[1], 0.5, TILE_H - 0.5))
        sel = near <= max(1.5, radii[k] * abs(m[0, 0]) * 0.8)
        dx, dy = planes[k]
        moves.append([dx[sel].mean() / abs(m[0, 0]) / width, dy[sel].mean() / m[1, 1] / width])
    return float(np.mean(moves, 0) @ d / (d @ d))


def trainer_crop(frame, Q):
    tiles, ms = [], []
    for eye in ("left", "right"):
        m = tile_transform(eye_region(Q, eye), mirror=(eye == "left"))
        tiles.append(cv2.warpAffine(frame, m, (TILE_W, TILE_H), flags=cv2.INTER_LINEAR,
                                    borderMode=cv2.BORDER_REPLICATE))
        ms.append(m)
    return torch.from_numpy(np.stack([data.to_input(t) for t in tiles])), ms


def crop_offset(rects, P):
    """How far the library's eye regions lie from the labels', in eye widths."""
    lib = np.array(rects, float).reshape(2, 4)
    own = np.array([eye_region(P, "left"), eye_region(P, "right")], float)
    centre = lambda r: r[:, :2] + r[:, 2:] / 2
    return float(np.hypot(*(centre(lib) - centre(own)).T).max() / ec.eye_width(P))


def trace(lib, flow, frame, P, radii, d, rng, logpath, fd):
    for f in glob.glob(os.path.join(DUMP, "ecc_*")):
        os.remove(f)
    os.ftruncate(fd, 0)
    os.lseek(fd, 0, 0)
    nv12 = bt601.to_nv12(frame)
    out, _, _ = lib.run(nv12)
    moved = ec.iris_shift(bt601.to_bgr(nv12, W, H), bt601.to_bgr(out, W, H), P, radii)
    log = open(logpath, errors="replace").read()
    rects = re.findall(r"ECC eye regions: left (-?\d+) (-?\d+) (-?\d+) (-?\d+), right (-?\d+) (-?\d+) (-?\d+) (-?\d+)", log)
    gates = re.findall("ECC face " + NUMBER + "".join(f" {g} " + NUMBER for g in GATES[1:]), log)
    final = re.findall(r"ECC final control weight: " + NUMBER, log)
    leave = re.findall(r"ECC classifier: " + NUMBER, log)
    opening = re.findall(r"Eye opening " + NUMBER + ", weight: " + NUMBER, log)
    # The network's input surface holds the classifier's warped eyes below the tiles.
    net, tiles = last_frame("ecc_out", False), last_frame("ecc_in", True, blocks=2)
    if moved is None or not rects or not gates or not final or net is None:
        return None
    rect = [int(v) for v in rects[-1]]
    ms = [tile_transform(tuple(rect[:4]), True), tile_transform(tuple(rect[4:]), False)]
    r = dict(output=float(-(moved @ d) / (d @ d)), offset=d.tolist(), crop_offset=crop_offset(rect, P),
             weight=float(final[-1]), gates=dict(zip(GATES, map(float, gates[-1]))),
             leave_alone=float(leave[-1]) if leave else None,
             eye_opening=[float(v) for v in opening[-1]] if opening else None,
             library_network=iris_share(net, ms, P, radii, d), blended=iris_share(net, ms, P, radii, d, 0.3))
    with torch.no_grad():
        if tiles is not None:
            # The same network in Python on the library's own tiles: the library's forward against the trainer's.
            r["network_on_library_tiles"] = iris_share(nets.ref_flow(flow, torch.from_numpy(tiles)).numpy(), ms,
                                                       P, radii, d)
        for tag, Q in (("trainer_crop", P), ("trainer_crop_jittered", data.jitter_points(P, rng, ec.eye_width(P)))):
            x, tm = trainer_crop(frame, Q)
            r[tag] = iris_share(nets.ref_flow(flow, x).numpy(), tm, P, radii, d)
    return r


def summary(rows):
    def median(key, group):
        v = [g[key] for g in group if g.get(key) is not None]
        return round(float(np.median(v)), 3) if v else None

    own = [r for r in rows if r["crop_offset"] <= 1.5]
    groups = {"all": own, "corrected": [r for r in own if abs(r["output"]) > 0.02],
              "left alone": [r for r in own if abs(r["output"]) <= 0.02]}
    f = {"faces": len(rows), "on another face of the photo": len(rows) - len(own)}
    keys = ("trainer_crop", "trainer_crop_jittered", "network_on_library_tiles", "library_network", "blended",
            "weight", "output")
    for name, group in groups.items():
        f[name] = {"faces": len(group), **{k: median(k, group) for k in keys}}
        if group:
            f[name]["gates under 0.5"] = {g: round(float(np.mean([r["gates"][g] < 0.5 for r in group])), 3)
                                          for g in GATES}
            f[name]["classifier leave alone over 0.5"] = round(float(np.mean(
                [(r["leave_alone"] or 0) > 0.5 for r in group])), 3)
            f[name]["eye-opening weight under 0.5"] = round(float(np.mean(
                [r["eye_opening"] is not None and r["eye_opening"][1] < 0.5 for r in group])), 3)
    gain = [r["output"] / max(r["weight"] * r["blended"], 1e-3) for r in groups["corrected"]]
    f["corrected: output over weight times blended"] = round(float(np.median(gain)), 3) if gain else None
    return f


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("out")
    ap.add_argument("--data", default=data_dir("validation"))
    ap.add_argument("--models", default=os.path.join(os.path.dirname(__file__), "..", "..", "models", "eye_contact"))
    ap.add_argument("--limit", type=int, default=0)
    ap.add_argument("--seed", type=int, default=5)
    a = ap.parse_args()
    torch.set_num_threads(1)
    os.makedirs(a.out, exist_ok=True)
    flow = np.fromfile(os.path.join(a.models, "ecc_weights.bin"), "<f4")[: FLOW_BYTES // 4]
    # The library logs to the standard streams: they go to a file that is read after each face.
    logpath = os.path.join(DUMP, "log.txt")
    fd = os.open(logpath, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
    report = os.fdopen(os.dup(1), "w")
    os.dup2(fd, 1)
    os.dup2(fd, 2)
    lib = ec.Library(a.build)
    lib.lib.zolt_set_verbose.argtypes = [ec.ctypes.c_void_p, ec.ctypes.c_int]
    lib.lib.zolt_set_verbose(lib.context, 1)
    rng = np.random.default_rng(a.seed)
    rows = []
    for name in data.VALID_SETS:
        for file, row in data._rows(os.path.join(a.data, name, "faces.csv")):
            P0 = row[5:].reshape(78, 2)
            if np.isnan(P0).any() or abs(row[0]) > 30 or min(row[3], row[4]) <= 0:
                continue
            img = cv2.imread(os.path.join(a.data, name, file), cv2.IMREAD_COLOR)
            if img is None:
                continue
            frame, P, scale = ec.place(img, P0)
            d, _, opening = face_label(P, row[0], row[1])
            if ec.eye_width(P) < 15 or opening < 0.10 or np.hypot(*d) <= 0.06:
                continue
            r = trace(lib, flow, frame, P, (row[3] * scale, row[4] * scale), d, rng, logpath, fd)
            if r is not None:
                rows.append(dict(set=name, file=file, **r))
            if a.limit and len(rows) >= a.limit:
                break
        if a.limit and len(rows) >= a.limit:
            break
    lib.close()
    shutil.rmtree(DUMP, ignore_errors=True)
    f = summary(rows)
    print(json.dumps(f, indent=1), file=report, flush=True)
    with open(os.path.join(a.out, "eye_contact_stages.json"), "w") as fh:
        json.dump({"summary": f, "faces": rows}, fh, indent=1)


if __name__ == "__main__":
    main()
