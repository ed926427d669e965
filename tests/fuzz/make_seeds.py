#!/usr/bin/python3
"""Writes the first inputs of each fuzz target into corpus/: sound uses of each interface, from which the
fuzzer goes on. The findings that were mended are committed beside them under names of their own."""
import os
import struct

import cv2

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


# fuzz_c_api: op bytes below 39 call a setter, below 80 process a frame, below 90 set the wait, below 100
# try what must be refused; the others call a setter again.
ON, NAN_, INF, HUGE_FLOAT = 2, 30, 26, 22
WAIT_LONG = bytes([80, 3])
frames = lambda n, entry=0: b"".join(bytes([50, kind, 7, entry]) for kind in range(n))
every_effect = bytes([0, ON, 1, ON, 2, ON, 3, ON, 4, ON, 5, ON, 9, ON, 8, ON])
write("fuzz_c_api", "every-effect", WAIT_LONG + every_effect + frames(5) + frames(3, 1) + frames(3, 2))
write("fuzz_c_api", "hostile-eye-contact",
      WAIT_LONG + bytes([2, ON, 29, NAN_, INF, 30, NAN_, INF, NAN_, 27, INF, NAN_, HUGE_FLOAT]) + frames(5))
write("fuzz_c_api", "hostile-framing",
      WAIT_LONG + bytes([4, ON, 20, NAN_, INF, 21, 26, 22, NAN_, 34, NAN_, INF, INF, 35, NAN_, 36, INF, 8, ON])
      + frames(5))
write("fuzz_c_api", "hostile-background",
      WAIT_LONG + bytes([0, ON, 1, ON, 11, 3, 12, 26, 13, 27, 26, 16, NAN_, INF, 0, 4]) + frames(4) + frames(4, 3))
write("fuzz_c_api", "refusals", bytes([90, 1, 2, 3, 95, 26, 26, 0]))

# fuzz_config: param.conf, config.conf and the environment.
write("fuzz_config", "every-effect",
      "Verbose = dword:4\nEccEnabled = 1\nmvFilter = multi: 0.3, 0.002, 1\nFaceFramerEnabled = dword:1\n"
      "\n%%\nBackgroundBlurEnabled = 1\nSrTriggerScale = hex: 00 00 c0 3f\n"
      "\n%%\nFaceBeautifierEnabled=1\nPrivacyEnabled=1\n")
write("fuzz_config", "hostile-numbers",
      "EccEnabled = 1\nmanualWeightX = nan\nmvFilter = multi: inf, -inf, 1e39\nfldFilter = multi: -1\n"
      "bbexpBackgroundDiv = 0\nbbexpInterval = -2147483648\nBcBlurLevel = 4294967295\n"
      "\n%%\nBackgroundBlurEnabled = dword:0xffffffff\nFaceFramerEnabled = 1\nFaceFramerCropSizeRatio = 0\n"
      "FaceFramerMotionSpeed = multi: nan, nan, nan\nCropAspectRatio = 1e-45\n"
      "\n%%\nbbexpImageLevel=300,-5\nSkinSmooth=-100\nFaceBeautifierEnabled=1\n")

# fuzz_files: the kind, two sizes for the name, then the file.
SIZE = {"0": 0, "16": 4, "64": 6, "320": 7, "240": 8}
noise = bytes((i * 37 + i // 64) % 256 for i in range(64 * 16 * 3 // 2))
write("fuzz_files", "background", bytes([0, SIZE["64"], SIZE["16"]]) + noise)
write("fuzz_files", "background-short", bytes([0, SIZE["64"], SIZE["16"]]) + noise[:100])
write("fuzz_files", "weights", bytes([1, 0, 0]) + bytes(range(256)) * 16)
write("fuzz_files", "mock", bytes([2, SIZE["64"], SIZE["16"]]) + b"file_64x16.nv12\n%%\n" + noise * 3)
write("fuzz_files", "mock-camera-size",
      bytes([2, SIZE["320"], SIZE["240"]]) + b"missing_8x8.nv12\nfile_320x240.nv12\n%%\n" + bytes(320 * 360))

# fuzz_face_library: parameters and image layout, then the picture: the portrait, in gray, at 160 x 120.
portrait = cv2.cvtColor(cv2.imread(os.path.join(HERE, "../fixtures/portrait.png")), cv2.COLOR_BGR2GRAY)
picture = cv2.copyMakeBorder(cv2.resize(portrait, (120, 120)), 0, 0, 20, 20, cv2.BORDER_REPLICATE)
# mode 2, sound parameters; 160 x 120; format gray; rotation 0; packed rows; full size; video; 4 frames.
header = bytes([2, 0, 0, 159, 0, 119, 1, 2, 1, 0, 1, 0, 1, 0, 3, 1, 0])
write("fuzz_face_library", "portrait", header + picture.tobytes())
write("fuzz_face_library", "portrait-still", header[:14] + bytes([1]) + header[15:] + picture.tobytes())
write("fuzz_face_library", "nv12-rotated", bytes([1, 0, 0, 99, 0, 79, 1, 0, 1, 1, 1, 0, 1, 0, 2, 1, 9]))
write("fuzz_face_library", "hostile-parameters",
      bytes([0, 1, 200, 0, 0, 0, 0, 30, 255, 255, 255, 255, 0, 5, 0]) + bytes(64))
