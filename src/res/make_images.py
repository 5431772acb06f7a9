#!/usr/bin/python3
"""Draws the program's images and writes them beside this script.

    python3 src/res/make_images.py

Writes zeto.ico, background.bmp, options_banner.bmp, info_banner.bmp and
hand.cur into the directory this script lives in. Needs Pillow (Debian:
python3-pil) and the Liberation fonts (Debian: fonts-liberation). The output is
the same on every run: all "random" detail comes from fixed seeds and an
integer hash, and the BMP/ICO/CUR containers are written by this script.
"""

import math
import os
import random
import struct
import sys

try:
    from PIL import Image, ImageDraw, ImageFont
except ImportError:  # e.g. a pyenv python in front of the system one
    if os.path.exists("/usr/bin/python3") and sys.executable != "/usr/bin/python3":
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

OUT_DIR = os.path.dirname(os.path.abspath(__file__))
FONT_DIR = "/usr/share/fonts/truetype/liberation"
FONT_BOLD = os.path.join(FONT_DIR, "LiberationSans-Bold.ttf")
FONT_REGULAR = os.path.join(FONT_DIR, "LiberationSans-Regular.ttf")

YELLOW = (254, 209, 54)
WHITE = (255, 255, 255)
NAVY_LIGHT = (14, 44, 118)
NAVY_DARK = (2, 8, 34)


# --------------------------------------------------------------------------
# small helpers
# --------------------------------------------------------------------------

def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


def smoothstep(e0, e1, x):
    t = clamp((x - e0) / (e1 - e0))
    return t * t * (3.0 - 2.0 * t)


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def to_byte(c):
    return tuple(int(round(clamp(v, 0.0, 255.0))) for v in c)


def hash3(ix, iy, iz, seed):
    """Deterministic integer hash of a lattice point -> float in [0, 1)."""
    h = (ix * 374761393 + iy * 668265263 + iz * 2147483647 + seed * 144665) & 0xFFFFFFFF
    h = ((h ^ (h >> 13)) * 1274126177) & 0xFFFFFFFF
    h ^= h >> 16
    return (h & 0xFFFFFF) / float(0x1000000)


def value_noise3(x, y, z, seed):
    ix, iy, iz = math.floor(x), math.floor(y), math.floor(z)
    fx, fy, fz = x - ix, y - iy, z - iz
    ux = fx * fx * (3 - 2 * fx)
    uy = fy * fy * (3 - 2 * fy)
    uz = fz * fz * (3 - 2 * fz)
    c000 = hash3(ix, iy, iz, seed)
    c100 = hash3(ix + 1, iy, iz, seed)
    c010 = hash3(ix, iy + 1, iz, seed)
    c110 = hash3(ix + 1, iy + 1, iz, seed)
    c001 = hash3(ix, iy, iz + 1, seed)
    c101 = hash3(ix + 1, iy, iz + 1, seed)
    c011 = hash3(ix, iy + 1, iz + 1, seed)
    c111 = hash3(ix + 1, iy + 1, iz + 1, seed)
    x00 = c000 + (c100 - c000) * ux
    x10 = c010 + (c110 - c010) * ux
    x01 = c001 + (c101 - c001) * ux
    x11 = c011 + (c111 - c011) * ux
    y0 = x00 + (x10 - x00) * uy
    y1 = x01 + (x11 - x01) * uy
    return y0 + (y1 - y0) * uz


def fbm3(x, y, z, seed, octaves=5):
    total, amp, norm = 0.0, 1.0, 0.0
    for o in range(octaves):
        total += amp * value_noise3(x, y, z, seed + o * 17)
        norm += amp
        amp *= 0.5
        x, y, z = x * 2.03 + 1.7, y * 2.03 - 3.1, z * 2.03 + 0.9
    return total / norm


# --------------------------------------------------------------------------
# file writers (written here so the bytes are fully under our control)
# --------------------------------------------------------------------------

