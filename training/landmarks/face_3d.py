"""Fits the 3D face of the head pose to the labelled points and angles of the training faces."""

import argparse
import csv
from pathlib import Path

import numpy as np

SETS = ("fairface_wide", "fairface_tight", "uk_portraits", "ai_portraits", "london")
LEVEL_PITCH = -8
MAX_YAW = 45
HALF_EXTENT = 48
MIRRORED = np.r_[5:10, 0:5, 18:26, 10:18, 26:30, 32, 31, 30, 39:32:-1, 44:39:-1, 49:44:-1, 52, 51, 50,
                 69:52:-1, 73:76, 70:73, 77, 76]
# The four further points are means of landmarks: between the brows, the mouth's centre and the two cheeks.
FURTHER_POINTS = ([0, 5], [47, 51], [16, 33, 55], [24, 39, 67])


def load(train):
    """The faces' yaw, pitch and roll in radians, and their centred points."""
    rows = []
    for name in SETS:
        with open(train / name / "faces.csv", newline="") as file:
            rows += [row[1:] for row in list(csv.reader(file))[1:]]
    table = np.array(rows, float)
    table = table[np.abs(table[:, 0]) <= MAX_YAW]
    points = table[:, 5:].reshape(-1, 78, 2)
    return np.radians(table[:, :3] - [0, LEVEL_PITCH, 0]), points - points.mean(1, keepdims=True)


def projection(yaw, pitch, roll):
    """The image's x and y of a point of the head, with X right, Y down and Z away from the camera."""
    c, s = np.cos, np.sin
    turn = np.array([[c(yaw), 0, -s(yaw)], [0, 1, 0], [s(yaw), 0, c(yaw)]])
    nod = np.array([[1, 0, 0], [0, c(pitch), s(pitch)], [0, -s(pitch), c(pitch)]])
    return np.array([[c(roll), -s(roll), 0], [s(roll), c(roll), 0]]) @ turn @ nod


def fit(angles, points):
    """Least squares under scaled orthography, for the face and each photo's scale in turn."""
    views = np.array([projection(*face) for face in angles])
    scales = np.linalg.norm(points, axis=(1, 2))
    for _ in range(10):
        face = np.linalg.solve(np.einsum("nij,nik->jk", views, views),
                               np.einsum("nij,npi->jp", views, points / scales[:, None, None])).T
        seen = np.einsum("nij,pj->npi", views, face)
        scales = (seen * points).sum((1, 2)) / (seen * seen).sum((1, 2))
    return (face + face[MIRRORED] * [-1, 1, 1]) / 2


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("train", type=Path, help="the folder of the training sets")
    parser.add_argument("output", type=Path)
    args = parser.parse_args()

    face = fit(*load(args.train))
    face = np.vstack([face] + [face[group].mean(0) for group in FURTHER_POINTS])
    face[:, 1] -= (face[:, 1].min() + face[:, 1].max()) / 2
    face[:, 2] -= face[:, 2].max()
    face *= HALF_EXTENT / np.abs(face).max()
    face[:, 2] -= 1  # the whole face lies in front of the point that the head turns about
    face.astype("<f4").tofile(args.output)


if __name__ == "__main__":
    main()
