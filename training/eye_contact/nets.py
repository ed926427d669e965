"""The three eye networks as trained (half the product's width), and their export to the product's layouts.

Exported blobs hold, layer by layer in the product's layer order, 32-bit little-endian floats: convolution weights
[out][in][ky][kx] then biases, depthwise weights [channel][ky][kx], transposed convolution weights
[in][out][ky][kx] then biases, dense weights [out][in] then biases. Batch normalisation is folded into the
convolution before it; the channels the half-width networks lack are zeros.
"""
import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F

# ---------------------------------------------------------------- training modules


class Sep(nn.Module):
    """3x3 depthwise (no bias) then 1x1 pointwise with bias and ReLU; batch norm folded into the pointwise."""

    def __init__(self, cin, cout):
        super().__init__()
        self.dw = nn.Conv2d(cin, cin, 3, padding=1, groups=cin, bias=False)
        self.pw = nn.Conv2d(cin, cout, 1)
        self.bn = nn.BatchNorm2d(cout)

    def forward(self, x):
        return F.relu(self.bn(self.pw(self.dw(x))))


class Subnet(nn.Module):
    def __init__(self, cin, cout):
        super().__init__()
        self.sc0, self.sc1, self.scx = Sep(cin, cout), Sep(cout, cout), Sep(cout, cout)

    def forward(self, x):
        a = self.sc0(x)
        return self.scx(a + self.sc1(a))


class FlowNet(nn.Module):
    """Eye-flow network at base width b (the product runs b = 32; trained at 16)."""

    def __init__(self, b=16):
        super().__init__()
        self.b = b
        self.ds0, self.ds1 = Subnet(4, b), Subnet(b, 2 * b)
        self.e0, self.e2, self.e4 = Subnet(2 * b, 4 * b), Subnet(4 * b, 8 * b), Subnet(8 * b, 16 * b)
        self.t5 = nn.ConvTranspose2d(16 * b, 8 * b, 2, 2)
        self.e7 = Subnet(16 * b, 8 * b)
        self.t8 = nn.ConvTranspose2d(8 * b, 4 * b, 2, 2)
        self.e10 = Subnet(8 * b, 4 * b)
        # The exit stage is linear (two 2x2 transposed convolutions and a 1x1 convolution): one 4x4 map.
        self.exit = nn.ConvTranspose2d(4 * b, 4, 4, 4)
        nn.init.zeros_(self.exit.bias)
        with torch.no_grad():
            self.exit.weight.mul_(0.1)

    def forward(self, x):
        x = F.max_pool2d(self.ds0(x), 2)
        x = F.max_pool2d(self.ds1(x), 2)
        b0 = self.e0(x)
        b1 = self.e2(F.max_pool2d(b0, 2))
        v = self.e4(F.max_pool2d(b1, 2))
        v = self.e7(torch.cat([self.t5(v), b1], 1))
        v = self.e10(torch.cat([self.t8(v), b0], 1))
        return self.exit(v)


class ConvBnRelu(nn.Module):
    def __init__(self, cin, cout):
        super().__init__()
        self.conv = nn.Conv2d(cin, cout, 3, padding=1)
        self.bn = nn.BatchNorm2d(cout)

    def forward(self, x):
        return F.relu(self.bn(self.conv(x)))


class Classifier(nn.Module):
    """Gaze-quality classifier at width b (the product runs 32; trained at 16)."""

    def __init__(self, b=16):
        super().__init__()
        self.b = b
        self.c = nn.ModuleList([ConvBnRelu(8, b), ConvBnRelu(b, 2 * b), ConvBnRelu(2 * b, 4 * b),
                                ConvBnRelu(4 * b, 8 * b)])
        self.dense = nn.Linear(8 * b, 3)

    def forward(self, x):
        for c in self.c:
            x = F.max_pool2d(c(x), 2)
        return self.dense(F.avg_pool2d(x, 4).flatten(1))


def _rpad(x, p):
    return F.pad(x, (p, p, p, p), mode="reflect")


