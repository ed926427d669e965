#!/usr/bin/python3
"""Draws banner.png, the watermark banner: a 1280 x 35 strip of 8-bit RGBA.

Run from the repository's root: packages/banner/make_banner_image.py. The picture is ours: a translucent dark
band with the product's name, a red mark at the left end and a blue one at the right.
"""
import cv2
import numpy as np

WIDTH, HEIGHT = 1280, 35
SCALE = 4  # drawn large, then reduced, for smooth edges

big = np.zeros((HEIGHT * SCALE, WIDTH * SCALE, 4), np.uint8)  # B, G, R, A as OpenCV keeps them
big[:, :] = (40, 30, 24, 150)  # the band: dark, translucent
cv2.circle(big, (18 * SCALE, HEIGHT * SCALE // 2), 9 * SCALE, (40, 40, 230, 255), -1, cv2.LINE_AA)
cv2.circle(big, ((WIDTH - 18) * SCALE, HEIGHT * SCALE // 2), 9 * SCALE, (230, 80, 30, 255), -1, cv2.LINE_AA)
text = "ZOLT  -  live effects"
font, size, weight = cv2.FONT_HERSHEY_DUPLEX, 0.62 * SCALE, 2 * SCALE
(w, h), _ = cv2.getTextSize(text, font, size, weight)
origin = ((WIDTH * SCALE - w) // 2, (HEIGHT * SCALE + h) // 2)
cv2.putText(big, text, origin, font, size, (245, 245, 245, 255), weight, cv2.LINE_AA)
small = cv2.resize(big, (WIDTH, HEIGHT), interpolation=cv2.INTER_AREA)
cv2.imwrite("packages/banner/banner.png", small, [cv2.IMWRITE_PNG_COMPRESSION, 9])
