"""The validation clips as the clip scorers feed them to zolt-run: 1280x720 I420 frames in Y4M files."""
import os
import subprocess
import sys
import tempfile

import cv2
import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from paths import data_dir  # noqa: E402

DATA = data_dir("validation", "video")
W, H = 1280, 720
FRAME_TAG = b"FRAME\n"
# The beautification features that change the picture, which the beautification scorers turn up.
RETOUCHES = ("SkinSmooth", "CirclesRemoval", "EyeBagsRemoval", "EyeWrinklesRemoval")


def frames_of(clip):
    """The clip's frames scaled to 720 rows, centred on a grey 1280x720 canvas, as I420 arrays."""
    capture = cv2.VideoCapture(clip)
    while True:
        ok, picture = capture.read()
        if not ok:
            return
        scale = H / picture.shape[0]
        width = min(W, int(round(picture.shape[1] * scale / 2)) * 2)
        picture = cv2.resize(picture, (width, H), interpolation=cv2.INTER_CUBIC)
        canvas = np.full((H, W, 3), 118, np.uint8)
        x0 = (W - width) // 2
        canvas[:, x0:x0 + width] = picture
        yield cv2.cvtColor(canvas, cv2.COLOR_BGR2YUV_I420)


def write_y4m(path, frames):
    """Writes I420 frames (arrays of W * H * 3 / 2 bytes in any shape) at 30 frames a second."""
    with open(path, "wb") as f:
        f.write(b"YUV4MPEG2 W%d H%d F30:1 Ip A1:1 C420jpeg\n" % (W, H))
        for i420 in frames:
            f.write(FRAME_TAG)
            f.write(i420.tobytes())


def read_y4m(path):
    """Every frame of a Y4M file that zolt-run wrote, as (H * 3 / 2, W) I420 arrays."""
    data = open(path, "rb").read()
    start = data.index(b"\n") + 1
    size = W * H * 3 // 2
    step = len(FRAME_TAG) + size
    return [np.frombuffer(data[at + len(FRAME_TAG):at + step], np.uint8).reshape(H * 3 // 2, W)
            for at in range(start, len(data) - step + 1, step)]


def beautified(build, frames, strength):
    """The I420 frames as zolt-run --beautify gives them back, with every retouch at `strength`."""
    env = dict(os.environ, **{key: str(strength) for key in RETOUCHES})
    with tempfile.TemporaryDirectory() as tmp:
        src, dst = os.path.join(tmp, "in.y4m"), os.path.join(tmp, "out.y4m")
        write_y4m(src, frames)
        subprocess.run([os.path.join(build, "bin", "zolt-run"), "--beautify", src, dst], check=True, env=env,
                       stderr=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        return read_y4m(dst)
