"""Scores eye contact correction on the validation clips through the C API: blinks, steadiness, the patch's edge,
the fade and the reported gaze, with power saving on and off and in half and single precision.

Every frame of a clip, scaled to a 1280x720 frame as the clip scorers do, goes through the library with face
detection and eye contact on. The eyes come from the library's own landmarks. Per frame, per eye, the correction
is the backward displacement from the output to the input frame (dense optical flow) over the eye opening, in eye
widths; the change is the mean absolute change of luma over the eye's box (1.2 x 0.6 eye widths).
  - blinks: frames whose eyes are less than half as open as usual; the change there, and whether the eye
    closes in the output as in the input (the dark of the opening, output against input);
  - jitter: the frame-to-frame change of the correction, on frames whose eye points move under 0.02 eye widths;
  - patch: the change just outside the eye region (a ring of 0.1 eye widths) and beyond it;
  - fade: frames until the correction reaches 90% of its level, and its largest step between two frames as a
    share of that level;
  - gaze: the correlation of zolt_get_eye_gaze with the correction, per axis.
Usage: eye_contact_clips.py BUILD_DIR OUT_DIR [--clips NAME ...] [--frames N]
"""
import argparse
import ctypes
import glob
import json
import os
import subprocess
import sys

import cv2
import numpy as np

import clips
import eye_contact as ec

W, H = clips.W, clips.H
# The library's 40 points: inner corner, top, outer corner, bottom of the left eye, then of the right one.
EYES = ((8, 9, 10, 11), (12, 13, 14, 15))
CONFIGS = {"half_saving": dict(EccFp16="1", PowerSave="1"), "half": dict(EccFp16="1", PowerSave="0"),
           "single_saving": dict(EccFp16="0", PowerSave="1"), "single": dict(EccFp16="0", PowerSave="0")}


class Face(ctypes.Structure):
    _fields_ = [("box", ctypes.c_int32 * 4), ("landmarks", ctypes.c_float * 80), ("valid", ctypes.c_uint8),
                ("reserved", ctypes.c_uint8 * 3)]


