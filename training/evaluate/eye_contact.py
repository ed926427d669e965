"""Scores eye contact correction on labelled validation photos through the C API, and writes a contact sheet.

Each photo is scaled to fit a 1280x720 frame and handed to the library as the same frame 32 times, with face
detection and eye contact on, so that the library's own face analysis places the eyes, the correction fades in
and the motion filter settles (the networks run on one frame in four, as the face analysis schedules them).
Only photos with one labelled face are scored: the library corrects a single face, and on a photo of several it
may follow another than the one scored, which would count as left alone. The iris's movement is measured in the
pictures: the iris of the frame before is matched in the frame after, in eye widths, y down. Gaze offsets come
from the labels as the networks were trained (training/eye_contact).
  - faces looking aside or down: the share of the offset that the iris moves back (goal: half or more);
  - faces looking aside by 0.04 to 0.15 eye widths (before the labels' scaling): the share of their sideways
    offset that is gone, against the label's offset and against the unscaled one (goal: 0.4 or more);
  - a made shift of a centred iris: the share of it that is undone (goal 0.8);
  - eyes that look into the lens, closed eyes and dark lenses: how far the iris moves (goal: under 0.02).
Usage: eye_contact.py BUILD_DIR OUT_DIR [--limit N] [--refinery] [--frames N]
"""
import argparse
import collections
import ctypes
import json
import os
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "eye_contact"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from paths import data_dir  # noqa: E402
import bt601  # noqa: E402
import data  # noqa: E402
import train_classifier as tc  # noqa: E402
from geometry import face_label  # noqa: E402

W, H = 1280, 720
FRAMES = 32


