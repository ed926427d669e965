"""Scores a person-matte network on the validation photos, in the framework.

The network runs as the product runs it: every frame gets the previous frame's matte, starting from an empty
one. Figures:
  rooms_iou    validation people placed in validation rooms, mean IoU after three frames
  calls_iou    validation stills of real calls, mean IoU after three frames
  concealed    share of empty validation rooms' pixels below 0.5
  recover_iou  rooms again, starting from a wrong matte (another scene's person), after three frames
  *_iou1       the same after the first frame

  /usr/bin/python3 training/segmentation/evaluate.py --weights models/background/segmentation.bin --pictures DIR
"""
import argparse
import json
import os

import cv2
import numpy as np
import torch

import data
import model


def iou(pred, gt):
    p, g = pred > 0.5, gt > 0.5
    union = np.logical_or(p, g).sum()
    return 1.0 if union == 0 else np.logical_and(p, g).sum() / union


class Validation:
    def __init__(self, cache_dir, count=300, seed=1234):
        cache = data.index_people(data.load_cache("validation", cache_dir), "validation")
        self.rooms, self.rooms_gt, self.rooms_mid = [], [], []
        for i in range(count):
            rng = np.random.default_rng([seed, i])
            img, mask = data.compose(cache, rng, own_frac=0.0, augment=False, framing=data.VALIDATION_FRAMING)
            self.rooms_mid.append(img)
            self.rooms.append(data.to_network(img))
            self.rooms_gt.append(data.low_target(mask))
        self.calls, self.calls_gt, self.calls_mid = [], [], []
        for img, mask in data.load_calls("validation"):
            self.calls_mid.append(cv2.resize(img, (320, 180), interpolation=cv2.INTER_LINEAR))
            self.calls.append(data.to_network(img))
            self.calls_gt.append(cv2.resize(mask.astype(np.float32) / 255, (data.NET_W, data.NET_H),
                                            interpolation=cv2.INTER_AREA))
        self.empty, self.empty_mid = [], []
        for room in cache["rooms"]:
            rng = np.random.default_rng([seed, len(self.empty)])
            self.empty_mid.append(data._crop_resize(room, 320, 180, rng, 0.8))
            self.empty.append(data.to_network(self.empty_mid[-1]))

    @staticmethod
    def frames(net, images, prev, runs=3):
        """Mattes after each of `runs` frames of the same picture, the matte fed back each time."""
        out = []
        with torch.no_grad():
            for _ in range(runs):
                mattes = []
                for i in range(0, len(images), 64):
                    x = np.stack([data.network_input(im, pm) for im, pm in
                                  zip(images[i:i + 64], prev[i:i + 64])])
                    y = torch.sigmoid(net(torch.from_numpy(x))[:, 0, :data.NET_H]).numpy()
                    mattes += list(y)
                out.append(mattes)
                prev = mattes
        return out

    def run(self, net, pictures=None):
        zero = [np.zeros((data.NET_H, data.NET_W), np.float32)] * len(self.rooms)
        rooms = self.frames(net, self.rooms, zero)
        has = [g.max() > 0.5 for g in self.rooms_gt]
        res = {}
        for k, r in (("rooms_iou1", 0), ("rooms_iou", 2)):
            res[k] = float(np.mean([iou(p, g) for p, g, h in zip(rooms[r], self.rooms_gt, has) if h]))
        scores = [iou(p, g) for p, g, h in zip(rooms[2], self.rooms_gt, has) if h]
        res["rooms_under_0.8"] = float(np.mean(np.array(scores) < 0.8))
        # Scenes without a person: the share of the frame called person.
        res["rooms_empty_called"] = float(np.mean([(p >= 0.5).mean() for p, h in zip(rooms[2], has) if not h]))
        calls = self.frames(net, self.calls, [zero[0]] * len(self.calls))
        res["calls_iou1"] = float(np.mean([iou(p, g) for p, g in zip(calls[0], self.calls_gt)]))
        res["calls_iou"] = float(np.mean([iou(p, g) for p, g in zip(calls[2], self.calls_gt)]))
        empty = self.frames(net, self.empty, [zero[0]] * len(self.empty))
        called = np.array([(m >= 0.5).mean() for m in empty[2]])
        res["concealed"] = float(1 - called.mean())
        res["empty_over_1pct"] = float(np.mean(called > 0.01))  # rooms of which more than 1% is called person
        res["empty_worst"] = float(called.max())
        self.last_scores = scores
        self.last_called = called
        n = len(self.rooms_gt)
        wrong = [np.roll(self.rooms_gt[(i + 7) % n], 25, axis=1) for i in range(n)]
        rec = self.frames(net, self.rooms, wrong)
        res["recover_iou1"] = float(np.mean([iou(p, g) for p, g, h in zip(rec[0], self.rooms_gt, has) if h]))
        res["recover_iou"] = float(np.mean([iou(p, g) for p, g, h in zip(rec[2], self.rooms_gt, has) if h]))
        if pictures:
            os.makedirs(pictures, exist_ok=True)
            self.save_pictures(pictures, "rooms", self.rooms_mid[:24], rooms[2][:24])
            self.save_pictures(pictures, "calls", self.calls_mid, calls[2])
            self.save_pictures(pictures, "recover", self.rooms_mid[:12], rec[0][:12], rec[2][:12])
            people = [i for i, h in enumerate(has) if h]
            worst = [people[j] for j in np.argsort(scores)[:20]]
            self.save_pictures(pictures, "worst", [self.rooms_mid[i] for i in worst], [rooms[2][i] for i in worst])
            order = np.argsort(-called)[:12]
            self.save_pictures(pictures, "empty_worst", [self.empty_mid[i] for i in order],
                               [empty[2][i] for i in order])
        return {k: round(v, 4) for k, v in res.items()}

    @staticmethod
    def save_pictures(folder, name, frames, mattes, mattes2=None):
        """Frames with the matte over them: background darkened and tinted, the matte's edge in yellow."""
        tiles = []
        for i, (f, m) in enumerate(zip(frames, mattes)):
            ms = [m] if mattes2 is None else [m, mattes2[i]]
            row = []
            for mm in ms:
                up = cv2.resize(mm, (f.shape[1], f.shape[0]), interpolation=cv2.INTER_LINEAR)[..., None]
                bg = f.astype(np.float32) * 0.35 + np.array([120, 40, 40], np.float32) * 0.3
                out = f * up + bg * (1 - up)
                edge = cv2.Canny((up[..., 0] > 0.5).astype(np.uint8) * 255, 50, 150) > 0
                out[edge] = (0, 255, 255)
                row.append(out.astype(np.uint8))
            tiles.append(np.hstack(row))
        cols = 4 if mattes2 is None else 2
        while len(tiles) % cols:
            tiles.append(np.zeros_like(tiles[0]))
        grid = np.vstack([np.hstack(tiles[i:i + cols]) for i in range(0, len(tiles), cols)])
        cv2.imwrite(os.path.join(folder, name + ".png"), grid)


