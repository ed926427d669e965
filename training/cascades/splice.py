"""Joins the early stages of one trained cascade to the later stages of another, in the trainer's checkpoint
format. Resuming the trainer from the joined checkpoint writes its model file.

usage: python3 splice.py EARLY.stages N LATE.stages OUTPUT.stages
"""
import struct
import sys


def read_stages(path):
    data = open(path, "rb").read()
    count = struct.unpack_from("<i", data, 0)[0]
    stages, at = [], 4
    for _ in range(count):
        features = struct.unpack_from("<i", data, at)[0]
        size = 8 + features * (4 + 256)  # count, threshold, positions, cost tables
        stages.append(data[at : at + size])
        at += size
    return stages


def main():
    early, n, late, output = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    first, rest = read_stages(early), read_stages(late)
    if len(first) < n:
        sys.exit(f"{early} has only {len(first)} stages")
    joined = first[:n] + rest[n:]
    with open(output, "wb") as file:
        file.write(struct.pack("<i", len(joined)) + b"".join(joined))


if __name__ == "__main__":
    main()