class Library:
    def __init__(self, build, refinery=False):
        self.lib = ctypes.CDLL(os.path.join(build, "lib", "libzolt.so"))
        p = ctypes.c_void_p
        for name, res, args in (("media_create_device", p, []), ("zolt_create_context", p, [ctypes.c_int] * 2 + [p, ctypes.c_uint]),
                                ("zolt_toggle_face_detection", ctypes.c_int, [p, ctypes.c_int]),
                                ("zolt_toggle_ecc", ctypes.c_int, [p, ctypes.c_int]),
                                ("zolt_toggle_refinerynet", ctypes.c_int, [p, ctypes.c_int]),
                                ("media_create_memory_sample", p, [ctypes.c_int] * 3),
                                ("media_lock_sample", ctypes.c_int, [p, ctypes.POINTER(p), p, p]),
                                ("zolt_process_frame", ctypes.c_int, [ctypes.POINTER(p), p, p]),
                                ("zolt_get_weights", ctypes.c_float, [p]),
                                ("zolt_get_eye_gaze", ctypes.c_int, [p] + [ctypes.POINTER(ctypes.c_float)] * 2),
                                ("zolt_destroy_context", None, [p]), ("media_release", None, [p])):
            f = getattr(self.lib, name)
            f.restype, f.argtypes = res, args
        self.device = self.lib.media_create_device()
        self.context = ctypes.c_void_p(self.lib.zolt_create_context(W, H, self.device, 1))
        self.lib.zolt_toggle_face_detection(self.context, 1)
        self.lib.zolt_toggle_ecc(self.context, 1)
        self.lib.zolt_toggle_refinerynet(self.context, 1 if refinery else 0)
        self.sample = self.lib.media_create_memory_sample(W, H, W)
        data_ptr = ctypes.c_void_p()
        self.lib.media_lock_sample(self.sample, ctypes.byref(data_ptr), None, None)
        self.frame = (ctypes.c_uint8 * (W * H * 3 // 2)).from_address(data_ptr.value)

    def run(self, nv12):
        """The frame after FRAMES runs of the same picture, the library's last weight and its eye gaze."""
        for _ in range(FRAMES):
            ctypes.memmove(self.frame, nv12.ctypes.data, nv12.nbytes)
            self.lib.zolt_process_frame(ctypes.byref(self.context), self.sample, self.sample)
        gx, gy = ctypes.c_float(), ctypes.c_float()
        self.lib.zolt_get_eye_gaze(self.context, ctypes.byref(gx), ctypes.byref(gy))
        return np.frombuffer(self.frame, np.uint8).copy(), self.lib.zolt_get_weights(self.context), (gx.value, gy.value)

    def close(self):
        self.lib.media_release(self.sample)
        self.lib.zolt_destroy_context(self.context)
        self.lib.media_release(self.device)


def place(img, P):
    """The photo scaled to fit the frame, centred on grey, and its points."""
    s = min(W / img.shape[1], H / img.shape[0])
    w, h = int(img.shape[1] * s), int(img.shape[0] * s)
    x0, y0 = (W - w) // 2, (H - h) // 2
    frame = np.full((H, W, 3), 96, np.uint8)
    frame[y0:y0 + h, x0:x0 + w] = cv2.resize(img, (w, h), interpolation=cv2.INTER_AREA if s < 1 else cv2.INTER_CUBIC)
    return frame, P * s + np.array([x0, y0]), s


def eye_width(P):
    return 0.5 * (np.hypot(*(P[10] - P[14])) + np.hypot(*(P[18] - P[22])))


def iris_shift(before, after, P, radii):
    """The iris's movement from one frame to the other, in eye widths, both eyes averaged; the template is the
    inner part of the iris, matched at a quarter pixel."""
    w = eye_width(P)
    g0, g1 = (cv2.cvtColor(im, cv2.COLOR_BGR2GRAY).astype(np.float32) for im in (before, after))
    moves = []
    for k, idx in enumerate((76, 77)):
        c = P[idx]
        r = max(2.0, 0.8 * radii[k])
        reach = int(np.ceil(0.3 * w + r + 2))
        x0, y0 = int(c[0]) - reach, int(c[1]) - reach
        if x0 < 0 or y0 < 0 or x0 + 2 * reach >= W or y0 + 2 * reach >= H:
            return None
        up = 4
        a = cv2.resize(g0[y0:y0 + 2 * reach, x0:x0 + 2 * reach], None, fx=up, fy=up, interpolation=cv2.INTER_CUBIC)
        b = cv2.resize(g1[y0:y0 + 2 * reach, x0:x0 + 2 * reach], None, fx=up, fy=up, interpolation=cv2.INTER_CUBIC)
        cx, cy, rr = (c[0] - x0) * up, (c[1] - y0) * up, int(r * up / np.sqrt(2))
        t = a[int(cy) - rr:int(cy) + rr, int(cx) - rr:int(cx) + rr]
        if t.size == 0 or t.std() < 1:
            return None
        score = cv2.matchTemplate(b, t, cv2.TM_CCOEFF_NORMED)
        _, _, _, best = cv2.minMaxLoc(score)
        moves.append(((best[0] - (int(cx) - rr)) / up / w, (best[1] - (int(cy) - rr)) / up / w))
    return np.mean(moves, 0)


def eye_change(before, after, P):
    """The mean absolute change of luma, in levels, over boxes of 1.2 x 0.6 eye widths around the eyes."""
    w = eye_width(P)
    g0, g1 = (cv2.cvtColor(im, cv2.COLOR_BGR2GRAY).astype(np.float32) for im in (before, after))
    changes = []
    for a, b in ((10, 14), (18, 22)):
        c = 0.5 * (P[a] + P[b])
        x0, x1 = int(max(0, c[0] - 0.6 * w)), int(min(W, c[0] + 0.6 * w))
        y0, y1 = int(max(0, c[1] - 0.3 * w)), int(min(H, c[1] + 0.3 * w))
        if x1 > x0 and y1 > y0:
            changes.append(np.abs(g1[y0:y1, x0:x1] - g0[y0:y1, x0:x1]).mean())
    return float(np.mean(changes)) if changes else 0.0


def made_shift(img, P, s):
    """The irises moved by s eye widths: a smooth backward warp inside each eye opening."""
    w = eye_width(P)
    yy, xx = np.mgrid[0:img.shape[0], 0:img.shape[1]].astype(np.float32)
    mx, my = xx.copy(), yy.copy()
    for idx in (76, 77):
        c = P[idx]
        fall = np.exp(-(((xx - c[0]) / (0.45 * w)) ** 2 + ((yy - c[1]) / (0.3 * w)) ** 2) * 2.0)
        mx -= s[0] * w * fall
        my -= s[1] * w * fall
    return cv2.remap(img, mx, my, cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)


def crop(frame, P):
    w = eye_width(P)
    cx, cy = 0.5 * (P[14, 0] + P[22, 0]), 0.25 * (P[12, 1] + P[16, 1] + P[20, 1] + P[24, 1])
    x0, x1 = int(max(0, cx - 2.4 * w)), int(min(W, cx + 2.4 * w))
    y0, y1 = int(max(0, cy - 0.9 * w)), int(min(H, cy + 0.9 * w))
    return cv2.resize(frame[y0:y1, x0:x1], (384, 144), interpolation=cv2.INTER_CUBIC)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("out")
    ap.add_argument("--data", default=data_dir("validation"))
    ap.add_argument("--limit", type=int, default=0)
    ap.add_argument("--seed", type=int, default=5)
    ap.add_argument("--refinery", action="store_true", help="with the refinement network")
    ap.add_argument("--frames", type=int, default=32, help="frames that each picture is shown")
    a = ap.parse_args()
    global FRAMES
    FRAMES = a.frames
    os.makedirs(a.out, exist_ok=True)
    rng = np.random.default_rng(a.seed)
    lib = Library(a.build, a.refinery)
    results = {k: [] for k in ("aside", "lens", "closed", "dark_lenses", "tinted", "made_shift")}
    changes = {k: [] for k in results}
    sheet = {k: [] for k in results}
    gazes = []  # (offset, reported gaze, iris movement back) of the faces that look aside and the made shifts
    faces = []  # per case: kind, photo, figure, the library's weight
    sideways = []  # (label's offset across, unscaled offset across, movement back across) of the mild looks aside
    count = 0
    tinted = tc.tinted_list("validation")
    for name in data.VALID_SETS:
        faces_of = {}
        rows = list(data._rows(os.path.join(a.data, name, "faces.csv")))
        labelled = collections.Counter(file for file, _ in rows)
        for file, row in rows:
            # The faces of a photo are counted as the training cache keeps them, as the list of tinted lenses does.
            ordinal = faces_of.get(file, 0)
            if data.kept(row):
                faces_of[file] = ordinal + 1
            P0 = row[5:].reshape(78, 2)
            if np.isnan(P0).any() or abs(row[0]) > 30 or min(row[3], row[4]) <= 0:
                continue
            if labelled[file] > 1:
                continue  # the library corrects one face: another face of the photo may be the one it follows
            img = cv2.imread(os.path.join(a.data, name, file), cv2.IMREAD_COLOR)
            if img is None:
                continue
            frame, P, scale = place(img, P0)
            radii = (row[3] * scale, row[4] * scale)
            if eye_width(P) < 15:
                continue
            d, raw_dx, opening = face_label(P, row[0], row[1])
            cases = []
            if opening < 0.10:
                cases.append(("closed", frame, None))
            elif np.hypot(*d) > 0.06:
                cases.append(("aside", frame, d))
            elif np.hypot(*d) < 0.03:
                cases.append(("lens", frame, None))
            if opening > 0.18 and np.hypot(*d) < 0.035:
                s = np.array([rng.choice([-1, 1]) * rng.uniform(0.08, 0.2), rng.uniform(-0.05, 0.1)])
                cases.append(("made_shift", made_shift(frame, P, s), s))
            if opening > 0.16 and rng.random() < 0.25:
                cases.append(("dark_lenses", tc.sunglasses(frame, P, rng), None))
            if data.kept(row) and (name, file, ordinal) in tinted:
                cases = [("tinted", frame, None)]  # real tinted lenses: to be left alone
            for kind, before, offset in cases:
                out, weight, gaze = lib.run(bt601.to_nv12(before))
                after = bt601.to_bgr(out, W, H)
                Q = P.copy()
                if kind == "made_shift":
                    Q[76:78] += offset * eye_width(P)
                # The change that the library made, against the picture it was given (after its own NV12 round trip).
                given = bt601.to_bgr(bt601.to_nv12(before), W, H)
                changes[kind].append(eye_change(given, after, P))
                moved = iris_shift(given, after, Q, radii)
                if moved is None:
                    continue
                if kind in ("aside", "made_shift"):
                    value = float(-(moved @ offset) / (offset @ offset))
                    gazes.append((offset, gaze, -moved))
                    if kind == "aside" and 0.04 <= abs(raw_dx) / 1.5 <= 0.15:
                        sideways.append((offset[0], raw_dx / 1.5, -moved[0]))
                else:
                    value = float(np.hypot(*moved))
                results[kind].append(value)
                faces.append(dict(kind=kind, file=f"{name}/{file}", value=value, weight=float(weight),
                                  offset=None if offset is None else [float(v) for v in offset],
                                  moved=[float(v) for v in moved], change=changes[kind][-1]))
                if kind == "aside" and 0.04 <= abs(raw_dx) / 1.5 <= 0.15:
                    faces[-1]["sideways_share"] = float(-moved[0] / offset[0])
                if len(sheet[kind]) < 12:
                    row_img = np.concatenate([crop(before, Q), crop(after, Q)], 1)
                    label = f"{kind} {name}/{os.path.basename(file)} face weight {weight:.2f} "
                    label += f"undone {value:.2f}" if offset is not None else f"moved {value:.3f}"
                    cv2.putText(row_img, label, (4, 14), 0, 0.42, (0, 255, 0), 1)
                    sheet[kind].append(row_img)
            count += 1
            if a.limit and count >= a.limit:
                break
        if a.limit and count >= a.limit:
            break
    lib.close()
    f = {}
    for k, v in results.items():
        v = np.array(v)
        f[f"{k}_faces"] = int(len(v))
        if not len(v):
            continue
        f[f"{k}_median"] = float(np.median(v))
        f[f"{k}_left_alone"] = float(np.mean(np.array(changes[k]) < 0.5))  # eye boxes changed by under half a level
        if k == "aside":
            f["aside_half_or_more"] = float(np.mean(v >= 0.5))
            moved = v[np.abs(v) > 0.02]
            f["aside_corrected_faces"] = int(len(moved))
            if len(moved):
                f["aside_corrected_median"] = float(np.median(moved))
                f["aside_corrected_half_or_more"] = float(np.mean(moved >= 0.5))
            f["aside_wrong_way"] = float(np.mean(v < 0))
            f["aside_over_1.3"] = float(np.mean(v > 1.3))  # moved past the lens by more than 30%
        elif k == "made_shift":
            f["made_shift_undone_80"] = float(np.mean(v >= 0.8))
            f["made_shift_over_1.3"] = float(np.mean(v > 1.3))
        else:
            f[f"{k}_under_0.02"] = float(np.mean(v < 0.02))
    if sideways:
        label, unscaled, back = (np.array([v[k] for v in sideways]) for k in range(3))
        f["sideways_faces"] = int(len(label))
        f["sideways_median_share"] = float(np.median(back / label))
        f["sideways_mean_share"] = float(np.mean(back / label))
        f["sideways_share_of_sum"] = float(np.sum(back * np.sign(label)) / np.sum(np.abs(label)))
        f["sideways_median_share_unscaled"] = float(np.median(back / unscaled))
        f["sideways_left_alone"] = float(np.mean(np.abs(back / label) <= 0.02))
    if len(gazes) > 4:
        # The reported gaze against the offset and against the movement made, per axis.
        offsets, reported, made = (np.array([g[k] for g in gazes], np.float64) for k in range(3))
        for k, axis in enumerate("xy"):
            f[f"gaze_{axis}_correlation_offset"] = float(np.corrcoef(reported[:, k], offsets[:, k])[0, 1])
            f[f"gaze_{axis}_correlation_movement"] = float(np.corrcoef(reported[:, k], made[:, k])[0, 1])
    print(json.dumps(f, indent=1))
    with open(os.path.join(a.out, "eye_contact.json"), "w") as fh:
        json.dump({**f, "faces": faces}, fh, indent=1)
    rows = [r for k in ("aside", "made_shift", "lens", "closed", "dark_lenses", "tinted") for r in sheet[k][:12]]
    if rows:
        cv2.imwrite(os.path.join(a.out, "eye_contact_sheet.png"), np.concatenate(rows, 0))


if __name__ == "__main__":
    main()