def write_bmp24(img, path):
    """Uncompressed 24-bit bottom-up BMP with a BITMAPINFOHEADER."""
    img = img.convert("RGB")
    w, h = img.size
    stride = (w * 3 + 3) & ~3
    px = img.load()
    rows = []
    for y in range(h - 1, -1, -1):
        row = bytearray()
        for x in range(w):
            r, g, b = px[x, y]
            row += bytes((b, g, r))
        row += b"\0" * (stride - w * 3)
        rows.append(bytes(row))
    data = b"".join(rows)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(data), 0, 0, 14 + len(info))
    with open(path, "wb") as f:
        f.write(header + info + data)


def dib_8bit(indices, palette, mask, size):
    """Icon DIB: BITMAPINFOHEADER (height doubled), 256-colour palette,
    8-bit XOR bitmap, 1-bit AND mask; rows bottom-up, padded to 4 bytes.
    indices: list of rows of palette indices; mask: rows of 0/1 (1 = transparent)."""
    w = h = size
    xor_stride = (w + 3) & ~3
    and_stride = ((w + 31) // 32) * 4
    xor = bytearray()
    for y in range(h - 1, -1, -1):
        xor += bytes(indices[y]) + b"\0" * (xor_stride - w)
    andm = bytearray()
    for y in range(h - 1, -1, -1):
        andm += pack_bits(mask[y], and_stride)
    pal = bytearray()
    for i in range(256):
        r, g, b = palette[i] if i < len(palette) else (0, 0, 0)
        pal += bytes((b, g, r, 0))
    info = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 8, 0, len(xor) + len(andm), 0, 0, 256, 0)
    return info + bytes(pal) + bytes(xor) + bytes(andm)


def dib_1bit(xor_bits, and_bits, size):
    """Monochrome cursor DIB: palette black/white, XOR bits then AND bits."""
    w = h = size
    stride = ((w + 31) // 32) * 4
    xor = bytearray()
    andm = bytearray()
    for y in range(h - 1, -1, -1):
        xor += pack_bits(xor_bits[y], stride)
        andm += pack_bits(and_bits[y], stride)
    pal = bytes((0, 0, 0, 0, 255, 255, 255, 0))
    info = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 1, 0, len(xor) + len(andm), 0, 0, 2, 0)
    return info + pal + bytes(xor) + bytes(andm)


def pack_bits(bits, stride):
    out = bytearray(stride)
    for x, b in enumerate(bits):
        if b:
            out[x >> 3] |= 0x80 >> (x & 7)
    return bytes(out)


def write_icon_container(path, kind, entries):
    """kind 1 = ICO, 2 = CUR. entries: (size, colour_count, field_a, field_b, dib)
    where field_a/field_b are planes/bitcount (ICO) or hotspot x/y (CUR)."""
    head = struct.pack("<HHH", 0, kind, len(entries))
    offset = 6 + 16 * len(entries)
    dirs, blobs = b"", b""
    for size, colours, fa, fb, dib in entries:
        dirs += struct.pack("<BBBBHHII", size % 256, size % 256, colours % 256, 0,
                            fa, fb, len(dib), offset)
        offset += len(dib)
        blobs += dib
    with open(path, "wb") as f:
        f.write(head + dirs + blobs)


# --------------------------------------------------------------------------
# the clock-globe motif (icon and info banner)
# --------------------------------------------------------------------------

def rect_points(x0, y0, x1, y1, hw, ext):
    """Corners of a thick line from (x0, y0) to (x1, y1), half width hw,
    lengthened by ext at both ends (square caps)."""
    dx, dy = x1 - x0, y1 - y0
    n = math.hypot(dx, dy) or 1.0
    ux, uy = dx / n, dy / n
    px_, py_ = -uy * hw, ux * hw
    x0, y0, x1, y1 = x0 - ux * ext, y0 - uy * ext, x1 + ux * ext, y1 + uy * ext
    return [(x0 + px_, y0 + py_), (x1 + px_, y1 + py_), (x1 - px_, y1 - py_), (x0 - px_, y0 - py_)]


