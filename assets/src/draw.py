#!/usr/bin/python3
"""Draws every picture of Orvistan! and writes them into assets/.

Run with Debian's python3-pil:  /usr/bin/python3 assets/src/draw.py [OUTDIR]
The outputs are committed, so building the program never needs Python; the
tests redraw them into a scratch folder and compare, when this Pillow is there.

The identity: a program window (navy frame, blue title bar) with a bright
orange-red icon tile carrying a white sparkle placed over its corner -- the
program's new icon.  Small sizes are drawn pixel by pixel, larger ones from the
shapes below, supersampled.
"""

import math
import os
import struct
import sys

from PIL import Image, ImageDraw, ImageChops, ImageFilter, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.dirname(HERE)
FONT_DIR = "/usr/share/fonts/truetype/dejavu"

# The classic 16-colour Windows palette, in its usual index order.  Every 4 bpp
# image uses this exact table, so a block never depends on what was drawn.
VGA = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]

# Letters of the pixel maps: one letter per VGA colour, '.' is transparent.
VGA_KEY = {
    "k": 0, "M": 1, "g": 2, "o": 3, "n": 4, "p": 5, "t": 6, "s": 7,
    "d": 8, "r": 9, "l": 10, "y": 11, "b": 12, "f": 13, "c": 14, "w": 15,
}

SILVER = (192, 192, 192)

# ---------------------------------------------------------------- encoders


def _rows_bottom_up(h):
    return range(h - 1, -1, -1)


