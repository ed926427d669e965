"""Trains the person-matte network; resumable from its last checkpoint.

  taskset -c 10-14 /usr/bin/python3 training/segmentation/train.py --out $W/main
"""
import argparse
import json
import os
import pickle
import time

import cv2
import numpy as np
import torch
import torch.nn.functional as F

import data
import evaluate
import model


def mine_hard(net, cache, seed, per_room=6, least=0.01):
    """Views of the training rooms that the network calls person (more than `least` of the frame, after two
    frames with the matte fed back): the scenes draw their rooms from these part of the time."""
    rng = np.random.default_rng([seed, 1 << 20])
    rooms = cache["rooms"]
    views = [(i, data._window(room, data.NET_W / data.NET_H, rng, 0.3)) for i, room in enumerate(rooms)
             for _ in range(per_room)]
    images = [data.to_network(data.render_window(rooms[i], win, 320, 180)) for i, win in views]
    zero = [np.zeros((data.NET_H, data.NET_W), np.float32)] * len(images)
    net.eval()
    mattes = evaluate.Validation.frames(net, images, zero, runs=2)[1]
    net.train()
    called = np.array([(m >= 0.5).mean() for m in mattes])
    return [v for v, c in zip(views, called) if c > least], float(called.mean())


def mined_scene(seed, key):
    """The random stream of a scene that mining drew: (round, index) -> the same scene every time."""
    return np.random.default_rng([seed, 1 << 21, key[0], key[1]])


def mine_scenes(net, cache, seed, round_, own_frac, framing, count=3000, least=0.015, worst=0.8):
    """Training scenes, people in rooms among them, that the network gets most wrong after two frames with the
    matte fed back: more than `least` of the frame called person that is not, or an IoU under `worst`. The
    scenes are drawn afresh each round; the run replays the ones kept part of the time."""
    images, targets = [], []
    for j in range(count):
        img, mask = data.compose(cache, mined_scene(seed, (round_, j)), own_frac=own_frac, framing=framing)
        images.append(data.to_network(img))
        targets.append(data.low_target(mask))
    zero = [np.zeros((data.NET_H, data.NET_W), np.float32)] * count
    net.eval()
    mattes = evaluate.Validation.frames(net, images, zero, runs=2)[1]
    net.train()
    kept, called = [], []
    for j, (m, t) in enumerate(zip(mattes, targets)):
        wrong = float(((m >= 0.5) & (t < 0.5)).mean())
        called.append(wrong)
        if wrong > least or (t.max() > 0.5 and evaluate.iou(m, t) < worst):
            kept.append((round_, j))
    return kept, float(np.mean(called))


class Scenes(torch.utils.data.Dataset):
    """Sample i is drawn from the seed (seed, i): the stream is the same after a resume. With mined scenes, a
    share `replay` of the samples is one of them, mirrored half of the time."""

    def __init__(self, seed, start, count, cache, own_frac=0.15, framing=data.TRAIN_FRAMING, mined=(), replay=0.0):
        self.seed, self.start, self.count = seed, start, count
        self.cache, self.own_frac, self.framing = cache, own_frac, framing
        self.mined, self.replay = list(mined), replay

    def __len__(self):
        return self.count

    def __getitem__(self, i):
        rng = np.random.default_rng([self.seed, self.start + i])
        if self.mined and rng.random() < self.replay:
            key = self.mined[rng.integers(len(self.mined))]
            img, mask = data.compose(self.cache, mined_scene(self.seed, key), own_frac=self.own_frac,
                                     framing=self.framing)
            if rng.random() < 0.5:
                img, mask = np.ascontiguousarray(img[:, ::-1]), np.ascontiguousarray(mask[:, ::-1])
        else:
            img, mask = data.compose(self.cache, rng, own_frac=self.own_frac, framing=self.framing)
        target = data.low_target(mask)
        if rng.random() < 0.4:
            prev = np.zeros_like(target)
        else:
            if rng.random() < 0.5:  # a wrong matte: some other photo's person
                people = self.cache["people"]
                mask = people[rng.integers(len(people))]["mask"]
                w, h = int(rng.uniform(40, 160)), int(rng.uniform(40, 100))
                other = np.zeros_like(target)
                x0, y0 = int(rng.uniform(-20, 160 - w + 20)), int(rng.uniform(0, 100 - h))
                patch = cv2.resize(mask, (w, h), interpolation=cv2.INTER_AREA).astype(np.float32) / 255
                data._paste(other[..., None], patch[..., None], np.ones((h, w), np.float32), x0, y0)
            else:
                other = np.roll(target[:, ::-1], int(rng.integers(-60, 60)), axis=1)
            prev = data.damaged_matte(target, rng, other)
        x = data.network_input(data.to_network(img), prev)
        return torch.from_numpy(x), torch.from_numpy(target)