def draw_clock_globe(size, ss=8, grid=True):
    """RGBA image size x size: a dark globe as clock face, yellow rim and hands."""
    S = size * ss
    img = Image.new("RGBA", (S, S), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    c = S / 2.0
    # line widths in output pixels, tuned per size so 16 px stays crisp
    if size <= 16:
        outline, rim, hour_w, min_w, dot = 1.0, 1.5, 2.0, 2.0, 0
    elif size <= 32:
        outline, rim, hour_w, min_w, dot = 1.0, 2.5, 3.0, 2.0, 2.0
    else:
        outline, rim, hour_w, min_w, dot = 1.2, 3.4, 4.0, 3.0, 3.0
    r_out = c - 0.25 * ss
    # dark outline disc
    d.ellipse([c - r_out, c - r_out, c + r_out, c + r_out], fill=(12, 14, 26, 255))
    r_rim = r_out - outline * ss
    d.ellipse([c - r_rim, c - r_rim, c + r_rim, c + r_rim], fill=YELLOW + (255,))
    r_face = r_rim - rim * ss
    # globe face: radial gradient, lighter towards the upper left
    face = Image.new("RGBA", (S, S), (0, 0, 0, 0))
    fp = face.load()
    lx, ly = c - 0.35 * r_face, c - 0.4 * r_face
    inner, outer = (36, 86, 170), (6, 20, 62)
    for y in range(int(c - r_face) - 1, int(c + r_face) + 2):
        for x in range(int(c - r_face) - 1, int(c + r_face) + 2):
            if (x + 0.5 - c) ** 2 + (y + 0.5 - c) ** 2 <= r_face ** 2:
                t = clamp(math.hypot(x + 0.5 - lx, y + 0.5 - ly) / (1.55 * r_face))
                fp[x, y] = to_byte(mix(inner, outer, t)) + (255,)
    img.alpha_composite(face)
    if grid and size >= 32:
        gd = ImageDraw.Draw(img)
        gcol = (34, 78, 150, 255) if size < 48 else (44, 96, 180, 255)
        gw = max(1, int(ss * (0.8 if size < 48 else 1.0)))
        gr = r_face - 0.5 * ss
        for k in (0.0, 0.55, 0.88):   # meridians as ellipses
            rx = gr * math.sqrt(1 - k * k) if k else gr * 0.0
            if k == 0.0:
                gd.line([c, c - gr, c, c + gr], fill=gcol, width=gw)
            else:
                gd.ellipse([c - rx, c - gr, c + rx, c + gr], outline=gcol, width=gw)
        for k in (-0.5, 0.0, 0.5):    # parallels
            yy = c + k * gr
            half = gr * math.sqrt(1 - k * k)
            gd.line([c - half, yy, c + half, yy], fill=gcol, width=gw)
    # tick marks at 12, 3, 6, 9 (32 px and up)
    if size >= 32:
        tw = (1.6 if size < 48 else 2.2) * ss
        tl = (2.6 if size < 48 else 3.6) * ss
        for a in range(4):
            ang = a * math.pi / 2
            x0 = c + math.sin(ang) * (r_face - 0.2 * ss)
            y0 = c - math.cos(ang) * (r_face - 0.2 * ss)
            x1 = c + math.sin(ang) * (r_face - tl)
            y1 = c - math.cos(ang) * (r_face - tl)
            d.line([x0, y0, x1, y1], fill=YELLOW + (255,), width=int(tw))
    # hands: minute hand up to 12, hour hand across to 3 -- an "L" that stays
    # readable at 16 px because both lines sit on the pixel grid
    def hand(angle_deg, length, width):
        a = math.radians(angle_deg)
        x1 = c + math.sin(a) * length
        y1 = c - math.cos(a) * length
        hw = width * ss / 2
        d.polygon(rect_points(c, c, x1, y1, hw, hw), fill=YELLOW + (255,))
    long_, short = (0.92, 0.70) if size <= 16 else (0.74, 0.56)
    hand(0, r_face * long_, min_w)    # minute hand
    hand(90, r_face * short, hour_w)  # hour hand
    if dot:
        rr = dot * ss
        d.ellipse([c - rr, c - rr, c + rr, c + rr], fill=YELLOW + (255,))
    return img.resize((size, size), Image.LANCZOS if size > 16 else Image.BOX)


def make_icon(path):
    entries = []
    for size in (16, 32, 48):
        rgba = draw_clock_globe(size)
        px = rgba.load()
        edge = (12, 14, 26)
        rgb = Image.new("RGB", (size, size), (0, 0, 0))
        rp = rgb.load()
        mask = [[0] * size for _ in range(size)]
        for y in range(size):
            for x in range(size):
                r, g, b, a = px[x, y]
                if a < 110:
                    mask[y][x] = 1
                    rp[x, y] = (0, 0, 0)
                else:
                    t = a / 255.0   # blend partial pixels onto the dark outline
                    rp[x, y] = to_byte(mix(edge, (r, g, b), t))
        # palette: index 0 is black (transparent pixels), the rest from the image
        colours = sorted(set(rgb.getdata()))
        if len(colours) <= 255:
            palette = [(0, 0, 0)] + colours
            lookup = {col: i + 1 for i, col in enumerate(colours)}
            indices = [[lookup[rp[x, y]] if not mask[y][x] else 0 for x in range(size)]
                       for y in range(size)]
        else:
            q = rgb.quantize(colors=255, method=Image.MEDIANCUT, dither=Image.NONE)
            qp = q.getpalette()[:255 * 3]
            palette = [(0, 0, 0)] + [tuple(qp[i:i + 3]) for i in range(0, len(qp), 3)]
            qpx = q.load()
            indices = [[qpx[x, y] + 1 if not mask[y][x] else 0 for x in range(size)]
                       for y in range(size)]
        palette += [(0, 0, 0)] * (256 - len(palette))
        entries.append((size, 0, 1, 8, dib_8bit(indices, palette, mask, size)))
    write_icon_container(path, 1, entries)


# --------------------------------------------------------------------------
# background: the lit Earth at the left edge
# --------------------------------------------------------------------------

def make_background(path):
    W, H = 462, 208
    cx, cy, R = 50.0, 104.0, 97.0
    L = (-0.80, -0.30, 0.52)
    ln = math.sqrt(sum(v * v for v in L))
    L = tuple(v / ln for v in L)
    Hv = (L[0], L[1], L[2] + 1.0)          # half vector for the sea glint
    hn = math.sqrt(sum(v * v for v in Hv))
    Hv = tuple(v / hn for v in Hv)
    # tilt/rotation of the globe so a pleasant mix of land and sea shows
    tilt, spin = math.radians(12), math.radians(40)
    ct, st, cs, sn = math.cos(tilt), math.sin(tilt), math.cos(spin), math.sin(spin)

    img = Image.new("RGB", (W, H), (0, 0, 0))
    px = img.load()

    # stars first (the globe and its glow are drawn over them)
    rng = random.Random(20240607)
    for _ in range(70):
        x, y = rng.randrange(W), rng.randrange(H)
        b = rng.choice((40, 50, 60, 70, 90, 120, 160))
        tint = rng.choice(((1.0, 1.0, 1.0), (0.85, 0.9, 1.0), (1.0, 0.95, 0.8)))
        if 380 <= x <= 455:      # keep the button column calm
            b = min(b, 45)
        px[x, y] = to_byte(tuple(b * t for t in tint))
        if b >= 120 and 0 < x < W - 1 and 0 < y < H - 1:
            for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                px[x + dx, y + dy] = to_byte(tuple(b * 0.3 * t for t in tint))

    ocean_deep, ocean_shallow = (8, 34, 96), (26, 86, 160)
    land_green, land_dark = (52, 112, 52), (30, 78, 38)
    land_dry, ice = (150, 132, 88), (232, 238, 246)
    atmo = (90, 150, 255)

    for y in range(H):
        for x in range(int(cx + R + 16)):
            dx, dy = (x + 0.5 - cx) / R, (y + 0.5 - cy) / R
            dist = math.hypot(dx, dy)
            bg = px[x, y]
            # atmosphere glow outside the limb, brighter on the day side
            if dist >= 1.0:
                nx, ny = dx / dist, dy / dist
                day = smoothstep(-0.35, 0.6, nx * L[0] + ny * L[1])
                g = math.exp(-(dist - 1.0) * R / 4.0) * day * 0.55
                if g > 0.004:
                    px[x, y] = to_byte(mix(bg, atmo, g) if g < 1 else atmo)
                if dist > 1.0 + 1.0 / R:
                    continue
            cover = clamp((1.0 - dist) * R + 0.5)   # antialiased limb
            dd = min(dist, 0.9999)
            nx, ny = (dx / dist * dd, dy / dist * dd) if dist > 0 else (0.0, 0.0)
            nz = math.sqrt(max(0.0, 1.0 - nx * nx - ny * ny))
            # rotate the surface point into globe coordinates
            y1 = ny * ct - nz * st
            z1 = ny * st + nz * ct
            x2 = nx * cs + z1 * sn
            z2 = -nx * sn + z1 * cs
            lat = -y1
            n = fbm3(x2 * 1.9 + 11.0, y1 * 1.9 + 4.0, z2 * 1.9 - 7.0, 7, 6)
            land = smoothstep(0.500, 0.530, n)
            dry = smoothstep(0.45, 0.62, fbm3(x2 * 3.0, y1 * 3.0, z2 * 3.0, 31, 4))
            dry *= 1.0 - smoothstep(0.35, 0.6, abs(lat))  # deserts nearer the equator
            detail = fbm3(x2 * 8.0, y1 * 8.0, z2 * 8.0, 53, 3)
            sea = mix(ocean_deep, ocean_shallow, smoothstep(0.38, 0.50, n))
            ground = mix(mix(land_dark, land_green, detail), land_dry, dry * 0.85)
            col = mix(sea, ground, land)
            col = mix(col, ice, smoothstep(0.90, 0.95, abs(lat) + (detail - 0.5) * 0.12))
            clouds = smoothstep(0.60, 0.76, fbm3(x2 * 3.2 + 5, y1 * 6.0, z2 * 3.2 - 2, 91, 5))
            col = mix(col, (245, 248, 255), clouds * 0.65)
            # lighting: soft terminator, limb darkening, blue haze, sea glint
            ndl = nx * L[0] + ny * L[1] + nz * L[2]
            lit = smoothstep(-0.10, 0.30, ndl)
            diffuse = 0.30 + 0.70 * clamp(ndl)
            shade = lit * diffuse * (0.70 + 0.30 * nz)
            col = tuple(v * shade for v in col)
            haze = (1.0 - nz) ** 2.5 * lit
            col = mix(col, atmo, clamp(haze * 0.75))
            glint = clamp(nx * Hv[0] + ny * Hv[1] + nz * Hv[2]) ** 40
            col = tuple(v + 120 * glint * (1 - land) * (1 - clouds) * lit for v in col)
            night = (1.0, 2.0, 6.0)
            col = tuple(max(a, b * (1 - lit)) for a, b in zip(col, night))
            px[x, y] = to_byte(mix(px[x, y], col, cover))
    write_bmp24(img, path)


# --------------------------------------------------------------------------
# maker banners
# --------------------------------------------------------------------------

def gradient(w, h, c0, c1, horizontal):
    img = Image.new("RGB", (w, h))
    p = img.load()
    n = (w if horizontal else h) - 1
    for y in range(h):
        for x in range(w):
            t = (x if horizontal else y) / n
            p[x, y] = to_byte(mix(c0, c1, t * t * (3 - 2 * t)))
    return img


def make_options_banner(path):
    W, H = 129, 29
    img = gradient(W, H, NAVY_LIGHT, NAVY_DARK, horizontal=False)
    d = ImageDraw.Draw(img)
    d.line([0, H - 2, W - 1, H - 2], fill=to_byte(mix(YELLOW, NAVY_DARK, 0.35)))
    d.line([0, H - 1, W - 1, H - 1], fill=(0, 0, 0))
    bold = ImageFont.truetype(FONT_BOLD, 15)
    reg = ImageFont.truetype(FONT_REGULAR, 13)
    w1 = d.textlength("MERVAN", font=bold)
    gap = 4
    w2 = d.textlength("Software", font=reg)
    x = (W - (w1 + gap + w2)) / 2.0
    base = 20
    d.text((round(x), base), "MERVAN", font=bold, fill=YELLOW, anchor="ls")
    d.text((round(x + w1 + gap), base), "Software", font=reg, fill=WHITE, anchor="ls")
    write_bmp24(img, path)


def make_info_banner(path):
    W, H = 61, 409
    img = gradient(W, H, NAVY_LIGHT, NAVY_DARK, horizontal=False).convert("RGBA")
    # accent lines along the right edge
    d = ImageDraw.Draw(img)
    d.line([W - 3, 0, W - 3, H - 1], fill=to_byte(mix(YELLOW, NAVY_DARK, 0.35)) + (255,))
    d.line([W - 1, 0, W - 1, H - 1], fill=(0, 0, 0, 255))
    # clock-globe motif at the top
    motif = draw_clock_globe(44, ss=8)
    img.alpha_composite(motif, ((W - 2 - 44) // 2, 12))
    # text written on a horizontal strip, then turned to read bottom to top
    strip = Image.new("RGBA", (H, W), (0, 0, 0, 0))
    sd = ImageDraw.Draw(strip)
    bold = ImageFont.truetype(FONT_BOLD, 38)
    reg = ImageFont.truetype(FONT_REGULAR, 22)
    w1 = sd.textlength("MERVAN", font=bold)
    w2 = sd.textlength("Software", font=reg)
    gap = 10
    free = H - (12 + 44 + 8)         # banner height below the motif
    x0 = round((free - (w1 + gap + w2)) / 2)   # centred there, from the bottom
    base = 44                        # baseline across the banner width
    sd.text((x0, base), "MERVAN", font=bold, fill=YELLOW + (255,), anchor="ls")
    sd.text((x0 + w1 + gap, base), "Software", font=reg, fill=WHITE + (255,), anchor="ls")
    assert x0 >= 8, "text too long for the banner"
    img.alpha_composite(strip.transpose(Image.ROTATE_90))
    write_bmp24(img.convert("RGB"), path)


# --------------------------------------------------------------------------
# pointing-hand cursor
# --------------------------------------------------------------------------

HAND = [
    "      BB           ",
    "     BWWB          ",
    "     BWWB          ",
    "     BWWB          ",
    "     BWWB          ",
    "     BWWB          ",
    "     BWWBBB        ",
    "     BWWBWWBBB     ",
    "     BWWBWWBWWB    ",
    "     BWWBWWBWWBBB  ",
    "     BWWBWWBWWBWWB ",
    " BBB BWWBWWBWWBWWB ",
    " BWWBBWWWWWWWWWWWB ",
    " BWWWBWWWWWWWWWWWB ",
    "  BWWWWWWWWWWWWWWB ",
    "  BWWWWWWWWWWWWWWB ",
    "   BWWWWWWWWWWWWWB ",
    "   BWWWWWWWWWWWWWB ",
    "    BWWWWWWWWWWWWB ",
    "    BWWWWWWWWWWWB  ",
    "     BWWWWWWWWWWB  ",
    "     BWWWWWWWWWWB  ",
    "     BBBBBBBBBBBB  ",
]
HAND_ORIGIN = (6, 4)        # where HAND[0][0] sits in the 32 x 32 cursor


def make_cursor(path):
    size = 32
    ox, oy = HAND_ORIGIN
    xor = [[0] * size for _ in range(size)]
    andm = [[1] * size for _ in range(size)]
    for r, line in enumerate(HAND):
        for c, ch in enumerate(line):
            if ch in "BW":
                andm[oy + r][ox + c] = 0
                xor[oy + r][ox + c] = 1 if ch == "W" else 0
    # hotspot: the tip of the index finger
    tip_row = 0
    tip_col = HAND[0].index("B")
    hx, hy = ox + tip_col, oy + tip_row
    write_icon_container(path, 2, [(size, 2, hx, hy, dib_1bit(xor, andm, size))])


def main():
    make_icon(os.path.join(OUT_DIR, "zeto.ico"))
    make_background(os.path.join(OUT_DIR, "background.bmp"))
    make_options_banner(os.path.join(OUT_DIR, "options_banner.bmp"))
    make_info_banner(os.path.join(OUT_DIR, "info_banner.bmp"))
    make_cursor(os.path.join(OUT_DIR, "hand.cur"))


if __name__ == "__main__":
    main()
