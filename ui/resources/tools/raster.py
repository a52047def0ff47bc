"""A small raster canvas for drawing the program's pictures from simple shapes: rectangles,
lines, ellipses, polygons, rings and a tiny block-letter font. Colours are 0xRRGGBB numbers;
None is transparent."""
import math


def rgb(c):
    return ((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF)


def mix(a, b, t):
    """The colour t of the way from a to b (0 <= t <= 1)."""
    ra, ga, ba = rgb(a)
    rb, gb, bb = rgb(b)
    return (int(ra + (rb - ra) * t + 0.5) << 16) | (int(ga + (gb - ga) * t + 0.5) << 8) | \
        int(ba + (bb - ba) * t + 0.5)


def grey(c, lift=0.35):
    """The colour without its hue, lightened towards white by lift (the look of a disabled
    choice)."""
    r, g, b = rgb(c)
    y = int(0.3 * r + 0.59 * g + 0.11 * b)
    return mix((y << 16) | (y << 8) | y, 0xFFFFFF, lift)


class Canvas:
    def __init__(self, w, h, background=None):
        self.w = w
        self.h = h
        self.px = [background] * (w * h)

    def copy(self):
        c = Canvas(self.w, self.h)
        c.px = list(self.px)
        return c

    def set(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y * self.w + x] = c

    def get(self, x, y):
        return self.px[y * self.w + x]

    def fill_rect(self, x0, y0, x1, y1, c):
        for y in range(max(0, y0), min(self.h - 1, y1) + 1):
            for x in range(max(0, x0), min(self.w - 1, x1) + 1):
                self.px[y * self.w + x] = c

    def rect(self, x0, y0, x1, y1, c):
        for x in range(x0, x1 + 1):
            self.set(x, y0, c)
            self.set(x, y1, c)
        for y in range(y0, y1 + 1):
            self.set(x0, y, c)
            self.set(x1, y, c)

    def line(self, x0, y0, x1, y1, c, width=1):
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
        err = dx + dy
        r0 = -(width // 2)
        while True:
            for oy in range(r0, r0 + width):
                for ox in range(r0, r0 + width):
                    self.set(x0 + ox, y0 + oy, c)
            if x0 == x1 and y0 == y1:
                break
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy

    def fill_ellipse(self, cx, cy, rx, ry, c):
        for y in range(int(cy - ry) - 1, int(cy + ry) + 2):
            for x in range(int(cx - rx) - 1, int(cx + rx) + 2):
                if ((x + 0.5 - cx) / rx) ** 2 + ((y + 0.5 - cy) / ry) ** 2 <= 1.0:
                    self.set(x, y, c)

    def ring(self, cx, cy, r_in, r_out, c, a0=0.0, a1=360.0):
        """The pixels between two radii whose angle (degrees, counter-clockwise from the right,
        y pointing up) lies from a0 to a1."""
        for y in range(int(cy - r_out) - 1, int(cy + r_out) + 2):
            for x in range(int(cx - r_out) - 1, int(cx + r_out) + 2):
                dx, dy = x + 0.5 - cx, cy - (y + 0.5)
                d = math.hypot(dx, dy)
                if r_in <= d <= r_out:
                    a = math.degrees(math.atan2(dy, dx)) % 360.0
                    if (a0 <= a <= a1) if a0 <= a1 else (a >= a0 or a <= a1):
                        self.set(x, y, c)

    def fill_polygon(self, points, c):
        """Even-odd fill of the polygon, sampled at pixel centres."""
        ys = [p[1] for p in points]
        n = len(points)
        for y in range(int(min(ys)), int(math.ceil(max(ys))) + 1):
            yc = y + 0.5
            xs = []
            for i in range(n):
                (xa, ya), (xb, yb) = points[i], points[(i + 1) % n]
                if (ya <= yc < yb) or (yb <= yc < ya):
                    xs.append(xa + (yc - ya) * (xb - xa) / (yb - ya))
            xs.sort()
            for k in range(0, len(xs) - 1, 2):
                for x in range(int(math.ceil(xs[k] - 0.5)), int(math.floor(xs[k + 1] - 0.5)) + 1):
                    self.set(x, y, c)

    def blit(self, other, x0, y0):
        for y in range(other.h):
            for x in range(other.w):
                p = other.px[y * other.w + x]
                if p is not None:
                    self.set(x0 + x, y0 + y, p)

    def recolour(self, fn):
        self.px = [None if p is None else fn(p) for p in self.px]

    def outline(self, c):
        """Draws c around every opaque area (one pixel, where a transparent pixel touches it)."""
        src = list(self.px)
        for y in range(self.h):
            for x in range(self.w):
                if src[y * self.w + x] is not None:
                    continue
                for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                    xx, yy = x + dx, y + dy
                    if 0 <= xx < self.w and 0 <= yy < self.h and src[yy * self.w + xx] is not None:
                        self.px[y * self.w + x] = c
                        break

    def text(self, x, y, s, c, scale=1, gap=1):
        """Block letters of GLYPHS, each pixel a square of scale pixels."""
        for ch in s:
            rows = GLYPHS[ch]
            for gy, row in enumerate(rows):
                for gx, bit in enumerate(row):
                    if bit == "#":
                        self.fill_rect(x + gx * scale, y + gy * scale,
                                       x + gx * scale + scale - 1, y + gy * scale + scale - 1, c)
            x += (len(rows[0]) + gap) * scale
        return x

    def frame(self):
        return (self.w, self.h, [None if p is None else rgb(p) for p in self.px])


def text_width(s, scale=1, gap=1):
    return sum((len(GLYPHS[ch][0]) + gap) * scale for ch in s) - gap * scale


# Block letters, 5 x 7 (a few narrower), drawn for this program.
GLYPHS = {
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "A": [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "R": ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    "V": ["#...#", "#...#", "#...#", "#...#", ".#.#.", ".#.#.", "..#.."],
    "I": ["###", ".#.", ".#.", ".#.", ".#.", ".#.", "###"],
    "K": ["#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"],
    "?": [".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."],
    " ": ["...", "...", "...", "...", "...", "...", "..."],
}