def loss_fn(logits, target):
    """Cross-entropy plus Dice over the 90 rows of the frame."""
    logits = logits[:, 0, :data.NET_H].float()
    ce = F.binary_cross_entropy_with_logits(logits, target)
    p = torch.sigmoid(logits)
    inter = (p * target).sum(dim=(1, 2))
    dice = 1 - (2 * inter + 1) / (p.sum(dim=(1, 2)) + target.sum(dim=(1, 2)) + 1)
    return ce + dice.mean(), ce


def learning_rate(args, seen, elapsed_frac=0.0):
    """Linear warm-up, then linear decay to the end of the schedule: the planned samples or the deadline,
    whichever comes first."""
    warm = min(1.0, seen / args.warmup)
    return args.lr * warm * max(0.02, 1 - max(seen / args.total, elapsed_frac))


def pin_worker(_):
    if PIN:
        os.sched_setaffinity(0, PIN)


PIN = None


def save(path, net, opt, seen, args, best):
    tmp = path + ".tmp"
    torch.save({"model": net.state_dict(), "opt": opt.state_dict(), "seen": seen, "args": vars(args),
                "best": best}, tmp)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--total", type=int, default=1_000_000, help="samples of the whole schedule")
    ap.add_argument("--batch", type=int, default=32)
    ap.add_argument("--lr", type=float, default=4e-3)
    ap.add_argument("--wd", type=float, default=1e-4)
    ap.add_argument("--warmup", type=int, default=20_000)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--workers", type=int, default=2)
    ap.add_argument("--bf16", type=int, default=0)
    ap.add_argument("--channels_last", type=int, default=0)
    ap.add_argument("--seed", type=int, default=5)
    ap.add_argument("--val_every", type=int, default=60_000)
    ap.add_argument("--ckpt_minutes", type=float, default=10)
    ap.add_argument("--deadline", type=float, default=0,
                    help="unix time by which the learning rate has decayed; the run then saves and stops")
    ap.add_argument("--worker_cores", default="", help="cores of the data workers, e.g. 14")
    ap.add_argument("--main_cores", default="", help="cores of the training threads, e.g. 10,11,12,13")
    ap.add_argument("--bench", type=int, default=0, help="time this many steps and stop")
    ap.add_argument("--own", type=float, default=0.15, help="share of scenes that keep a photo's own surroundings")
    ap.add_argument("--framing", default="", help="shares of the scene framing, as JSON (default: the training's)")
    ap.add_argument("--cache", required=True, help="folder of the decoded photos")
    ap.add_argument("--hard", type=int, default=1, help="mine the rooms' views the network calls person")
    ap.add_argument("--replay", type=float, default=0.0,
                    help="share of samples drawn from the scenes the network got most wrong, mined again after "
                         "every validation (0: no scene mining)")
    ap.add_argument("--mine", type=int, default=3000, help="scenes drawn for each round of mining")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    if args.main_cores:
        os.sched_setaffinity(0, {int(c) for c in args.main_cores.split(",")})
    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)

    net = model.SegNet()
    if args.channels_last:
        net = net.to(memory_format=torch.channels_last)
    opt = torch.optim.AdamW(net.parameters(), lr=args.lr, weight_decay=args.wd)
    seen, best = 0, 0.0
    last = os.path.join(args.out, "last.pt")
    if os.path.exists(last):
        ck = torch.load(last)
        net.load_state_dict(ck["model"])
        opt.load_state_dict(ck["opt"])
        for state in opt.state.values():  # keep the moments in the parameters' memory layout
            for k, v in state.items():
                if torch.is_tensor(v) and v.dim() == 4:
                    state[k] = v.contiguous(memory_format=torch.channels_last if args.channels_last
                                            else torch.contiguous_format)
        seen, best = ck["seen"], ck.get("best", 0.0)
        print("resumed at", seen, flush=True)
    log = open(os.path.join(args.out, "train.log"), "a")

    val = None if args.bench else evaluate.Validation(args.cache)
    global PIN
    PIN = {int(c) for c in args.worker_cores.split(",") if c}
    cache = data.index_people(data.load_cache("train", args.cache), "train")
    if args.hard:  # mined once, by the network this run starts from
        path = os.path.join(args.out, "hard.pkl")
        if not os.path.exists(path):
            views, mean = mine_hard(net, cache, args.seed)
            with open(path, "wb") as f:
                pickle.dump({"views": views, "seen": seen, "called": mean}, f)
        with open(path, "rb") as f:
            cache["hard"] = pickle.load(f)["views"]
        print("hard views", len(cache["hard"]), flush=True)
    framing = json.loads(args.framing) if args.framing else data.TRAIN_FRAMING
    mined_path = os.path.join(args.out, "mined.pkl")
    mined = {}  # round -> the scenes kept that round; the last three rounds are replayed

    def loader_from(start):
        """The scenes from sample `start` on: to the next validation when scenes are mined, else to the end."""
        count = (next_val - start + 2 * args.batch) if args.replay else max(0, args.total * 2 - start)
        keys = [k for r in sorted(mined)[-3:] for k in mined[r]]
        scenes = Scenes(args.seed, start, max(args.batch, count), cache, args.own, framing, keys, args.replay)
        return torch.utils.data.DataLoader(
            scenes, batch_size=args.batch, shuffle=False, num_workers=args.workers, drop_last=True,
            persistent_workers=False, prefetch_factor=4, worker_init_fn=pin_worker)

    def mine_round():
        round_ = seen // args.val_every
        if round_ not in mined:
            tm = time.time()
            mined[round_], wrong = mine_scenes(net, cache, args.seed, round_, args.own, framing, args.mine)
            with open(mined_path + ".tmp", "wb") as f:
                pickle.dump(mined, f)
            os.replace(mined_path + ".tmp", mined_path)
            msg = "mined round %d: %d scenes kept, %.4f of the frame wrongly called person, %.0f s" % (
                round_, len(mined[round_]), wrong, time.time() - tm)
            print(msg, flush=True)
            log.write(msg + "\n")
            log.flush()

    t0 = time.time()
    start_seen = seen

    def elapsed_frac():
        """Share of the time left at the start of this run that has passed, when a deadline is set."""
        if not args.deadline:
            return 0.0
        done = (time.time() - t0) / max(1.0, args.deadline - t0)
        left = 1 - start_seen / args.total  # what this run has to cover of the schedule
        return start_seen / args.total + done * left
    last_ckpt = time.time()
    next_val = (seen // args.val_every + 1) * args.val_every
    run_loss, run_ce, run_n = 0.0, 0.0, 0
    steps = 0
    net.train()
    if args.replay and os.path.exists(mined_path):
        with open(mined_path, "rb") as f:
            mined = pickle.load(f)
    done = False
    while not done:
        if args.replay:
            mine_round()
        for x, t in loader_from(seen):
            if args.channels_last:
                x = x.contiguous(memory_format=torch.channels_last)
            for g in opt.param_groups:
                g["lr"] = learning_rate(args, seen, elapsed_frac())
            with torch.autocast("cpu", dtype=torch.bfloat16, enabled=bool(args.bf16)):
                logits = net(x)
            loss, ce = loss_fn(logits, t)
            opt.zero_grad(set_to_none=True)
            loss.backward()
            opt.step()
            seen += x.shape[0]
            steps += 1
            run_loss += float(loss)
            run_ce += float(ce)
            run_n += 1
            if args.bench and steps == 5:
                tb = time.time()
            if args.bench and steps == args.bench + 5:
                print("samples/s %.1f" % (args.bench * args.batch / (time.time() - tb)), flush=True)
                return
            if steps % 50 == 0:
                msg = "seen %d loss %.4f ce %.4f lr %.5f samples/s %.1f" % (
                    seen, run_loss / run_n, run_ce / run_n, learning_rate(args, seen, elapsed_frac()),
                    (seen - start_seen) / (time.time() - t0))
                print(msg, flush=True)
                log.write(msg + "\n")
                log.flush()
                run_loss, run_ce, run_n = 0.0, 0.0, 0
            done = seen >= args.total or bool(args.deadline and time.time() > args.deadline)
            validated = False
            if seen >= next_val or done:
                next_val += args.val_every
                validated = True
                net.eval()
                res = val.run(net)
                net.train()
                res["seen"] = seen
                log.write("val " + json.dumps(res) + "\n")
                log.flush()
                print("val", json.dumps(res), flush=True)
                point = {"model": net.state_dict(), "seen": seen, "val": res}
                torch.save(point, os.path.join(args.out, "at_%d.pt" % seen))
                if res["rooms_iou"] + res["calls_iou"] + res["concealed"] > best:
                    best = res["rooms_iou"] + res["calls_iou"] + res["concealed"]
                    torch.save(point, os.path.join(args.out, "best.pt"))
            if time.time() - last_ckpt > args.ckpt_minutes * 60 or done:
                save(last, net, opt, seen, args, best)
                last_ckpt = time.time()
            if done or (validated and args.replay):
                break  # with mining, the scenes after a validation are drawn from a fresh round
        else:
            done = True  # the stream ran out
    log.close()


if __name__ == "__main__":
    main()
