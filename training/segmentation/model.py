"""The person-matte network and the two matte refinement networks, as the library builds them.

Layers are declared in the library's build order, which is also the order of the weight file. Every
convolution that the library runs with a ReLU is trained as convolution, batch normalisation, ReLU; the
normalisation is folded into the convolution on export.
"""
import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F


class ConvBN(nn.Module):
    """A convolution with bias and ReLU in the library; trained with batch normalisation in between."""

    def __init__(self, cin, cout, k, dilation=1, bn=True):
        super().__init__()
        self.conv = nn.Conv2d(cin, cout, k, padding=dilation * (k // 2), dilation=dilation, bias=True)
        self.bn = nn.BatchNorm2d(cout) if bn else None

    def forward(self, x):
        x = self.conv(x)
        if self.bn is not None:
            x = self.bn(x)
        return F.relu(x)

    def folded(self):
        """(weight [out][in][ky][kx], bias) with the normalisation folded in."""
        w = self.conv.weight.detach().double()
        b = self.conv.bias.detach().double()
        if self.bn is not None:
            bn = self.bn
            f = bn.weight.detach().double() / torch.sqrt(bn.running_var.double() + bn.eps)
            w = w * f[:, None, None, None]
            b = (b - bn.running_mean.double()) * f + bn.bias.detach().double()
        return w.float(), b.float()


class Plain(nn.Module):
    """A 1x1 convolution with bias and no ReLU."""

    def __init__(self, cin, cout):
        super().__init__()
        self.conv = nn.Conv2d(cin, cout, 1, bias=True)

    def forward(self, x):
        return self.conv(x)

    def folded(self):
        return self.conv.weight.detach().float(), self.conv.bias.detach().float()


class ConvBlock(nn.Module):
    def __init__(self, cin, cout, convs=3):
        super().__init__()
        self.convs = nn.ModuleList([ConvBN(cin if i == 0 else cout, cout, 3) for i in range(convs)])

    def forward(self, x):
        for c in self.convs:
            x = c(x)
        return x

    def layers(self):
        return list(self.convs)


class AtrousBlock(nn.Module):
    def __init__(self, cin, cout):
        super().__init__()
        self.branches = nn.ModuleList([
            ConvBN(cin, cout, 1),
            ConvBN(cin, cout, 3, 1),
            ConvBN(cin, cout, 3, 3),
            ConvBN(cin, cout, 3, 5),
        ])
        self.global_avg = ConvBN(cin, cout, 1)
        self.project = ConvBN(5 * cout, cout, 1)

    def forward(self, x):
        outs = [b(x) for b in self.branches]
        pooled = self.global_avg(x.mean(dim=(2, 3), keepdim=True))
        outs.append(pooled.expand(-1, -1, x.shape[2], x.shape[3]))
        return self.project(torch.cat(outs, 1))

    def layers(self):
        return list(self.branches) + [self.global_avg, self.project]


class SegNet(nn.Module):
    """Input 4 x 96 x 160 (B, G, R in 0..1, previous matte); output the logit of the matte, 1 x 96 x 160."""

    def __init__(self, in_channels=4, base=16, depth=3):
        super().__init__()
        self.depth = depth
        c = base
        self.down = nn.ModuleList()
        cin = in_channels
        for _ in range(depth - 1):
            self.down.append(ConvBlock(cin, c))
            cin, c = c, c * 2
        self.aspp = AtrousBlock(cin, c)
        self.up_conv = nn.ModuleList()
        self.up_block = nn.ModuleList()
        k = c
        for _ in range(depth - 1):
            self.up_conv.append(Plain(k, 2 * k))
            self.up_block.append(ConvBlock(k, k // 2))
            k //= 2
        self.last = Plain(k, 4)

    def forward(self, x, all_channels=False):
        skips = []
        for block in self.down:
            x = block(x)
            skips.append(x)
            x = F.max_pool2d(x, 2)
        x = self.aspp(x)
        for conv, block, skip in zip(self.up_conv, self.up_block, reversed(skips)):
            x = F.pixel_shuffle(conv(x), 2)
            x = block(torch.cat([x, skip], 1))
        x = self.last(x)
        return x if all_channels else x[:, :1]

    def layers(self):
        """The weighted layers in the library's order: encoder blocks, atrous block, then per decoder
        level its 1x1 convolution and block, then "Last"."""
        out = []
        for block in self.down:
            out += block.layers()
        out += self.aspp.layers()
        for conv, block in zip(self.up_conv, self.up_block):
            out.append(conv)
            out += block.layers()
        out.append(self.last)
        return out


class RefineNet(nn.Module):
    """The matte refinement at the mid resolution: level - 1 separable blocks.

    Input: the matte (nearest upscale of the network's) and the guide (mid frame B, G, R / 255). Output: the
    refined matte, matte + ReLU(correction), which can only raise the matte."""

    def __init__(self, level):
        super().__init__()
        self.level = level
        self.initial = nn.Conv2d(4, 4, 1)
        self.dw = nn.ModuleList([nn.Conv2d(4, 4, 3, padding=1, groups=4, bias=False) for _ in range(level - 1)])
        self.pw = nn.ModuleList([nn.Conv2d(4, 4, 1) for _ in range(level - 1)])
        self.final_dc = nn.Conv2d(4, 4, 3, padding=1, groups=4)
        self.final_conv = nn.Conv2d(4, 4, 1)
        nn.init.constant_(self.final_conv.bias, 0.02)
        self.slope = 0.0  # leak of the ReLUs while training, annealed to 0: keeps dead units learning

    def forward(self, matte, guide):
        def relu(t):
            return F.leaky_relu(t, self.slope) if self.slope > 0 else F.relu(t)

        x = torch.cat([matte, guide], 1)
        y = relu(self.initial(x))
        for dw, pw in zip(self.dw, self.pw):
            y = relu(pw(dw(y)))
        z = self.final_dc(y)
        r = relu(self.final_conv(z))
        return matte + r[:, :1]

    def weight_arrays(self):
        """Kernel weights then biases per layer, in the library's order."""
        arrays = [self.initial.weight, self.initial.bias]
        for dw, pw in zip(self.dw, self.pw):
            arrays += [dw.weight, pw.weight, pw.bias]
        arrays += [self.final_dc.weight, self.final_dc.bias, self.final_conv.weight, self.final_conv.bias]
        return [a.detach().float().cpu().numpy() for a in arrays]


def segnet_blob(net):
    """Little-endian fp32 weights of the network with batch normalisation folded, in build order."""
    parts = []
    for layer in net.layers():
        w, b = layer.folded()
        parts += [w.numpy().ravel(), b.numpy().ravel()]
    return np.concatenate(parts).astype("<f4").tobytes()


def refine_blob(net):
    return np.concatenate([a.ravel() for a in net.weight_arrays()]).astype("<f4").tobytes()


class FoldedSegNet(nn.Module):
    """The network as the library runs it: plain convolutions with the folded weights, fed from a blob."""

    def __init__(self, blob, depth=3, base=16, in_channels=4):
        super().__init__()
        ref = SegNet(in_channels, base, depth)
        data = np.frombuffer(blob, "<f4")
        self.params = []
        pos = 0
        for layer in ref.layers():
            conv = layer.conv
            n = conv.weight.numel()
            w = torch.from_numpy(data[pos:pos + n].copy()).view_as(conv.weight)
            pos += n
            b = torch.from_numpy(data[pos:pos + conv.out_channels].copy())
            pos += conv.out_channels
            self.params.append((w, b, conv.padding, conv.dilation, isinstance(layer, ConvBN)))
        assert pos == data.size, (pos, data.size)
        self.depth = depth

    def forward(self, x, record=None, rounding=None):
        """`rounding`, when given, is applied to the input, the weights and every activation (as half precision
        stores them); `record` receives the largest magnitude of each convolution's output."""
        r = rounding or (lambda t: t)
        it = iter(self.params)

        def conv(t):
            w, b, pad, dil, relu = next(it)
            t = F.conv2d(t, r(w), r(b), padding=pad, dilation=dil)
            t = r(F.relu(t) if relu else t)
            if record is not None:
                record.append(float(t.abs().max()))
            return t

        x = r(x)
        skips = []
        for _ in range(self.depth - 1):
            for _ in range(3):
                x = conv(x)
            skips.append(x)
            x = F.max_pool2d(x, 2)
        outs = [conv(x) for _ in range(4)]
        outs.append(conv(r(x.mean(dim=(2, 3), keepdim=True))).expand(-1, -1, x.shape[2], x.shape[3]))
        x = conv(torch.cat(outs, 1))
        for skip in reversed(skips):
            x = F.pixel_shuffle(conv(x), 2)
            x = torch.cat([x, skip], 1)
            for _ in range(3):
                x = conv(x)
        return conv(x)
