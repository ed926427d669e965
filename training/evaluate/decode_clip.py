"""Decodes a validation clip into raw gray frames 360 rows high, as the face library adapter sees them.

usage: /usr/bin/python3 decode_clip.py CLIP OUTPUT.raw   (prints the frame width, height and count)
"""
import sys

import cv2
import numpy as np


def main():
    clip, output = sys.argv[1], sys.argv[2]
    capture = cv2.VideoCapture(clip)
    frames = []
    while True:
        ok, picture = capture.read()
        if not ok:
            break
        gray = cv2.cvtColor(picture, cv2.COLOR_BGR2GRAY)
        height, width = gray.shape
        scaled = int(width * 360 / height + 0.5)
        scaled += scaled % 2
        frames.append(cv2.resize(gray, (scaled, 360), interpolation=cv2.INTER_AREA))
    np.stack(frames).astype(np.uint8).tofile(output)
    print(frames[0].shape[1], 360, len(frames), height)


if __name__ == "__main__":
    main()