def i420_to_nv12(i420):
    i420 = i420.reshape(-1)
    y, u, v = i420[:W * H], i420[W * H:W * H * 5 // 4], i420[W * H * 5 // 4:]
    return np.concatenate([y, np.stack([u, v], -1).reshape(-1)])


def run_clip(build, path, frames):
    """Input and output luma, the 40 points and the gaze of every frame."""
    lib = ec.Library(build)
    for name, res, args in (("zolt_get_face_number", ctypes.c_int, [ctypes.c_void_p]),
                            ("zolt_get_face_result", ctypes.c_int, [ctypes.c_void_p, ctypes.c_void_p]),
                            ("zolt_get_eye_gaze", ctypes.c_int,
                             [ctypes.c_void_p, ctypes.POINTER(ctypes.c_float), ctypes.POINTER(ctypes.c_float)])):
        f = getattr(lib.lib, name)
        f.restype, f.argtypes = res, args
    # The context's waitMs (after plugin, width, height and device): the first frame waits for the effects to be
    # built, so that every frame of the clip is processed.
    wait = ctypes.c_int32.from_address(lib.context.value + 24)
    rows = []
    for k, i420 in enumerate(clips.frames_of(path)):
        if frames and k >= frames:
            break
        nv12 = i420_to_nv12(i420)
        ctypes.memmove(lib.frame, nv12.ctypes.data, nv12.nbytes)
        wait.value = 600000 if k == 0 else 0
        lib.lib.zolt_process_frame(ctypes.byref(lib.context), lib.sample, lib.sample)
        out = np.frombuffer(lib.frame, np.uint8)
        faces = (Face * 8)()
        n = lib.lib.zolt_get_face_number(lib.context)
        lib.lib.zolt_get_face_result(lib.context, faces)
        gx, gy = ctypes.c_float(), ctypes.c_float()
        lib.lib.zolt_get_eye_gaze(lib.context, ctypes.byref(gx), ctypes.byref(gy))
        points = np.array(faces[0].landmarks, np.float32).reshape(40, 2) if n > 0 and faces[0].valid else None
        rows.append(dict(before=nv12, after=out[:W * H * 3 // 2].copy(), points=points, gaze=(gx.value, gy.value),
                         weight=lib.lib.zolt_get_weights(lib.context)))
    lib.close()
    return rows


def luma(nv12):
    return nv12[:W * H].reshape(H, W)


def eye_geometry(points, e):
    inner, top, outer, bottom = (points[i] for i in e)
    w = float(np.hypot(*(inner - outer)))
    centre = 0.5 * (inner + outer)
    return centre, w, float(bottom[1] - top[1]) / max(w, 1e-3)


def box(centre, w, hw, hh):
    x0, x1 = int(max(0, centre[0] - hw * w)), int(min(W, centre[0] + hw * w))
    y0, y1 = int(max(0, centre[1] - hh * w)), int(min(H, centre[1] + hh * w))
    return x0, y0, x1, y1


def measure(rows):
    """Per frame and eye: correction (eye widths), change, opening, darkness of the opening in and out, ring change."""
    per = []
    for r in rows:
        if r["points"] is None:
            per.append(None)
            continue
        a, b = luma(r["before"]).astype(np.float32), luma(r["after"]).astype(np.float32)
        eyes = []
        for e in EYES:
            c, w, opening = eye_geometry(r["points"], e)
            if w < 8:
                eyes = None
                break
            x0, y0, x1, y1 = box(c, w, 0.6, 0.3)
            change = float(np.abs(b[y0:y1, x0:x1] - a[y0:y1, x0:x1]).mean())
            # Flow of the output to the input over a region with room around the eye.
            X0, Y0, X1, Y1 = box(c, w, 1.3, 0.8)
            flow = cv2.calcOpticalFlowFarneback(b[Y0:Y1, X0:X1].astype(np.uint8), a[Y0:Y1, X0:X1].astype(np.uint8),
                                                None, 0.5, 3, 9, 5, 5, 1.1, 0)
            ox0, oy0, ox1, oy1 = box(c, w, 0.3, 0.15)
            f = flow[oy0 - Y0:oy1 - Y0, ox0 - X0:ox1 - X0].reshape(-1, 2)
            correction = f.mean(0) / w if len(f) else np.zeros(2)
            # The iris's place: the median luma of a box of 0.5 x 0.24 eye widths, in and out, and its light end.
            sx0, sy0, sx1, sy1 = box(c, w, 0.25, 0.12)
            dark_in, light_in = (float(v) for v in np.percentile(a[sy0:sy1, sx0:sx1], (50, 95)))
            dark_out = float(np.median(b[sy0:sy1, sx0:sx1]))
            # The ring just outside the eye region (2.2 x 1.1 eye widths) and beyond it, to 0.1 eye widths more.
            R0 = box(c, w, 1.1, 0.55)
            R1 = box(c, w, 1.2, 0.65)
            ring = np.zeros((H, W), bool)
            ring[R1[1]:R1[3], R1[0]:R1[2]] = True
            ring[R0[1]:R0[3], R0[0]:R0[2]] = False
            eyes.append(dict(correction=correction, change=change, opening=opening, w=w, centre=c,
                             dark=(dark_in, dark_out, light_in), ring=float(np.abs(b - a)[ring].mean())))
        if eyes is None:
            per.append(None)
            continue
        outside = np.ones((H, W), bool)
        for eye in eyes:
            X0, Y0, X1, Y1 = box(eye["centre"], eye["w"], 1.2, 0.65)
            outside[Y0:Y1, X0:X1] = False
        per.append(dict(eyes=eyes, outside=float((np.abs(b - a)[outside] > 1).mean()), gaze=r["gaze"],
                        weight=r["weight"]))
    return per


def score(per):
    frames = [p for p in per if p is not None]
    f = {"frames": len(per), "frames_with_face": len(frames)}
    if len(frames) < 8:
        return f
    corr = np.array([np.mean([e["correction"] for e in p["eyes"]], 0) for p in frames])
    change = np.array([np.mean([e["change"] for e in p["eyes"]]) for p in frames])
    opening = np.array([np.mean([e["opening"] for e in p["eyes"]]) for p in frames])
    centres = np.array([np.concatenate([e["centre"] for e in p["eyes"]]) for p in frames])
    w = np.array([np.mean([e["w"] for e in p["eyes"]]) for p in frames])
    mag = np.hypot(*corr.T)
    level = float(np.median(mag[len(mag) // 2:]))
    f["correction_level"] = level
    f["change_median"] = float(np.median(change))
    # Blinks, by the landmarks: eyes less than half as open as usual.
    usual = float(np.median(opening))
    blink = opening < 0.5 * usual
    f["blink_frames"] = int(blink.sum())
    if blink.any():
        f["blink_change_median"] = float(np.median(change[blink]))
        f["blink_correction_median"] = float(np.median(mag[blink]))
    # Blinks, by the picture: the iris's place in both eyes of the input turns from dark to the lid's light. In the
    # output the eye must stay closed: that place no darker than halfway back to the open eye.
    dark = np.array([[e["dark"] for e in p["eyes"]] for p in frames])  # frame, eye, (in, out, light in)
    open_dark, light = np.median(dark[:, :, 0], 0), np.median(dark[:, :, 2], 0)
    closed = np.all(dark[:, :, 0] > open_dark + 0.6 * (light - open_dark), 1)
    f["closed_frames"] = int(closed.sum())
    if closed.any():
        threshold = open_dark + 0.3 * (light - open_dark)
        f["closed_opened_in_output"] = int(np.any(dark[closed][:, :, 1] < threshold, 1).sum())
        f["closed_dark_change_max"] = float(np.abs(dark[closed][:, :, 1] - dark[closed][:, :, 0]).max())
        f["closed_change_median"] = float(np.median(change[closed]))
    # Jitter on still frames: eye points moving under 0.02 eye widths since the frame before.
    step = np.hypot(*(corr[1:] - corr[:-1]).T)
    still = np.max(np.abs(centres[1:] - centres[:-1]), 1) / w[1:] < 0.02
    still &= ~blink[1:] & ~blink[:-1]
    f["still_pairs"] = int(still.sum())
    if still.any():
        f["jitter_median"] = float(np.median(step[still]))
        f["jitter_p95"] = float(np.percentile(step[still], 95))
        f["jitter_median_px"] = float(np.median((step * w[1:])[still]))
    f["ring_change_p95"] = float(np.percentile([max(e["ring"] for e in p["eyes"]) for p in frames], 95))
    f["outside_changed_max"] = float(max(p["outside"] for p in frames))
    if level > 0.005:
        reach = np.nonzero(mag >= 0.9 * level)[0]
        f["fade_in_frames"] = int(reach[0]) if len(reach) else None
        f["largest_step_of_level"] = float(step.max() / level)
    f["series"] = dict(correction=np.round(mag, 4).tolist(), change=np.round(change, 2).tolist(),
                       opening=np.round(opening, 3).tolist(), weight=[round(p["weight"], 3) for p in frames])
    gaze = np.array([p["gaze"] for p in frames])
    for k, axis in enumerate("xy"):
        if gaze[:, k].std() > 1e-6 and corr[:, k].std() > 1e-6:
            f[f"gaze_{axis}_correlation"] = float(np.corrcoef(gaze[:, k], corr[:, k])[0, 1])
    f["gaze_mean"] = gaze.mean(0).tolist()
    return f


def strip(rows, per, picks, path):
    """Eye crops before and after for the listed frames, one row each."""
    out = []
    for k in picks:
        p = per[k]
        if p is None:
            continue
        c = 0.5 * (p["eyes"][0]["centre"] + p["eyes"][1]["centre"])
        w = p["eyes"][0]["w"]
        x0, y0, x1, y1 = box(c, w, 2.6, 0.9)
        pair = [cv2.resize(cv2.cvtColor(rows[k][s].reshape(H * 3 // 2, W), cv2.COLOR_YUV2BGR_NV12)[y0:y1, x0:x1],
                           (416, 144), interpolation=cv2.INTER_CUBIC) for s in ("before", "after")]
        row = np.concatenate(pair, 1)
        cv2.putText(row, f"frame {k} weight {p['weight']:.2f} opening {np.mean([e['opening'] for e in p['eyes']]):.2f}",
                    (4, 14), 0, 0.42, (0, 255, 0), 1)
        out.append(row)
    if out:
        cv2.imwrite(path, np.concatenate(out, 0))


def one(a, config):
    results = {}
    for path in a.clips or sorted(glob.glob(os.path.join(clips.DATA, "*.mp*"))):
        name = os.path.splitext(os.path.basename(path))[0]
        rows = run_clip(a.build, path, a.frames)
        per = measure(rows)
        results[name] = score(per)
        ok = [k for k, p in enumerate(per) if p is not None]
        if ok:
            opening = {k: np.mean([e["opening"] for e in per[k]["eyes"]]) for k in ok}
            usual = np.median(list(opening.values()))
            blinks = [k for k in ok if opening[k] < 0.5 * usual][:4]
            picks = sorted(set(ok[:3] + ok[8:9] + ok[16:17] + blinks + ok[-2:]))
            strip(rows, per, picks, os.path.join(a.out, f"{name}_{config}.png"))
        print(config, name, json.dumps({k: v for k, v in results[name].items() if k != "series"}), flush=True)
    return results


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("out")
    ap.add_argument("--clips", nargs="*")
    ap.add_argument("--frames", type=int, default=0)
    ap.add_argument("--config", help="one of the settings (run in a process of its own)")
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    if a.config:
        with open(os.path.join(a.out, f"clips_{a.config}.json"), "w") as fh:
            json.dump(one(a, a.config), fh, indent=1)
        return
    figures = {}
    for config, env in CONFIGS.items():
        # The library reads these settings when the context is made, one context to a process.
        args = [sys.executable, __file__, a.build, a.out, "--config", config, "--frames", str(a.frames)]
        if a.clips:
            args += ["--clips"] + a.clips
        subprocess.run(args, check=True, env=dict(os.environ, **env))
        with open(os.path.join(a.out, f"clips_{config}.json")) as fh:
            figures[config] = json.load(fh)
    with open(os.path.join(a.out, "eye_contact_clips.json"), "w") as fh:
        json.dump(figures, fh, indent=1)


if __name__ == "__main__":
    main()
