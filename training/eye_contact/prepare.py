"""Cuts the eye bands of the training and the validation faces into two cache files."""
import argparse
import os
import sys

import data

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from paths import data_dir  # noqa: E402

if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", default=data_dir())
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    for split, sets in (("train", data.TRAIN_SETS), ("validation", data.VALID_SETS)):
        bands, recs = data.prepare(os.path.join(a.data, split), sets, os.path.join(a.out, f"cache_{split}.npy"))
        print(split, len(recs), "faces,", sum(data.eligible(r) for r in recs), "eligible", flush=True)
