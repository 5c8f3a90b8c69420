"""The application icon: the player on an energy pad, on a rounded floor tile, seen from above
like in the game. Painted once at 768 x 768 samples (a multiple of every size) and averaged
down, so each size is the same picture."""
import math
import os

import numpy as np

from . import figures
from . import paint as P
from . import png

SIZES = (16, 32, 48, 64, 128, 256)
# The sizes the program carries inside itself for its windows (colour and grey mask, as the
# game's textures are stored).
EMBEDDED = SIZES
DESIGN = 128  # drawing units across the icon
SAMPLES = 768


def paint():
    sp = P.Sprite(DESIGN, DESIGN, ss=SAMPLES // DESIGN)
    X, Y = sp.X, sp.Y
    c = DESIGN / 2.0
    # the floor tile
    tile = P.box(X, Y, c, c, 60, 60, 20)
    sp.outline(tile, 1.5, (10, 14, 22), 1.0)
    shade = np.clip((X + Y) / (2.0 * DESIGN), 0, 1)[..., None]
    floor = P.rgb((46, 70, 96)) * (1 - shade) + P.rgb((20, 32, 50)) * shade
    sp.shade(tile, floor, bevel=6, spec=0.15, flat=1.0)
    # the energy pad under the figure
    hexa = [(c + 50 * math.cos(math.pi / 3 * i), c + 50 * math.sin(math.pi / 3 * i)) for i in range(6)]
    d = P.polygon(X, Y, hexa)
    sp.outline(d, 1.5)
    sp.shade(d, (150, 160, 170), bevel=5, spec=0.5)
    hexi = [(c + 40 * math.cos(math.pi / 3 * i), c + 40 * math.sin(math.pi / 3 * i)) for i in range(6)]
    di = P.polygon(X, Y, hexi)
    rr = np.clip(np.hypot(X - c, Y - c) / 40, 0, 1)
    col = np.stack([0.35 + 0.5 * rr, 0.95 - 0.1 * rr, 0.9 + 0.1 * rr], -1).clip(0, 1)
    sp.shade(di, col, bevel=4, amb=1.0, dif=0.2, spec=0.3)
    # the player, facing the upper right corner, with its shadow cast down and to the right
    fx, fy = math.sqrt(0.5), -math.sqrt(0.5)
    px, py = c - 11 * fx, c - 11 * fy

    def frame(ox, oy):
        U = (X - px - ox) * fx + (Y - py - oy) * fy
        V = (X - px - ox) * -fy + (Y - py - oy) * fx
        return U, V

    ghost = P.Sprite(DESIGN, DESIGN, ss=SAMPLES // DESIGN)
    figures.paint_player(ghost, *frame(5, 6))
    sp.put(P.blur(ghost.a, 3 * sp.ss), P.rgb((0, 0, 0)), 0.55)
    figures.paint_player(sp, *frame(0, 0))
    return sp.rgb, sp.a


def reduce(rgb, a, size):
    """Averages the premultiplied samples down to size x size; returns straight RGBA bytes."""
    k = SAMPLES // size
    pa = a.reshape(size, k, size, k).mean(axis=(1, 3))
    pc = rgb.reshape(size, k, size, k, 3).mean(axis=(1, 3))
    straight = np.where(pa[..., None] > 0, pc / np.maximum(pa, 1e-9)[..., None], 0)
    out = np.zeros((size, size, 4), dtype=np.uint8)
    out[..., :3] = np.round(np.clip(straight, 0, 1) * 255)
    out[..., 3] = np.round(np.clip(pa, 0, 1) * 255)
    out[out[..., 3] == 0, :3] = 0
    return out


def build(out):
    os.makedirs(out, exist_ok=True)
    rgb, a = paint()
    for n in SIZES:
        px = reduce(rgb, a, n)
        png.write_png(os.path.join(out, "%d.png" % n), px, "RGBA")
        if n in EMBEDDED:
            png.write_png(os.path.join(out, "window%d.png" % n), px[..., :3], "RGB")
            png.write_png(os.path.join(out, "window%dmask.png" % n), px[..., 3], "L")
