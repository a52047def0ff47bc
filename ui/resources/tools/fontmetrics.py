"""Advance widths of a TrueType font, read from its cmap and hmtx tables (no extra modules).

Used to estimate how wide a text will be in the program's bitmap fonts, which are drawn from the
same outlines: normal and bold at a small size for plain texts and captions, bold at a large size
for titles.
"""
import os
import struct

FONT_DIRS = ["/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/dejavu",
             "/usr/share/fonts/TTF"]
FONT_FILES = {"regular": "DejaVuSans.ttf", "bold": "DejaVuSans-Bold.ttf"}


class Font:
    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        self.data = data
        num_tables = struct.unpack(">H", data[4:6])[0]
        tables = {}
        for i in range(num_tables):
            tag, _, offset, length = struct.unpack(">4sIII", data[12 + 16 * i:28 + 16 * i])
            tables[tag.decode("latin-1")] = (offset, length)
        self.units_per_em = struct.unpack(">H", data[tables["head"][0] + 18:][:2])[0]
        num_hmetrics = struct.unpack(">H", data[tables["hhea"][0] + 34:][:2])[0]
        hmtx = tables["hmtx"][0]
        self.advances = [struct.unpack(">H", data[hmtx + 4 * i:hmtx + 4 * i + 2])[0]
                         for i in range(num_hmetrics)]
        self.cmap = self._read_cmap(data, tables["cmap"][0])

    @staticmethod
    def _read_cmap(data, base):
        count = struct.unpack(">H", data[base + 2:base + 4])[0]
        for i in range(count):
            platform, encoding, offset = struct.unpack(">HHI", data[base + 4 + 8 * i:base + 12 + 8 * i])
            if platform == 3 and encoding == 1:
                sub = base + offset
                if struct.unpack(">H", data[sub:sub + 2])[0] == 4:
                    return Font._read_format4(data, sub)
        raise ValueError("no Unicode BMP character map")

    @staticmethod
    def _read_format4(data, sub):
        segx2 = struct.unpack(">H", data[sub + 6:sub + 8])[0]
        seg = segx2 // 2
        ends = struct.unpack(">%dH" % seg, data[sub + 14:sub + 14 + segx2])
        starts_at = sub + 16 + segx2
        starts = struct.unpack(">%dH" % seg, data[starts_at:starts_at + segx2])
        deltas = struct.unpack(">%dh" % seg, data[starts_at + segx2:starts_at + 2 * segx2])
        ranges_at = starts_at + 2 * segx2
        ranges = struct.unpack(">%dH" % seg, data[ranges_at:ranges_at + segx2])
        cmap = {}
        for k in range(seg):
            for c in range(starts[k], min(ends[k], 0x2FF) + 1):
                if ranges[k] == 0:
                    glyph = (c + deltas[k]) & 0xFFFF
                else:
                    at = ranges_at + 2 * k + ranges[k] + 2 * (c - starts[k])
                    glyph = struct.unpack(">H", data[at:at + 2])[0]
                    if glyph:
                        glyph = (glyph + deltas[k]) & 0xFFFF
                cmap[c] = glyph
        return cmap

    def advance(self, ch):
        glyph = self.cmap.get(ord(ch), 0)
        return self.advances[min(glyph, len(self.advances) - 1)]


def find_font(style):
    for d in FONT_DIRS:
        path = os.path.join(d, FONT_FILES[style])
        if os.path.exists(path):
            return path
    return None


class Measure:
    """Pixel widths in the three program fonts, each glyph rounded to whole pixels as a bitmap
    font stores it."""
    SIZES = {"n7": ("regular", 10), "b7": ("bold", 10), "b13": ("bold", 16)}

    def __init__(self):
        self.fonts = {}
        for style in ("regular", "bold"):
            path = find_font(style)
            if path is None:
                raise FileNotFoundError(FONT_FILES[style])
            self.fonts[style] = Font(path)

    def width(self, text, font="n7"):
        style, em = self.SIZES[font]
        f = self.fonts[style]
        total = 0
        for ch in text:
            if ch == "\u0080":
                total += 1
                continue
            total += int(f.advance(ch) * em / f.units_per_em + 0.5)
        return total
