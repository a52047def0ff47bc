#!/usr/bin/env python3
"""Draws the interactive program's pictures and animations from simple shapes and writes them
as GIF files.

  gen_images.py --list       the file names it makes, one a line
  gen_images.py --out DIR    writes every file into DIR
"""
import argparse
import math
import os
import sys

import gifwriter
from raster import Canvas, grey, mix, text_width

PAGE = 0x306090      # wizard page and side panel
DARK = 0x06274E      # main frame
LIGHT = 0xCEE7FF
WHITE = 0xFFFFFF
BLACK = 0x000000
YELLOW = 0xFFD23C
GREEN = 0x2FBF4F
OUTLINE = 0x1C2B3C

DISK = {"top": 0xE4ECF4, "front": 0xA9B8C8, "side": 0x7D8FA3, "line": OUTLINE,
        "led": 0x3CE060, "stripe": 0x5D6F84}
SEGMENTS = (0x4A86D8, 0x4CBF5C, 0xE8A23A)


def palette_bright(colours):
    return {k: (v if k == "line" else mix(v, WHITE, 0.3)) for k, v in colours.items()}


# --- Disks, partitions and images --------------------------------------------------------------

def slab(c, x, y, fw, fh, d, col, segments=None):
    """A disk drive seen from the front and a little from above and the right: front face fw x fh
    at (x, y + d), top and side faces d pixels deep. segments: colours of a partition bar shown
    on the front face."""
    top = [(x, y + d), (x + d, y), (x + d + fw, y), (x + fw, y + d)]
    side = [(x + fw, y + d), (x + fw + d, y), (x + fw + d, y + fh), (x + fw, y + d + fh)]
    c.fill_polygon(top, col["top"])
    c.fill_polygon(side, col["side"])
    c.fill_rect(x, y + d, x + fw - 1, y + d + fh - 1, col["front"])
    if segments:
        inner_w = fw - 4
        shares = (0.3, 0.45, 0.25)
        sx = x + 2
        for i, share in enumerate(shares):
            w = int(round(inner_w * share)) if i < 2 else x + fw - 2 - sx
            c.fill_rect(sx, y + d + 2, sx + w - 1, y + d + fh - 3, segments[i])
            sx += w
            if i < 2:
                c.line(sx - 1, y + d + 2, sx - 1, y + d + fh - 3, col["line"])
    elif fw >= 20:
        for k in range(3):
            sx = x + 3 + 3 * k
            c.line(sx, y + d + 3, sx, y + d + fh - 4, col["stripe"])
    if not segments and fw >= 10:
        led_w = max(1, fw // 12)
        c.fill_rect(x + fw - 3 - led_w, y + d + fh - 2 - max(1, fh // 8),
                    x + fw - 4, y + d + fh - 3, col["led"])
    line = col["line"]
    c.line(x, y + d, x + fw, y + d, line)
    c.line(x + fw, y + d, x + fw, y + d + fh, line)
    c.line(x, y + d, x + d, y, line)
    c.line(x + d, y, x + d + fw, y, line)
    c.line(x + d + fw, y, x + fw, y + d, line)
    c.line(x + d + fw, y, x + d + fw, y + fh, line)
    c.line(x + d + fw, y + fh, x + fw, y + d + fh, line)
    c.line(x, y + d + fh, x + fw, y + d + fh, line)
    c.line(x, y + d, x, y + d + fh, line)


def document(c, x, y, w, h, col, inner=None):
    """A sheet with a folded corner; inner draws its content at (x, y)."""
    fold = max(3, w // 4)
    page = [(x, y), (x + w - fold, y), (x + w, y + fold), (x + w, y + h), (x, y + h)]
    c.fill_polygon(page, col["paper"])
    c.fill_polygon([(x + w - fold, y), (x + w - fold, y + fold), (x + w, y + fold)], col["fold"])
    if inner:
        inner(c, x, y, w, h)
    line = col["line"]
    c.line(x, y, x + w - fold, y, line)
    c.line(x + w - fold, y, x + w, y + fold, line)
    c.line(x + w - fold, y, x + w - fold, y + fold, line)
    c.line(x + w - fold, y + fold, x + w, y + fold, line)
    c.line(x + w, y + fold, x + w, y + h, line)
    c.line(x, y + h, x + w, y + h, line)
    c.line(x, y, x, y + h, line)


IMAGE_DOC = {"paper": WHITE, "fold": 0xC8D2DC, "line": OUTLINE, "rule": 0x9AAABB}


def draw_disk(w, h, col, kind="disk", several=False, glow=False):
    c = Canvas(w, h)
    segments = SEGMENTS if kind == "partition" else None
    if several and w >= 64:
        segs_back = tuple(mix(s, WHITE, 0.2) for s in SEGMENTS) if segments else None
        slab(c, 10, 7, 44, 16, 7, col, segs_back)
        slab(c, 2, 22, 44, 16, 7, col, segments)
    elif w >= 64:
        slab(c, 3, 12, 50, 18, 8, col, segments)
    elif w >= 32:
        slab(c, 1, 7, 24, 12, 5, col, segments)
    else:
        slab(c, 0, 4, 12, 7, 3, col, segments)
    if glow:
        c.outline(YELLOW)
    return c


def draw_image_icon(w, h, col, doc, glow=False):
    c = Canvas(w, h)

    def inner(cv, x, y, dw, dh):
        rules = max(1, dh // 10)
        if dw >= 24:
            for k in range(3):
                yy = y + 4 + 3 * k
                cv.line(x + 3, yy, x + dw - 3 - (dw // 4 if k == 0 else 0), yy, doc["rule"])
            slab(cv, x + 4, y + dh - 17, dw - 14, 8, 4, col)
        elif dw >= 12:
            cv.line(x + 2, y + 3, x + dw - 6, y + 3, doc["rule"])
            slab(cv, x + 2, y + dh - 10, dw - 8, 4, 3, col)
        else:
            for k in range(rules + 1):
                cv.line(x + 2, y + 4 + 3 * k, x + dw - 3, y + 4 + 3 * k, doc["rule"])

    if w >= 64:
        document(c, 16, 2, 32, 46, doc, inner)
    elif w >= 32:
        document(c, 6, 1, 19, 29, doc, inner)
    else:
        document(c, 2, 0, 11, 15, doc, inner)
    if glow:
        c.outline(YELLOW)
    return c


def image_set():
    """The disk, partition and image pictures in their sizes and states."""
    out = {}
    bright = palette_bright(DISK)
    for kind in ("disk", "partition"):
        base = "harddisk" if kind == "disk" else "partition"
        out[base + "16.gif"] = lambda k=kind: draw_disk(16, 16, DISK, k)
        out[base + "32.gif"] = lambda k=kind: draw_disk(32, 32, DISK, k)
        out[base + "64x51.gif"] = lambda k=kind: draw_disk(64, 51, DISK, k)
        out[base + ".mult.64x51.gif"] = lambda k=kind: draw_disk(64, 51, DISK, k, several=True)
        out["gray" + base + "64x51.gif"] = lambda k=kind: greyed(draw_disk(64, 51, DISK, k))
        out[base + "64x51mouse.gif"] = lambda k=kind: draw_disk(64, 51, bright, k, glow=True)
    bright_doc = dict(IMAGE_DOC, fold=0xE8EEF4)
    out["image16.gif"] = lambda: draw_image_icon(16, 16, DISK, IMAGE_DOC)
    out["image32.gif"] = lambda: draw_image_icon(32, 32, DISK, IMAGE_DOC)
    out["image64x51.gif"] = lambda: draw_image_icon(64, 51, DISK, IMAGE_DOC)
    out["grayimage64x51.gif"] = lambda: greyed(draw_image_icon(64, 51, DISK, IMAGE_DOC))
    out["image64x51mouse.gif"] = lambda: draw_image_icon(64, 51, bright, bright_doc, glow=True)
    return out


def greyed(c):
    """A picture faded into the page: no hue, half way to the page colour."""
    c.recolour(lambda p: mix(grey(p, 0.0), PAGE, 0.45))
    return c


# --- Small icons -------------------------------------------------------------------------------

def checklist(size):
    c = Canvas(size, size)
    s = size / 16.0
    doc = {"paper": WHITE, "fold": 0xC8D2DC, "line": OUTLINE}

    def inner(cv, x, y, w, h):
        for k in range(3):
            by = y + int((3 + 4 * k) * s)
            box = max(2, int(2 * s))
            cv.rect(x + int(2 * s), by, x + int(2 * s) + box, by + box, OUTLINE)
            cv.line(x + int(2 * s) + box + max(2, int(2 * s)), by + box // 2, x + w - int(2 * s),
                    by + box // 2, 0x7A8A9C)
            if k < 2:
                cv.line(x + int(2 * s), by + box // 2, x + int(2 * s) + box // 2, by + box, GREEN,
                        max(1, int(s)))
                cv.line(x + int(2 * s) + box // 2, by + box, x + int(2 * s) + box + 1,
                        by - max(1, int(s)), GREEN, max(1, int(s)))

    document(c, int(2 * s), 0, int(11 * s), size - 1, doc, inner)
    return c


def arrowhead(c, tip, direction, length, half, colour):
    dx, dy = direction
    n = math.hypot(dx, dy)
    dx, dy = dx / n, dy / n
    bx, by = tip[0] - dx * length, tip[1] - dy * length
    c.fill_polygon([tip, (bx - dy * half, by + dx * half), (bx + dy * half, by - dx * half)],
                   colour)


def cycle32():
    c = Canvas(32, 32)
    cx, cy = 16.0, 16.0
    for a0, a1 in ((35.0, 150.0), (215.0, 330.0)):
        c.ring(cx, cy, 8.5, 13.0, GREEN, a0, a1)
        a = math.radians(a1)
        r = 10.75
        px, py = cx + r * math.cos(a), cy - r * math.sin(a)
        tangent = (-math.sin(a), -math.cos(a))
        arrowhead(c, (px + tangent[0] * 6, py + tangent[1] * 6), tangent, 7, 6, GREEN)
    c.outline(OUTLINE)
    return c


def round_button(glyph, base, state):
    """Header button, 24 x 24: states n normal, m under the mouse, p pressed, mp both."""
    c = Canvas(24, 24)
    fill = {"n": base, "m": mix(base, WHITE, 0.3), "p": mix(base, BLACK, 0.3),
            "mp": mix(base, BLACK, 0.12)}[state]
    pressed = state in ("p", "mp")
    c.fill_ellipse(12, 12, 11, 11, fill)
    hi, lo = mix(fill, WHITE, 0.5), mix(fill, BLACK, 0.45)
    c.ring(12, 12, 10, 11.2, lo if pressed else hi, 45, 225)
    c.ring(12, 12, 10, 11.2, hi if pressed else lo, 225, 45)
    off = 1 if pressed else 0
    if glyph == "?":
        c.text(7 + off, 5 + off, "?", WHITE, scale=2)
    else:
        c.line(8 + off, 8 + off, 15 + off, 15 + off, WHITE, 3)
        c.line(15 + off, 8 + off, 8 + off, 15 + off, WHITE, 3)
    return c


def speed_gauge():
    c = Canvas(20, 20)
    cx, cy = 10.0, 13.0
    c.ring(cx, cy, 5.5, 9.5, GREEN, 120, 180)
    c.ring(cx, cy, 5.5, 9.5, YELLOW, 60, 120)
    c.ring(cx, cy, 5.5, 9.5, 0xE04A3C, 0, 60)
    c.fill_rect(2, 13, 18, 14, OUTLINE)
    a = math.radians(40)
    c.line(10, 13, 10 + int(round(8 * math.cos(a))), 13 - int(round(8 * math.sin(a))), OUTLINE, 2)
    c.fill_ellipse(10.5, 13.5, 2, 2, OUTLINE)
    c.outline(WHITE)
    return c


def format16():
    c = draw_disk(16, 16, DISK)
    cx, cy = 11.5, 4.5
    pts = []
    for k in range(8):
        r = 4.5 if k % 2 == 0 else 1.6
        a = math.radians(90 + 45 * k)
        pts.append((cx + r * math.cos(a), cy - r * math.sin(a)))
    c.fill_polygon(pts, YELLOW)
    return c


USED = ((1, 1, 0, 1), (0, 1, 0, 0), (1, 0, 1, 1))


def lumora(state):
    """The used-areas toggle: blocks of a disk, only the used ones filled (on), all filled
    (off), or all grey (disabled)."""
    c = Canvas(32, 32)
    frame = OUTLINE if state != "disabled" else 0x9AA4AE
    back = WHITE if state != "disabled" else 0xE4E8EC
    c.fill_rect(1, 4, 30, 27, back)
    c.rect(1, 4, 30, 27, frame)
    for row in range(3):
        for col in range(4):
            x0, y0 = 4 + 6 * col + (col // 2), 7 + 6 * row + (row // 2)
            if state == "on":
                colour = GREEN if USED[row][col] else 0xE6EDF4
            elif state == "off":
                colour = 0x4A86D8
            else:
                colour = 0xB8C0C8
            c.fill_rect(x0, y0, x0 + 4, y0 + 4, colour)
    if state == "on":
        for colour, width in ((WHITE, 5), (GREEN, 3)):
            c.line(20, 25, 23, 28, colour, width)
            c.line(23, 28, 29, 20, colour, width)
    return c


def app_icon():
    c = Canvas(16, 16)
    c.fill_ellipse(8, 8, 8, 8, YELLOW)
    c.fill_ellipse(8, 8, 6.4, 6.4, 0x2A5FA8)
    c.fill_rect(5, 4, 11, 5, WHITE)
    c.fill_rect(7, 6, 9, 12, WHITE)
    return c


# --- Arrows of the copy-type chooser -----------------------------------------------------------

ROWS = {"d": 25, "p": 91, "i": 157}


def chooser_arrow(src, dst):
    c = Canvas(96, 183)
    x0, y0 = 6, ROWS[src]
    x1, y1 = 90, ROWS[dst]
    d = (x1 - x0, y1 - y0)
    n = math.hypot(*d)
    ux, uy = d[0] / n, d[1] / n
    head = 16
    bx, by = x1 - ux * head, y1 - uy * head
    c.line(x0, y0, int(round(bx)), int(round(by)), YELLOW, 6)
    arrowhead(c, (x1, y1), d, head + 1, 10, YELLOW)
    c.outline(OUTLINE)
    return c


# --- Logo, animations --------------------------------------------------------------------------

def logo():
    c = Canvas(200, 40)
    slab(c, 2, 8, 20, 10, 4, DISK)
    slab(c, 14, 20, 20, 10, 4, DISK)
    c.line(26, 12, 34, 12, YELLOW, 2)
    arrowhead(c, (40, 12), (1, 0), 6, 4, YELLOW)
    x = 50
    c.text(x + 2, 8, "TARVIK", DARK, scale=4)
    c.text(x, 6, "TARVIK", WHITE, scale=4)
    c.fill_rect(x, 36, x + text_width("TARVIK", 4) - 1, 37, YELLOW)
    return c


def sheep_frame(k):
    c = Canvas(48, 40)
    bob = (0, -1, 0, 1)[k]
    legs = ((0, 2), (2, 0), (0, 2), (2, 0))[k]
    for i, lx in enumerate((13, 19, 27, 33)):
        step = legs[i % 2]
        c.fill_rect(lx - step // 2, 28, lx + 2 - step // 2, 36, 0x202020)
    wool = 0xF6F6F2
    for cx, cy, r in ((16, 20, 7), (23, 16, 7), (30, 17, 7), (33, 22, 6), (24, 23, 8),
                      (14, 25, 5), (20, 26, 6), (29, 26, 6), (10, 20, 4)):
        c.fill_ellipse(cx, cy, r, r, wool)
    c.outline(0x9A9A9A)
    c.fill_ellipse(40, 17 + bob, 5.5, 6.5, 0x262626)
    c.fill_ellipse(36, 12 + bob, 3, 2, 0x262626)
    c.set(42, 15 + bob, WHITE)
    c.set(43, 15 + bob, WHITE)
    return c


def run_frame(k):
    c = Canvas(64, 32)
    for i in range(6):
        x0 = 2 + 8 * i
        bright = (i - k) % 8 in (0, 1)
        c.fill_rect(x0, 12, x0 + 5, 19, YELLOW if bright else 0x8FB8E8)
    arrowhead(c, (62, 15.5), (1, 0), 13, 11, YELLOW if k in (6, 7) else 0x8FB8E8)
    c.outline(DARK)
    return c


# --- Pictures of the help pages ----------------------------------------------------------------

def panel(c, x0, y0, x1, y1, fill=WHITE, line=OUTLINE):
    c.fill_rect(x0, y0, x1, y1, fill)
    c.rect(x0, y0, x1, y1, line)


def rows(c, x0, y0, x1, count, step, selected=-1, header=()):
    for r in range(count):
        y = y0 + r * step
        if r == selected:
            c.fill_rect(x0 - 2, y - 2, x1 + 2, y + 2, 0x3B78C4)
        colour = WHITE if r == selected else (0x5D6F84 if r in header else 0xA8B4C0)
        indent = 0 if r in header else 6
        c.fill_rect(x0 + indent, y - 1, x1 - (r * 7) % 20, y, colour)


def check(c, x, y, ticked=True):
    c.fill_rect(x, y, x + 6, y + 6, WHITE)
    c.rect(x, y, x + 6, y + 6, OUTLINE)
    if ticked:
        c.line(x + 1, y + 3, x + 3, y + 5, GREEN)
        c.line(x + 3, y + 5, x + 6, y + 1, GREEN)


def help_canvas():
    c = Canvas(200, 80, PAGE)
    c.rect(0, 0, 199, 79, DARK)
    return c


def help_topics():
    c = Canvas(250, 56, PAGE)
    c.rect(0, 0, 249, 55, DARK)
    c.blit(logo(), 2, 8)
    c.fill_ellipse(226, 28, 17, 17, 0x3B78C4)
    c.ring(226, 28, 15.5, 17, WHITE)
    c.text(221, 21, "?", WHITE, scale=2)
    return c


def help_copytype():
    c = help_canvas()
    icons = (draw_disk(16, 16, DISK, "disk"), draw_disk(16, 16, DISK, "partition"),
             draw_image_icon(16, 16, DISK, IMAGE_DOC))
    for i, icon in enumerate(icons):
        y = 8 + 24 * i
        c.blit(icon, 42, y)
        c.blit(icon, 142, y)
        c.fill_rect(12, y + 7, 36, y + 8, LIGHT)
        c.fill_rect(162, y + 7, 188, y + 8, LIGHT)
    c.line(62, 40, 126, 16, YELLOW, 3)
    arrowhead(c, (138, 12), (12, -4), 10, 6, YELLOW)
    return c


def help_drives(partitions=False):
    c = help_canvas()
    panel(c, 6, 6, 112, 73)
    if partitions:
        rows(c, 12, 12, 104, 8, 8, selected=2, header=(0, 5))
    else:
        rows(c, 12, 14, 104, 4, 12, selected=1, header=(0, 1, 2, 3))
    panel(c, 120, 6, 193, 52, 0x4A74A8, DARK)
    c.fill_rect(124, 10, 170, 11, WHITE)
    for k in range(4):
        c.fill_rect(124, 18 + 8 * k, 146, 19 + 8 * k, 0x10223A)
        c.fill_rect(152, 18 + 8 * k, 186 - 5 * k, 19 + 8 * k, LIGHT)
    check(c, 121, 58, ticked=False)
    c.fill_rect(131, 60, 160, 61, LIGHT)
    c.blit(speed_gauge(), 172, 56)
    return c


def help_srcimage():
    c = help_canvas()
    panel(c, 6, 6, 92, 73)
    rows(c, 12, 12, 84, 8, 8, selected=2, header=(0, 5))
    panel(c, 100, 6, 193, 38)
    rows(c, 106, 13, 186, 3, 8, selected=0)
    panel(c, 100, 44, 193, 73, 0x4A74A8, DARK)
    for k in range(3):
        c.fill_rect(104, 50 + 8 * k, 122, 51 + 8 * k, 0x10223A)
        c.fill_rect(128, 50 + 8 * k, 186 - 8 * k, 51 + 8 * k, LIGHT)
    return c


def help_dstimage():
    c = help_canvas()
    panel(c, 6, 6, 92, 73)
    rows(c, 12, 12, 84, 8, 8, selected=3, header=(0, 5))
    c.fill_rect(100, 8, 150, 9, WHITE)
    panel(c, 100, 13, 190, 22)
    c.line(104, 15, 104, 20, OUTLINE)
    check(c, 100, 28, ticked=False)
    c.fill_rect(110, 30, 150, 31, LIGHT)
    icon = lumora("on")
    c.blit(icon, 100, 38)
    for k in range(3):
        c.fill_rect(136, 44 + 6 * k, 184 - 10 * k, 45 + 6 * k, LIGHT if k else WHITE)
    c.fill_rect(100, 73, 170, 74, LIGHT)
    return c


def help_options():
    c = help_canvas()
    for col in range(3):
        x = 10 + 64 * col
        c.fill_rect(x, 8, x + 30, 9, WHITE)
        for k in range(4):
            check(c, x, 16 + 11 * k, ticked=(k + col) % 3 != 2)
            c.fill_rect(x + 10, 19 + 11 * k, x + 48 - 4 * k, 20 + 11 * k, LIGHT)
    panel(c, 70, 64, 130, 74, 0xE8EEF4)
    c.fill_rect(78, 69, 122, 70, OUTLINE)
    return c


def help_copy():
    c = help_canvas()
    c.blit(draw_disk(32, 32, DISK), 46, 6)
    c.blit(run_frame(3), 80, 6)
    c.blit(draw_disk(32, 32, DISK), 146, 6)
    for k in range(3):
        c.fill_rect(8, 10 + 8 * k, 36, 11 + 8 * k, LIGHT)
    c.fill_rect(14, 50, 186, 60, WHITE)
    c.rect(14, 50, 186, 60, OUTLINE)
    c.fill_rect(15, 51, 15 + int(171 * 0.62), 59, 0x3B78C4)
    c.fill_rect(60, 68, 140, 69, WHITE)
    return c


# --- The table of files ------------------------------------------------------------------------

def still(fn):
    return lambda: [fn()]


FILES = {}
FILES["tarvik.logo.gif"] = still(logo)
FILES["opticon.gif"] = still(lambda: checklist(16))
FILES["opticonbig.gif"] = still(lambda: checklist(32))
FILES["cycle32.gif"] = still(cycle32)
for _name, _fn in image_set().items():
    FILES[_name] = still(_fn)
for _glyph, _stem, _base in (("?", "bthelp", 0x3B78C4), ("x", "btclose", 0xC04848)):
    for _state, _suffix in (("n", ""), ("m", "-m"), ("mp", "-mp"), ("p", "-p")):
        FILES[_stem + _suffix + ".gif"] = still(lambda g=_glyph, b=_base, s=_state:
                                                round_button(g, b, s))
FILES["btspeedtest.gif"] = still(speed_gauge)
FILES["tarvik.lumoraon.gif"] = still(lambda: lumora("on"))
FILES["tarvik.lumoraoff.gif"] = still(lambda: lumora("off"))
FILES["tarvik.lumoradisabled.gif"] = still(lambda: lumora("disabled"))
FILES["run.gif"] = lambda: [run_frame(k) for k in range(8)]
FILES["tarvik.icon.16.aura.gif"] = still(app_icon)
FILES["tarvik.sheep.ani.gif"] = lambda: [sheep_frame(k) for k in range(4)]
for _s in "dpi":
    for _t in "dpi":
        if _s + _t != "ii":
            FILES["arrow_%s%s.gif" % (_s, _t)] = still(lambda s=_s, t=_t: chooser_arrow(s, t))
FILES["format16.gif"] = still(format16)
FILES["help.topics.gif"] = still(help_topics)
FILES["help.copytype.gif"] = still(help_copytype)
FILES["help.drives.gif"] = still(help_drives)
FILES["help.partitions.gif"] = still(lambda: help_drives(partitions=True))
FILES["help.srcimage.gif"] = still(help_srcimage)
FILES["help.dstimage.gif"] = still(help_dstimage)
FILES["help.options.gif"] = still(help_options)
FILES["help.copy.gif"] = still(help_copy)

DELAYS = {"run.gif": 10, "tarvik.sheep.ani.gif": 25}


def render(name):
    """The GIF file's bytes and the colour indices it stores, with its size and frame count."""
    frames = [c.frame() for c in FILES[name]()]
    data, stored = gifwriter.encode(frames, delay_cs=DELAYS.get(name, 10))
    return data, stored, frames[0][0], frames[0][1], len(frames)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--out")
    args = ap.parse_args()
    if args.list:
        for name in sorted(FILES):
            print(name)
        return
    if not args.out:
        sys.exit("gen_images: --out is needed")
    os.makedirs(args.out, exist_ok=True)
    for name in sorted(FILES):
        data = render(name)[0]
        path = os.path.join(args.out, name)
        with open(path + ".tmp", "wb") as f:
            f.write(data)
        os.replace(path + ".tmp", path)


if __name__ == "__main__":
    main()