class Refinery(nn.Module):
    """Refinement network at width b (the product runs 64; trained at 32), reflect padding, starting as identity."""

    def __init__(self, b=32):
        super().__init__()
        self.b = b
        c = lambda i, o, k=3: nn.Conv2d(i, o, k)
        self.conv1_0, self.conv1_1, self.conv2 = c(6, b), c(b, b), c(b, b)
        self.conv2A, self.conv2B = nn.Conv2d(b // 2, b, 3, stride=2), nn.Conv2d(b // 2, b, 3, stride=2)
        self.conv3 = c(2 * b, 2 * b)
        self.conv3A, self.conv3B = c(b, 2 * b), c(b, 2 * b)
        self.conv4 = c(4 * b, 2 * b, 1)
        self.up4_conv = c(b + b // 2, 2 * b)
        self.up4_dw = nn.Conv2d(2 * b, 2 * b, 5, groups=2 * b, bias=False)
        self.up5_conv = c(b + b // 2, b)
        self.up5_dw = nn.Conv2d(b, b, 5, groups=b, bias=False)
        self.out = c(b + 6, 3)
        with torch.no_grad():
            self.out.weight.zero_()
            self.out.bias.zero_()
            for k in range(3):
                self.out.weight[k, b + k, 1, 1] = 1.0

    @staticmethod
    def shuffle(a, bb):
        return torch.stack([a, bb], 2).flatten(1, 2)  # channel c of input p -> 2c + p

    def forward(self, x):
        r = F.relu
        s1 = r(self.conv1_1(_rpad(r(self.conv1_0(_rpad(x, 1))), 1)))
        s2 = r(self.conv2(_rpad(F.max_pool2d(s1, 2), 1)))
        h = s2.shape[1] // 2
        pad_rb = lambda t: F.pad(t, (0, 1, 0, 1), mode="reflect")
        t = self.shuffle(r(self.conv2A(pad_rb(s2[:, :h]))), r(self.conv2B(pad_rb(s2[:, h:]))))
        t = r(self.conv3(_rpad(t, 1)))
        h = t.shape[1] // 2
        t = self.shuffle(r(self.conv3A(_rpad(t[:, :h], 1))), r(self.conv3B(_rpad(t[:, h:], 1))))
        t = r(self.conv4(t))
        t = torch.cat([s2, F.pixel_shuffle(t, 2)], 1)
        t = self.up4_dw(_rpad(r(self.up4_conv(_rpad(t, 1))), 2))
        t = torch.cat([s1, F.pixel_shuffle(t, 2)], 1)
        t = self.up5_dw(_rpad(r(self.up5_conv(_rpad(t, 1))), 2))
        return r(self.out(_rpad(torch.cat([t, x], 1), 1)))


# ---------------------------------------------------------------- export


def _np(t):
    return t.detach().cpu().double().numpy()


def fold(sep_or_conv):
    """(weight, bias) of a convolution with its batch norm folded in."""
    conv = sep_or_conv.pw if isinstance(sep_or_conv, Sep) else sep_or_conv.conv
    bn = sep_or_conv.bn
    g = _np(bn.weight) / np.sqrt(_np(bn.running_var) + bn.eps)
    w = _np(conv.weight) * g[:, None, None, None]
    b = (_np(conv.bias) - _np(bn.running_mean)) * g + _np(bn.bias)
    return w, b


def cmap(n_half, n_full, halves=1):
    """Full-layout channel of each trained channel; a tensor made of `halves` equal parts keeps each part's place."""
    ph, pf = n_half // halves, n_full // halves
    return np.concatenate([np.arange(ph) + k * pf for k in range(halves)])


def embed_conv(w, b, out_map, in_map, n_out, n_in):
    W = np.zeros((n_out, n_in) + w.shape[2:])
    W[np.ix_(out_map, in_map)] = w
    B = np.zeros(n_out)
    B[out_map] = b
    return [W, B]


def embed_dw(w, c_map, n):
    W = np.zeros((n,) + w.shape[2:])
    W[c_map] = w[:, 0]
    return [W]


def embed_tconv(w, b, in_map, out_map, n_in, n_out):
    W = np.zeros((n_in, n_out) + w.shape[2:])
    W[np.ix_(in_map, out_map)] = w
    B = np.zeros(n_out)
    B[out_map] = b
    return [W, B]


def _subnet(s, in_map, out_map, n_in, n_out):
    """Six arrays of a residual block: depthwise, pointwise (+bias) for SC0, SC1, SCX."""
    out = []
    mid = out_map
    for sep, im, ni in ((s.sc0, in_map, n_in), (s.sc1, mid, n_out), (s.scx, mid, n_out)):
        out += embed_dw(_np(sep.dw.weight), im, ni)
        w, b = fold(sep)
        out += embed_conv(w, b, out_map, im, n_out, ni)
    return out


def flow_arrays(net, B=32):
    b = net.b
    m = lambda k, halves=1: cmap(k * b, k * B, halves)
    arrs = []
    arrs += _subnet(net.ds0, np.arange(4), m(1), 4, B)
    arrs += _subnet(net.ds1, m(1), m(2), B, 2 * B)
    arrs += _subnet(net.e0, m(2), m(4), 2 * B, 4 * B)
    arrs += _subnet(net.e2, m(4), m(8), 4 * B, 8 * B)
    arrs += _subnet(net.e4, m(8), m(16), 8 * B, 16 * B)
    arrs += embed_tconv(_np(net.t5.weight), _np(net.t5.bias), m(16), m(8), 16 * B, 8 * B)
    arrs += _subnet(net.e7, m(16, 2), m(8), 16 * B, 8 * B)
    arrs += embed_tconv(_np(net.t8.weight), _np(net.t8.bias), m(8), m(4), 8 * B, 4 * B)
    arrs += _subnet(net.e10, m(8, 2), m(4), 8 * B, 4 * B)
    arrs += exit_arrays(_np(net.exit.weight), _np(net.exit.bias), m(4), 4 * B)
    return arrs


def exit_arrays(M, bias, in_map, C):
    """Factor the 4x4 stride-4 map M [in][4][4][4] into Tconv0, Tconv1 (C -> C, 2x2) and Conv0 (C -> 4)."""
    T0 = np.zeros((C, C, 2, 2))
    T1 = np.zeros((C, C, 2, 2))
    for a1 in range(2):
        for b1 in range(2):
            g = 2 * a1 + b1
            for o in range(4):
                for a0 in range(2):
                    for b0 in range(2):
                        j = g * (C // 4) + o * 4 + 2 * a0 + b0
                        T0[in_map, j, a1, b1] = M[:, o, 2 * a1 + a0, 2 * b1 + b0]
                        T1[j, o, a0, b0] = 1.0
    C0 = np.zeros((4, C, 1, 1))
    for o in range(4):
        C0[o, o] = 1.0
    return [T0, np.zeros(C), T1, np.zeros(C), C0, bias.copy()]


def classifier_arrays(net, B=32):
    b = net.b
    arrs = []
    cin_h, cin_f, in_map = 8, 8, np.arange(8)
    for k, c in enumerate(net.c):
        w, bb = fold(c)
        n_out = B * 2 ** k
        out_map = np.arange(b * 2 ** k)
        arrs += embed_conv(w, bb, out_map, in_map, n_out, cin_f)
        in_map, cin_f = out_map, n_out
    W = np.zeros((16, 8 * B))
    W[:3, : 8 * b] = _np(net.dense.weight)
    Bs = np.zeros(16)
    Bs[:3] = _np(net.dense.bias)
    return arrs + [W, Bs]


def refinery_arrays(net, B=64):
    b = net.b
    ar = np.arange
    conv = lambda c, om, im, no, ni: embed_conv(_np(c.weight), _np(c.bias), om, im, no, ni)
    s1 = ar(b)                      # conv1_1 out: b of B
    s2 = cmap(b, B, 2)              # conv2 out, split in two halves
    half_in = ar(b // 2)              # a half of s2, as an input of B/2 channels
    br = ar(b)                      # a branch output: b of B
    sh1 = ar(2 * b)                 # interleaved 2 x b of 2 x B
    t3 = cmap(2 * b, 2 * B, 2)      # conv3 out, split in two halves
    br3 = ar(2 * b)
    sh3 = ar(4 * b)
    c4 = ar(2 * b)
    cat4 = np.concatenate([s2, B + ar(b // 2)])
    u4 = ar(2 * b)
    cat5 = np.concatenate([s1, B + ar(b // 2)])
    u5 = ar(b)
    cat_in = np.concatenate([u5, B + ar(6)])
    a = []
    a += conv(net.conv1_0, s1, ar(6), B, 6)
    a += conv(net.conv1_1, s1, s1, B, B)
    a += conv(net.conv2, s2, s1, B, B)
    a += conv(net.conv2A, br, half_in, B, B // 2)
    a += conv(net.conv2B, br, half_in, B, B // 2)
    a += conv(net.conv3, t3, sh1, 2 * B, 2 * B)
    a += conv(net.conv3A, br3, ar(b), 2 * B, B)
    a += conv(net.conv3B, br3, ar(b), 2 * B, B)
    a += conv(net.conv4, c4, sh3, 2 * B, 4 * B)
    a += conv(net.up4_conv, u4, cat4, 2 * B, B + B // 2)
    a += embed_dw(_np(net.up4_dw.weight), u4, 2 * B)
    a += conv(net.up5_conv, u5, cat5, B, B + B // 2)
    a += embed_dw(_np(net.up5_dw.weight), u5, B)
    # The output convolution has 72 input slots; the two after the 70 channels are zero.
    a += conv(net.out, ar(3), cat_in, 3, 72)
    return a


def blob(arrays):
    return np.concatenate([np.asarray(x, np.float64).ravel() for x in arrays]).astype("<f4")


# ---------------------------------------------------------------- reference forwards over the product's layouts


class Reader:
    def __init__(self, flat):
        self.w, self.i = torch.from_numpy(np.asarray(flat, np.float32)), 0

    def take(self, *shape):
        n = int(np.prod(shape))
        t = self.w[self.i:self.i + n].reshape(shape)
        self.i += n
        return t


def ref_flow(flat, x, B=32):
    """The product's eye-flow network (base 32) from its blob; x: [batch][4][32][64] -> [batch][4][32][64]."""
    R = Reader(flat)

    def sep(x, cin, cout):
        x = F.conv2d(x, R.take(cin, 1, 3, 3), padding=1, groups=cin)
        return F.relu(F.conv2d(x, R.take(cout, cin, 1, 1), R.take(cout)))

    def subnet(x, cin, cout):
        a = sep(x, cin, cout)
        s = sep(a, cout, cout)
        return sep(a + s, cout, cout)

    def tconv(x, cin, cout):
        return F.conv_transpose2d(x, R.take(cin, cout, 2, 2), R.take(cout), stride=2)

    x = F.max_pool2d(subnet(x, 4, B), 2)
    x = F.max_pool2d(subnet(x, B, 2 * B), 2)
    b0 = subnet(x, 2 * B, 4 * B)
    b1 = subnet(F.max_pool2d(b0, 2), 4 * B, 8 * B)
    v = subnet(F.max_pool2d(b1, 2), 8 * B, 16 * B)
    v = subnet(torch.cat([tconv(v, 16 * B, 8 * B), b1], 1), 16 * B, 8 * B)
    v = subnet(torch.cat([tconv(v, 8 * B, 4 * B), b0], 1), 8 * B, 4 * B)
    v = tconv(tconv(v, 4 * B, 4 * B), 4 * B, 4 * B)
    y = F.conv2d(v, R.take(4, 4 * B, 1, 1), R.take(4))
    assert R.i == R.w.numel()
    return y


def ref_classifier(flat, x, B=32):
    """The product's classifier from its blob; x: [n][8][64][64] -> [n][16]."""
    R = Reader(flat)
    cin = 8
    for k in range(4):
        cout = B * 2 ** k
        x = F.max_pool2d(F.relu(F.conv2d(x, R.take(cout, cin, 3, 3), R.take(cout), padding=1)), 2)
        cin = cout
    x = F.avg_pool2d(x, 4).flatten(1)
    y = x @ R.take(16, cin).T + R.take(16)
    assert R.i == R.w.numel()
    return y


def ref_refinery(flat, x, B=64):
    """The product's refinement network from its blob; x: [batch][6][32][64] -> [batch][3][32][64]."""
    R = Reader(flat)
    r = F.relu

    def conv(x, cin, cout, k=3, stride=1, pad="same"):
        w, b = R.take(cout, cin, k, k), R.take(cout)
        if k == 3 and stride == 1:
            x = _rpad(x, 1)
        elif stride == 2:
            x = F.pad(x, (0, 1, 0, 1), mode="reflect")
        return r(F.conv2d(x, w, b, stride=stride))

    def dw(x, c):
        return F.conv2d(_rpad(x, 2), R.take(c, 1, 5, 5), groups=c)

    shuffle = Refinery.shuffle
    s1 = conv(conv(x, 6, B), B, B)
    s2 = conv(F.max_pool2d(s1, 2), B, B)
    t = shuffle(conv(s2[:, :B // 2], B // 2, B, stride=2), conv(s2[:, B // 2:], B // 2, B, stride=2))
    t = conv(t, 2 * B, 2 * B)
    t = shuffle(conv(t[:, :B], B, 2 * B), conv(t[:, B:], B, 2 * B))
    t = conv(t, 4 * B, 2 * B, k=1)
    t = dw(conv(torch.cat([s2, F.pixel_shuffle(t, 2)], 1), B + B // 2, 2 * B), 2 * B)
    t = dw(conv(torch.cat([s1, F.pixel_shuffle(t, 2)], 1), B + B // 2, B), B)
    cat = torch.cat([t, x, torch.zeros_like(x[:, :2])], 1)
    y = conv(cat, 72, 3)
    assert R.i == R.w.numel()
    return y
