"""Averages the weights (and normalisation statistics) of checkpoints of one network into one checkpoint.

  /usr/bin/python3 training/segmentation/average.py --out mean.pt a.pt b.pt ...
"""
import argparse

import torch


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("checkpoints", nargs="+")
    args = ap.parse_args()
    states = [torch.load(path)["model"] for path in args.checkpoints]
    mean = {}
    for key, value in states[0].items():
        # Counters (batches seen by the normalisation) are not averaged: the last checkpoint's stands.
        mean[key] = sum(s[key] for s in states) / len(states) if value.is_floating_point() else states[-1][key]
    torch.save({"model": mean, "seen": 0, "averaged": args.checkpoints}, args.out)


if __name__ == "__main__":
    main()