class TorchBackend:
    """The network in the framework, fed as the product feeds it: frame -> mid (bilinear) -> 160 x 90
    (bilinear), the previous matte fed back, the matte scaled back up bilinearly. The library's own backend
    (through its C interface) offers the same two calls."""

    def __init__(self, net):
        self.net = net
        self.reset()

    def reset(self):
        self.prev = np.zeros((data.NET_H, data.NET_W), np.float32)

    def matte(self, frame):
        h, w = frame.shape[:2]
        level = min(max(h // 360, 1), 3)
        mid = cv2.resize(frame, (160 * level, 90 * level), interpolation=cv2.INTER_LINEAR)
        x = data.network_input(data.to_network(mid), self.prev)
        with torch.no_grad():
            m = torch.sigmoid(self.net(torch.from_numpy(x[None]))[0, 0, :data.NET_H]).numpy()
        self.prev = m
        return cv2.resize(m, (w, h), interpolation=cv2.INTER_LINEAR)


def score_backend(backend, cache_dir, size=(1280, 720), count=100, runs=3, seed=4321):
    """Scores any backend with reset() and matte(B, G, R frame) -> matte at frame size, on validation scenes
    composed at the frame size and on the validation calls scaled up to it; each still is shown `runs` times
    and scored on the last."""
    W, H = size
    cache = data.index_people(data.load_cache("validation", cache_dir), "validation")
    scenes = [data.compose(cache, np.random.default_rng([seed, i]), W=W, H=H, own_frac=0.0, augment=False,
                           framing=data.VALIDATION_FRAMING)
              for i in range(count)]
    calls = [(cv2.resize(img, size, interpolation=cv2.INTER_LINEAR),
              cv2.resize(m.astype(np.float32) / 255, size, interpolation=cv2.INTER_LINEAR))
             for img, m in data.load_calls("validation")]
    rooms = [data._crop_resize(r, W, H, np.random.default_rng([seed, i]), 0.8)
             for i, r in enumerate(cache["rooms"])]

    def last(frame):
        backend.reset()
        for _ in range(runs):
            m = backend.matte(frame)
        return m

    res = {
        "rooms_iou": float(np.mean([iou(last(f), g) for f, g in scenes if g.max() > 0.5])),
        "calls_iou": float(np.mean([iou(last(f), g) for f, g in calls])),
        "concealed": float(np.mean([(last(f) < 0.5).mean() for f in rooms])),
    }
    return {k: round(v, 4) for k, v in res.items()}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--weights", help="an exported weight file")
    ap.add_argument("--checkpoint", help="a training checkpoint")
    ap.add_argument("--cache", required=True)
    ap.add_argument("--pictures")
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--frames", action="store_true", help="also score whole 1280 x 720 frames")
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    if args.weights:
        with open(args.weights, "rb") as f:
            net = model.FoldedSegNet(f.read())
    else:
        net = model.SegNet()
        net.load_state_dict(torch.load(args.checkpoint)["model"])
        net.eval()
    print(json.dumps(Validation(args.cache).run(net, args.pictures)))
    if args.frames:
        print(json.dumps({"at 1280x720": score_backend(TorchBackend(net), args.cache)}))


if __name__ == "__main__":
    main()