def _and_mask(img):
    """1 bit per pixel, 1 = transparent, rows padded to 4 bytes, bottom-up."""
    w, h = img.size
    stride = ((w + 31) // 32) * 4
    out = bytearray()
    px = img.load()
    for y in _rows_bottom_up(h):
        row = bytearray(stride)
        for x in range(w):
            if px[x, y][3] < 128:
                row[x // 8] |= 0x80 >> (x % 8)
        out += row
    return bytes(out)


def _info_header(w, h, bpp, image_size, colours):
    return struct.pack("<IiiHHIIiiII", 40, w, h, 1, bpp, 0, image_size, 0, 0,
                       colours, 0)


def _nearest(rgb, palette):
    best, best_d = 0, None
    for i, p in enumerate(palette):
        d = sum((a - b) * (a - b) for a, b in zip(rgb, p))
        if best_d is None or d < best_d:
            best, best_d = i, d
    return best


def ico_block_4bpp(img):
    """A 16-colour icon image block: header, 16-entry table, colour bitmap, mask.

    Transparent pixels hold colour 0 (black) under a set mask bit, which is what
    Windows draws as see-through."""
    img = img.convert("RGBA")
    w, h = img.size
    px = img.load()
    stride = ((w * 4 + 31) // 32) * 4
    xor = bytearray()
    for y in _rows_bottom_up(h):
        row = bytearray(stride)
        for x in range(w):
            r, g, b, a = px[x, y]
            idx = 0 if a < 128 else _nearest((r, g, b), VGA)
            row[x // 2] |= idx << (4 if x % 2 == 0 else 0)
        xor += row
    mask = _and_mask(img)
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in VGA)
    head = _info_header(w, 2 * h, 4, len(xor) + len(mask), 16)
    return head + table + bytes(xor) + mask


def ico_block_32bpp(img):
    img = img.convert("RGBA")
    w, h = img.size
    px = img.load()
    xor = bytearray()
    for y in _rows_bottom_up(h):
        for x in range(w):
            r, g, b, a = px[x, y]
            xor += bytes((b, g, r, a))
    mask = _and_mask(img)
    head = _info_header(w, 2 * h, 32, len(xor) + len(mask), 0)
    return head + bytes(xor) + mask


def ico_file(images):
    """images: list of (PIL image, bits per pixel)."""
    blocks = []
    for img, bpp in images:
        block = ico_block_4bpp(img) if bpp == 4 else ico_block_32bpp(img)
        blocks.append((img.size, bpp, block))
    out = bytearray(struct.pack("<HHH", 0, 1, len(blocks)))
    offset = 6 + 16 * len(blocks)
    for (w, h), bpp, block in blocks:
        out += struct.pack("<BBBBHHII", w % 256, h % 256, 16 if bpp == 4 else 0,
                           0, 1, bpp, len(block), offset)
        offset += len(block)
    for _, _, block in blocks:
        out += block
    return bytes(out)


def bmp_file(img, bpp):
    """An uncompressed bottom-up BMP of 4 or 8 bits per pixel (opaque image)."""
    img = img.convert("RGB")
    w, h = img.size
    px = img.load()
    if bpp == 4:
        palette = list(VGA)
    else:
        palette = []
        for y in range(h):
            for x in range(w):
                if px[x, y] not in palette:
                    palette.append(px[x, y])
        if len(palette) > 256:
            sys.exit("too many colours for an 8 bpp bitmap")
        palette += [(0, 0, 0)] * (256 - len(palette))
    index = {c: i for i, c in reversed(list(enumerate(palette)))}
    stride = ((w * bpp + 31) // 32) * 4
    bits = bytearray()
    for y in _rows_bottom_up(h):
        row = bytearray(stride)
        for x in range(w):
            c = px[x, y]
            i = index[c] if c in index else _nearest(c, palette)
            if bpp == 8:
                row[x] = i
            else:
                row[x // 2] |= i << (4 if x % 2 == 0 else 0)
        bits += row
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    info = _info_header(w, h, bpp, len(bits), len(palette))
    offset = 14 + len(info) + len(table)
    filehead = struct.pack("<2sIHHI", b"BM", offset + len(bits), 0, 0, offset)
    return filehead + info + table + bytes(bits)


# ---------------------------------------------------------------- pixel maps


def from_map(rows, colour_of):
    """rows: equal-length strings; colour_of(letter, x, y) -> RGBA or None."""
    h, w = len(rows), len(rows[0])
    img = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    px = img.load()
    for y, row in enumerate(rows):
        if len(row) != w:
            sys.exit("pixel map row %d is %d wide, not %d" % (y, len(row), w))
        for x, ch in enumerate(row):
            c = colour_of(ch, x, y)
            if c is not None:
                px[x, y] = c if len(c) == 4 else c + (255,)
    return img


def vga_colour(ch, x, y):
    if ch == ".":
        return None
    return VGA[VGA_KEY[ch]]


def lerp(c0, c1, t):
    t = max(0.0, min(1.0, t))
    return tuple(int(round(a + (b - a) * t)) for a, b in zip(c0, c1))


def hexc(s):
    s = s.lstrip("#")
    return tuple(int(s[i:i + 2], 16) for i in (0, 2, 4))


# Colours of the identity in full colour.
NAVY = hexc("#17203d")
TITLE_TOP, TITLE_BOTTOM = hexc("#5b9cff"), hexc("#1f55c9")
BODY_TOP, BODY_BOTTOM = hexc("#ffffff"), hexc("#d7e3f4")
LINE = hexc("#a9b9d2")
TILE_TOP, TILE_BOTTOM = hexc("#ffb62e"), hexc("#ec3d1c")
TILE_EDGE = hexc("#7c1a04")
SPARK = hexc("#fff2a8")
WHITE = (255, 255, 255)


def rich_colour(rows_top, rows_bottom):
    """Full-colour reading of the VGA letters, with gradients over the map's
    own rows so the 16 px art matches the larger, shaded sizes."""
    def colour(ch, x, y):
        if ch == ".":
            return None
        if ch == "n":
            return NAVY
        if ch == "b":
            return lerp(TITLE_TOP, TITLE_BOTTOM, (y - rows_top["b"]) / 2.0)
        if ch == "w":
            return WHITE
        if ch == "W":
            return lerp(BODY_TOP, BODY_BOTTOM, (y - 3) / 9.0)
        if ch == "s":
            return LINE
        if ch == "M":
            return TILE_EDGE
        if ch == "r":
            return lerp(TILE_TOP, TILE_BOTTOM, (y - rows_top["r"]) /
                        max(1.0, rows_bottom["r"] - rows_top["r"]))
        if ch == "y":
            return SPARK
        return VGA[VGA_KEY[ch]]
    return colour


# The program logo at 16 px.  W is the window body (white in 16 colours).
LOGO16 = [
    "................",
    "nnnnnnnnnnnn....",
    "nbbbbbbbbwbn....",
    "nbbbbbbbbbbn....",
    "nWWWWWWWWWWn....",
    "nWssssssWWWn....",
    "nWWWWWWWWWWn....",
    "nWssssWWMMMMMMM.",
    "nWWWWWWMrrryrrrM",
    "nWssssWMrrryrrrM",
    "nWWWWWWMrryyyrrM",
    "nWWWWWWMyyywyyyM",
    "nnnnnnnMrryyyrrM",
    ".......MrrryrrrM",
    ".......MrrryrrrM",
    "........MMMMMMM.",
]


def logo16_vga():
    return from_map(LOGO16, lambda ch, x, y: vga_colour("w" if ch == "W" else ch, x, y))


def logo16_rich():
    return from_map(LOGO16, rich_colour({"b": 2, "r": 8}, {"r": 14}))


# ---------------------------------------------------------------- shapes

# Shapes in a 32-unit square.  A fill is a colour or ("v", top, bottom, y0, y1)
# for a vertical gradient.


def sparkle(cx, cy, r, e=3.2, steps=160):
    pts = []
    for i in range(steps):
        t = 2 * math.pi * i / steps
        c, s = math.cos(t), math.sin(t)
        pts.append((cx + r * math.copysign(abs(c) ** e, c), cy + r * math.copysign(abs(s) ** e, s)))
    return pts


def logo_shapes(detail, flat=False):
    """detail: 0 for 32 px and below, 1 for 48 px, 2 for large sizes."""
    s = []
    st = (1.0, 1.34, 0.75)[detail]             # frame width in units
    title = TITLE_BOTTOM if flat else ("v", TITLE_TOP, TITLE_BOTTOM, 4, 9)
    body = WHITE if flat else ("v", BODY_TOP, BODY_BOTTOM, 9, 24)
    tile = VGA[9] if flat else ("v", TILE_TOP, TILE_BOTTOM, 13, 31)
    edge = VGA[1] if flat else TILE_EDGE
    navy = VGA[4] if flat else NAVY
    line = VGA[7] if flat else LINE
    spark = VGA[11] if flat else SPARK
    # window
    s.append(("rrect", (1, 3, 25, 26, 2.0), navy))
    s.append(("rrect", (1 + st, 3 + st, 25 - st, 26 - st, 1.2), body))
    s.append(("rect", (1 + st, 3 + st, 25 - st, 9), title))
    if not flat:
        s.append(("rect", (1 + st, 3 + st, 25 - st, 3 + st + 0.8),
                  (255, 255, 255, 90)))
    s.append(("rect", (1 + st, 9, 25 - st, 10 if detail < 2 else 9.6), navy))
    # caption buttons
    for cx in (18.5, 21.5):
        s.append(("rect", (cx - 1, 5, cx + 1, 7), WHITE if flat else (255, 255, 255, 230)))
    # text lines in the window body
    # (at 48 px a unit is 1.5 px: steps of 10/3 units keep the lines 2 px thick, 5 px apart)
    step, thick = ((3, 1), (10 / 3, 4 / 3), (3, 1.2))[detail]
    for i, x1 in enumerate((15, 11, 10, 9)):
        y0 = 12 + i * step
        s.append(("rect", (4, y0, x1, y0 + thick), line))
    # shadow of the new icon on the window
    if not flat:
        s.append(("shadow", (12.6, 13.2, 31.6, 32.2, 3.5, 0.7), (10, 20, 50, 110)))
    # the new icon tile
    s.append(("rrect", (12, 12, 31, 31, 3.5), edge))
    s.append(("rrect", (12 + st, 12 + st, 31 - st, 31 - st, 2.6), tile))
    if not flat:
        s.append(("rrect", (12 + st + 0.6, 12 + st + 0.6, 31 - st - 0.6, 21, 2.0),
                  (255, 255, 255, 45)))
    # sparkle
    s.append(("poly", sparkle(21.5, 21.5, 8.0), spark))
    s.append(("poly", sparkle(21.5, 21.5, 3.6 if flat else 5.2), WHITE))
    if detail >= 1:
        s.append(("poly", sparkle(27.2, 16.4, 2.5), WHITE))
    return s


def snap_box(g, size, units):
    """Moves box edges onto whole pixels of the final size, so small icons stay sharp."""
    px = size / units
    edges = [math.floor(c * px + 0.5) / px for c in g[:4]]
    return tuple(edges) + tuple(g[4:])


def render(shapes, size, units=32, ss=8, snap=True):
    big = size * ss
    k = big / units
    img = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    for kind, g, fill in shapes:
        if snap and kind in ("rect", "rrect"):
            g = snap_box(g, size, units)
        mask = Image.new("L", (big, big), 0)
        d = ImageDraw.Draw(mask)
        if kind == "rect":
            d.rectangle([g[0] * k, g[1] * k, g[2] * k - 1, g[3] * k - 1], fill=255)
        elif kind == "rrect":
            d.rounded_rectangle([g[0] * k, g[1] * k, g[2] * k - 1, g[3] * k - 1],
                                radius=g[4] * k, fill=255)
        elif kind == "poly":
            d.polygon([(x * k, y * k) for x, y in g], fill=255)
        elif kind == "shadow":
            d.rounded_rectangle([g[0] * k, g[1] * k, g[2] * k - 1, g[3] * k - 1],
                                radius=g[4] * k, fill=255)
            mask = mask.filter(ImageFilter.GaussianBlur(g[5] * k))
        if isinstance(fill, tuple) and fill and fill[0] == "v":
            _, c0, c1, y0, y1 = fill
            grad = Image.new("RGBA", (1, big))
            for y in range(big):
                grad.putpixel((0, y), lerp(c0, c1, (y / k - y0) / (y1 - y0)) + (255,))
            layer = grad.resize((big, big))
        else:
            c = fill if len(fill) == 4 else fill + (255,)
            layer = Image.new("RGBA", (big, big), c)
        alpha = layer.getchannel("A")
        layer.putalpha(ImageChops.multiply(alpha, mask))
        img = Image.alpha_composite(img, layer)
    return img


def downsample(img, size):
    return img.convert("RGBa").resize((size, size), Image.BOX).convert("RGBA")


def snap_to(img, palette):
    """Each pixel to the nearest of a few palette colours; alpha to on/off."""
    out = Image.new("RGBA", img.size, (0, 0, 0, 0))
    src, dst = img.load(), out.load()
    for y in range(img.size[1]):
        for x in range(img.size[0]):
            r, g, b, a = src[x, y]
            if a >= 128:
                c = palette[_nearest((r, g, b), palette)]
                dst[x, y] = c + (255,)
    return out


def logo(size):
    detail = 0 if size <= 32 else (1 if size <= 64 else 2)
    return downsample(render(logo_shapes(detail), size), size)


def logo32_vga():
    flat = render(logo_shapes(0, flat=True), 32)
    return snap_to(downsample(flat, 32), [VGA[i] for i in (0, 1, 4, 7, 9, 11, 12, 15)])


# ---------------------------------------------------------------- SVG


def svg_fill(fill, defs, name, box):
    if isinstance(fill, tuple) and fill and fill[0] == "v":
        # gradient stops relative to the shape's own box: the widest-supported form
        _, c0, c1, y0, y1 = fill
        top, height = box[1], box[3] - box[1]
        defs.append('<linearGradient id="%s" x1="0" y1="%.4f" x2="0" y2="%.4f">'
                    '<stop offset="0" stop-color="#%02x%02x%02x"/>'
                    '<stop offset="1" stop-color="#%02x%02x%02x"/></linearGradient>'
                    % ((name, (y0 - top) / height, (y1 - top) / height) + c0 + c1))
        return 'fill="url(#%s)"' % name
    if len(fill) == 4:
        return 'fill="#%02x%02x%02x" fill-opacity="%.3f"' % (fill[:3] + (fill[3] / 255.0,))
    return 'fill="#%02x%02x%02x"' % fill


def svg(shapes):
    defs, body = [], []
    for n, (kind, g, fill) in enumerate(shapes):
        if kind == "poly":
            xs, ys = [p[0] for p in g], [p[1] for p in g]
            box = (min(xs), min(ys), max(xs), max(ys))
        else:
            box = g[:4]
        f = svg_fill(fill, defs, "g%d" % n, box)
        if kind == "rect":
            body.append('<rect x="%g" y="%g" width="%g" height="%g" %s/>'
                        % (g[0], g[1], g[2] - g[0], g[3] - g[1], f))
        elif kind in ("rrect", "shadow"):
            extra = ' filter="url(#soft)"' if kind == "shadow" else ""
            body.append('<rect x="%g" y="%g" width="%g" height="%g" rx="%g" %s%s/>'
                        % (g[0], g[1], g[2] - g[0], g[3] - g[1], g[4], f, extra))
            if kind == "shadow":
                defs.append('<filter id="soft" x="-20%%" y="-20%%" width="140%%" height="140%%">'
                            '<feGaussianBlur stdDeviation="%g"/></filter>' % (g[5] / 2))
        elif kind == "poly":
            pts = " ".join("%.3f,%.3f" % p for p in g)
            body.append('<polygon points="%s" %s/>' % (pts, f))
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" '
            'viewBox="0 0 32 32">\n<title>Orvistan!</title>\n<defs>%s</defs>\n%s\n</svg>\n'
            % ("".join(defs), "\n".join(body)))


# ---------------------------------------------------------------- toolbar

TB_ORIGINAL = [  # open a program: a folder with a program window in it
    "................",
    "......nnnnnnnnn.",
    "......nbbbbbbbn.",
    ".ooo..nbbbbbbbn.",
    "oyyyo.nwwwwwwwn.",
    "oyyyyoowsssswwno",
    "oyyyyynwwwwwwwno",
    "oyyyyynwssswwwno",
    "oyyyyynwwwwwwwno",
    "oyyyoooooooooooo",
    "oyyoyyyyyyyyyyyo",
    "oyyoyyyyyyyyyyo.",
    "oyoyyyyyyyyyyyo.",
    "oyoyyyyyyyyyyo..",
    "ooyyyyyyyyyyyo..",
    "oooooooooooooo..",
]

DIGITS = {
    "1": [".k.", "kk.", ".k.", ".k.", "kkk"],
    "2": ["kkk", "..k", "kkk", "k..", "kkk"],
    "3": ["kkk", "..k", ".kk", "..k", "kkk"],
    "6": ["kkk", "k..", "kkk", "k.k", "kkk"],
}


def tile_map(n):
    """The new-icon tile as a pixel map of odd size n: rounded edge, sparkle."""
    c, arm = n // 2, n // 2 - 1
    rows = []
    for y in range(n):
        row = ""
        for x in range(n):
            edge = x in (0, n - 1) or y in (0, n - 1)
            if x in (0, n - 1) and y in (0, n - 1):
                ch = "."
            elif edge:
                ch = "M"
            elif (x, y) == (c, c):
                ch = "w"
            elif (x == c and abs(y - c) <= arm) or (y == c and abs(x - c) <= arm):
                ch = "y"
            elif n >= 9 and abs(x - c) == 1 and abs(y - c) == 1:
                ch = "y"
            else:
                ch = "r"
            row += ch
        rows.append(row)
    return rows


def overlay(base, top, x0, y0):
    rows = [list(r) for r in base]
    for dy, r in enumerate(top):
        for dx, ch in enumerate(r):
            if ch != "_":  # '_' lets the base show through
                rows[y0 + dy][x0 + dx] = ch
    return ["".join(r) for r in rows]


def size_badge(text):
    """Black digits with a one-pixel white halo, readable on any toolbar."""
    w, h = 4 * len(text) + 1, 7
    rows = [["_"] * w for _ in range(h)]
    for i, ch in enumerate(text):
        for dy, r in enumerate(DIGITS[ch]):
            for dx, c in enumerate(r):
                if c == "k":
                    x, y = 1 + 4 * i + dx, 1 + dy
                    for nx in range(x - 1, x + 2):
                        for ny in range(y - 1, y + 2):
                            if rows[ny][nx] == "_":
                                rows[ny][nx] = "w"
                    rows[y][x] = "k"
    return ["".join(r) for r in rows]


def icon_file_map(tile, text):
    rows = ["." * 16 for _ in range(16)]
    at = 0 if tile > 9 else 1
    rows = overlay(rows, [r.replace(".", "_") for r in tile_map(tile)], at, at)
    return overlay(rows, size_badge(text), 16 - 9, 16 - 7)


TB_ICON32 = icon_file_map(12 + 1, "32")
TB_ICON16 = icon_file_map(9, "16")

TB_RESULT = [  # save: a floppy disk whose label carries the new icon
    "nnnnnnnnnnnnnnn.",
    "nbbsssssssssbbbn",
    "nbbsssssskkssbbn",
    "nbbsssssskkssbbn",
    "nbbsssssskkssbbn",
    "nbbsssssssssbbbn",
    "nbbbbbbbbbbbbbbn",
    "nbwwwwwwwwwwwwbn",
    "nbwwwwMMMMwwwwbn",
    "nbwwwMrryrMwwwbn",
    "nbwwwMyywyMwwwbn",
    "nbwwwMrryrMwwwbn",
    "nbwwwwMMMMwwwwbn",
    "nbwwwwwwwwwwwwbn",
    "nbwwwwwwwwwwwwbn",
    "nnnnnnnnnnnnnnnn",
]

TB_HELP = [  # help: a white question mark on a blue disc
    ".....nnnnnn.....",
    "...nnbbbbbbnn...",
    "..nbbbbbbbbbbn..",
    ".nbbbbwwwwwbbbn.",
    ".nbbbwwbbbwwbbn.",
    "nbbbbwwbbbwwbbbn",
    "nbbbbbbbbbwwbbbn",
    "nbbbbbbbbwwbbbbn",
    "nbbbbbbbwwbbbbbn",
    "nbbbbbbwwbbbbbbn",
    "nbbbbbbwwbbbbbbn",
    ".nbbbbbbbbbbbbn.",
    ".nbbbbbwwbbbbbn.",
    "..nbbbbwwbbbbn..",
    "...nnbbbbbbnn...",
    ".....nnnnnn.....",
]

# "Write File": the new icon moving into the program window, in 256 colours.
TB_WRITE_BASE = [
    "................",
    ".......gggggg...",
    ".......ggggggG..",
    "............GG..",
    "............GG..",
    "..........gGGGGG",
    "...........GGGG.",
    "............GG..",
    "..nnnnnnnnnnnnnn",
    "..nbbbbbbbbbbbbn",
    "..nWWWWWWWWWWWWn",
    "..nWssssWWWWWWWn",
    "..nWWWWWWWWWWWWn",
    "..nWssssWWWWWWWn",
    "..nWWWWWWWWWWWWn",
    "..nnnnnnnnnnnnnn",
]


def write_map():
    rows = overlay(TB_WRITE_BASE, [r.replace(".", "_") for r in tile_map(7)], 0, 0)
    return overlay(rows, [r.replace(".", "_") for r in tile_map(5)], 9, 10)


TB_WRITE = write_map()

# "Repaint All Sizes": a brush over the new icon at three sizes, largest first, every image of
# the group repainted at once.
TB_BRUSH = [  # navy-edged blue handle, grey ferrule, black bristles, '_' lets the tiles show
    "_______nn",
    "______nbn",
    "_____nbn_",
    "____ddn__",
    "___dssd__",
    "__kssd___",
    "_kkkd____",
    "_kk______",
]


# The smallest tile has no room for a sparkle; a 4 px square keeps it a tile at 1:1.
TB_TILE4 = ["_MM_", "MrrM", "MrrM", "_MM_"]


def repaint_map():
    rows = ["." * 16 for _ in range(16)]
    # bottom-aligned, each sharing its neighbour's edge column
    for n, x in ((9, 0), (5, 8)):
        rows = overlay(rows, [r.replace(".", "_") for r in tile_map(n)], x, 16 - n)
    rows = overlay(rows, TB_TILE4, 12, 12)
    return overlay(rows, TB_BRUSH, 7, 2)


TB_REPAINT = repaint_map()

# "Preview": a magnifying glass over the new icon, its sparkle seen through the lens.
TB_PREVIEW = [
    "................",
    "....nnnnn.......",
    "...nnrrrnn......",
    "..nrwryrrrn.....",
    ".nnwrryrrrnn....",
    ".nrrrryrrrrn....",
    ".nryyywyyyrn....",
    ".nrrrryrrrrn....",
    ".nnrrryrrrnn....",
    "..nrrryrrrn.....",
    "...nnrrrnnko....",
    "....nnnnn.oko...",
    "...........oko..",
    "............oko.",
    ".............oko",
    "..............ok",
]

ARROW_LEFT = [
    ".........",
    ".....k...",
    "....kk...",
    "...kkk...",
    "..kkkk...",
    "...kkk...",
    "....kk...",
    ".....k...",
    ".........",
]

def start16_map():
    """An empty dashed slot with a grey sparkle: no 16x16 icon chosen yet."""
    rows = [["."] * 16 for _ in range(16)]
    for i in range(2, 14):
        if i not in (4, 7, 8, 11):
            rows[1][i] = rows[14][i] = rows[i][1] = rows[i][14] = "d"
    spark = ["___d___", "___d___", "__dsd__", "ddswsdd", "__dsd__", "___d___", "___d___"]
    return overlay(["".join(r) for r in rows], spark, 4, 4)


START16 = start16_map()


def toolbar_write_image():
    """The 8 bpp Write File picture on the image list's silver mask colour."""
    def colour(ch, x, y):
        if ch == ".":
            return SILVER + (255,)
        if ch == "g":
            return hexc("#3cc95a")
        if ch == "G":
            return hexc("#15902f")
        if ch == "l":
            return hexc("#ffe98a")
        c = rich_colour({"b": 9, "r": 0}, {"r": 6})(ch, x, y)
        if ch == "r" and y >= 9:
            c = lerp(TILE_TOP, TILE_BOTTOM, (y - 10) / 4.0)
        if ch == "W":
            c = lerp(BODY_TOP, BODY_BOTTOM, (y - 9) / 6.0)
        return c + (255,)
    img = from_map(TB_WRITE, colour).convert("RGB")
    # nothing of the picture itself may be the mask colour
    px = img.load()
    for y in range(16):
        for x in range(16):
            if TB_WRITE[y][x] != "." and px[x, y] == SILVER:
                px[x, y] = (196, 196, 196)
    return img


def arrow(rows, flip):
    img = from_map(rows, lambda ch, x, y: SILVER if ch == "." else (0, 0, 0))
    img = img.convert("RGB")
    return img.transpose(Image.FLIP_LEFT_RIGHT) if flip else img


# ---------------------------------------------------------------- starting icons


def start_original32():
    """A generic program, greyed: no program chosen yet."""
    s = [
        ("rrect", (2, 4, 30, 28, 2.0), VGA[8]),
        ("rect", (3, 5, 29, 27), VGA[15]),
        ("rect", (3, 5, 29, 10), VGA[8]),
        ("rect", (21, 6.5, 23, 8.5), VGA[15]),
        ("rect", (24.5, 6.5, 26.5, 8.5), VGA[15]),
        ("rect", (6, 13, 20, 14), VGA[7]),
        ("rect", (6, 16, 16, 17), VGA[7]),
        ("rect", (6, 19, 18, 20), VGA[7]),
        ("rect", (6, 22, 13, 23), VGA[7]),
    ]
    img = downsample(render(s, 32), 32)
    return snap_to(img, [VGA[7], VGA[8], VGA[15]])


def in_sparkle(dx, dy, r, e=4.0):
    """Inside a four-pointed sparkle of radius r with concave sides
    (|x/r|^(2/e) + |y/r|^(2/e) <= 1; e = 3 is the astroid)."""
    q = 2.0 / e
    return (abs(dx) / r) ** q + (abs(dy) / r) ** q <= 1.0


def start_icon32():
    """A dashed empty slot with a grey sparkle: no 32x32 icon chosen yet."""
    rows = []
    for y in range(32):
        row = ""
        for x in range(32):
            dx, dy = x - 15.5, y - 15.5
            on_edge = (x in (2, 3, 28, 29) and 2 <= y <= 29) or (y in (2, 3, 28, 29) and 2 <= x <= 29)
            along = y if x in (2, 3, 28, 29) else x
            if on_edge and (along - 2) % 6 < 4:
                ch = "d"
            elif in_sparkle(dx, dy, 7.0, 3.4):
                ch = "w"
            elif in_sparkle(dx, dy, 11.5, 3.4):
                ch = "d"
            else:
                ch = "."
            row += ch
        rows.append(row)
    return from_map(rows, vga_colour)


# ---------------------------------------------------------------- banners


def font(size, bold=True):
    name = "DejaVuSans-Bold.ttf" if bold else "DejaVuSans.ttf"
    return ImageFont.truetype(os.path.join(FONT_DIR, name), size)


def gradient_text(img, xy, text, fnt, top, bottom, shadow=True):
    w, h = img.size
    mask = Image.new("L", (w, h), 0)
    ImageDraw.Draw(mask).text(xy, text, font=fnt, fill=255)
    box = mask.getbbox()
    if shadow:
        sh = Image.new("RGBA", (w, h), (0, 0, 0, 0))
        sm = Image.new("L", (w, h), 0)
        ImageDraw.Draw(sm).text((xy[0] + 2, xy[1] + 2), text, font=fnt, fill=160)
        sh.putalpha(sm)
        img.alpha_composite(sh)
    grad = Image.new("RGBA", (1, h))
    for y in range(h):
        grad.putpixel((0, y), lerp(top, bottom, (y - box[1]) / max(1, box[3] - box[1])) + (255,))
    grad = grad.resize((w, h))
    grad.putalpha(mask)
    img.alpha_composite(grad)
    return box


def backdrop(w, h, c0, c1):
    img = Image.new("RGBA", (w, h))
    d = ImageDraw.Draw(img)
    for y in range(h):
        d.line([(0, y), (w, y)], fill=lerp(c0, c1, y / (h - 1)) + (255,))
    # a faint pixel grid, the stuff icons are made of
    grid = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    g = ImageDraw.Draw(grid)
    for x in range(0, w, 6):
        g.line([(x, 0), (x, h)], fill=(255, 255, 255, 10))
    for y in range(0, h, 6):
        g.line([(0, y), (w, y)], fill=(255, 255, 255, 10))
    img.alpha_composite(grid)
    return img


def glow(w, h, box, colour):
    layer = Image.new("RGBA", (w, h), colour[:3] + (0,))
    mask = Image.new("L", (w, h), 0)
    ImageDraw.Draw(mask).ellipse(box, fill=colour[3])
    layer.putalpha(mask.filter(ImageFilter.GaussianBlur((box[2] - box[0]) / 5)))
    return layer


def banner0():
    w, h = 470, 70
    img = backdrop(w, h, hexc("#1c2a52"), hexc("#070b18"))
    # glow behind the logo
    img.alpha_composite(glow(w, h, (4, -10, 84, 80), (255, 140, 40, 70)))
    img.alpha_composite(logo(56), (12, 7))
    gradient_text(img, (84, 6), "ORVISTAN PROJECT", font(32), hexc("#ffd36b"),
                  hexc("#ff5a1f"))
    d = ImageDraw.Draw(img)
    d.text((86, 46), "a new icon for every Windows program", font=font(13, False),
           fill=hexc("#b8c8ea"))
    d.line([(84, 43), (458, 43)], fill=hexc("#3b5ea8"), width=1)
    return img.convert("RGB")


def banner1():
    w, h = 384, 112
    img = backdrop(w, h, hexc("#3a0d06"), hexc("#0b0302"))
    img.alpha_composite(glow(w, h, (-10, -10, 130, 122), (255, 110, 30, 80)))
    img.alpha_composite(logo(80), (18, 16))
    gradient_text(img, (116, 14), "ORVISTAN", font(40), hexc("#ffffff"), hexc("#ffc15a"))
    gradient_text(img, (118, 60), "TEAM", font(24), hexc("#ff9a3c"), hexc("#e8381c"))
    d = ImageDraw.Draw(img)
    d.text((198, 68), "pixels \u00b7 programs \u00b7 patience", font=font(11, False),
           fill=hexc("#f0c8b0"))
    return img.convert("RGB")


# ---------------------------------------------------------------- output


def write(rel, data):
    path = os.path.join(OUT, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def save_png(rel, img):
    path = os.path.join(OUT, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    img.save(path, optimize=True)


def main():
    global OUT
    if len(sys.argv) > 1:
        OUT = sys.argv[1]
    else:
        # the committed outputs depend on the Pillow that drew them; the
        # up-to-date test only runs under the same version
        import PIL
        write("src/pillow-version.txt", (PIL.__version__ + "\n").encode())
    l16, l32 = logo16_rich(), logo(32)
    v16, v32 = logo16_vga(), logo32_vga()
    write("app.ico", ico_file([(l32, 32), (l16, 32), (v32, 4), (v16, 4)]))
    save_png("app-16.png", l16)
    save_png("app-32.png", l32)
    save_png("app-48.png", logo(48))
    save_png("app-256.png", logo(256))
    write("orvistan.svg", svg(logo_shapes(2)).encode())

    vga16 = lambda rows: from_map(rows, vga_colour)
    write("toolbar/1.ico", ico_file([(vga16(TB_ORIGINAL), 4)]))
    write("toolbar/2.ico", ico_file([(vga16(TB_ICON32), 4)]))
    write("toolbar/3.ico", ico_file([(vga16(TB_RESULT), 4)]))
    write("toolbar/4.bmp", bmp_file(toolbar_write_image(), 8))
    write("toolbar/5.ico", ico_file([(v16, 4)]))
    write("toolbar/6.ico", ico_file([(vga16(TB_HELP), 4)]))
    write("toolbar/7.ico", ico_file([(vga16(TB_ICON16), 4)]))
    write("toolbar/8.ico", ico_file([(vga16(TB_REPAINT), 4)]))
    write("toolbar/9.ico", ico_file([(vga16(TB_PREVIEW), 4)]))

    write("arrow-left.bmp", bmp_file(arrow(ARROW_LEFT, False), 4))
    write("arrow-right.bmp", bmp_file(arrow(ARROW_LEFT, True), 4))

    write("start-original.ico", ico_file([(start_original32(), 4)]))
    write("start-icon32.ico", ico_file([(start_icon32(), 4)]))
    write("start-icon16.ico", ico_file([(vga16(START16), 4)]))

    save_png("banner0.png", banner0())
    save_png("banner1.png", banner1())


if __name__ == "__main__":
    main()
