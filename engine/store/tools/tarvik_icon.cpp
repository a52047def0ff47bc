// Draws the folder icon of the image folders ("tarvik.ico"): a hard disk seen from above, its
// platter and read arm, in 16x16 and 32x32 with 32-bit colour and an alpha channel, written as
// an icon file (ICONDIR, ICONDIRENTRY, BITMAPINFOHEADER, bottom-up BGRA rows, AND mask).
//
//   tarvik-icon OUTPUT
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

struct Rgba {
  double r = 0, g = 0, b = 0, a = 0;
};

// Paints src over dst with coverage c (0..1).
void over(Rgba& dst, double r, double g, double b, double c) {
  double a = c + dst.a * (1 - c);
  if (a <= 0) return;
  dst.r = (r * c + dst.r * dst.a * (1 - c)) / a;
  dst.g = (g * c + dst.g * dst.a * (1 - c)) / a;
  dst.b = (b * c + dst.b * dst.a * (1 - c)) / a;
  dst.a = a;
}

// The drawing in unit coordinates (0..1, y down); answers the colour of one sample point.
Rgba sample(double x, double y) {
  Rgba p;
  // Body: a rounded rectangle.
  double bx = std::fabs(x - 0.5) - 0.36, by = std::fabs(y - 0.5) - 0.44, rr = 0.08;
  double qx = std::fmax(bx + rr, 0), qy = std::fmax(by + rr, 0);
  double body = std::sqrt(qx * qx + qy * qy) + std::fmin(std::fmax(bx + rr, by + rr), 0) - rr;
  if (body <= 0) over(p, 0.22, 0.24, 0.28, 1);
  if (body <= 0 && body > -0.03) over(p, 0.45, 0.47, 0.52, 1);  // rim
  // Platter.
  double dx = x - 0.5, dy = y - 0.42, d = std::sqrt(dx * dx + dy * dy);
  if (d <= 0.3) over(p, 0.78, 0.80, 0.84, 1);
  if (d <= 0.3 && d > 0.27) over(p, 0.60, 0.62, 0.66, 1);
  if (d <= 0.07) over(p, 0.35, 0.37, 0.40, 1);  // spindle
  // Read arm from the lower right corner towards the platter.
  double ax = 0.80, ay = 0.84, ex = 0.56, ey = 0.52;
  double vx = ex - ax, vy = ey - ay, t = ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy);
  if (t >= 0 && t <= 1) {
    double px = ax + t * vx - x, py = ay + t * vy - y;
    if (std::sqrt(px * px + py * py) <= 0.035) over(p, 0.95, 0.55, 0.10, 1);
  }
  double cx = x - ax, cy = y - ay;
  if (std::sqrt(cx * cx + cy * cy) <= 0.06) over(p, 0.95, 0.55, 0.10, 1);
  // Activity light.
  double lx = x - 0.22, ly = y - 0.86;
  if (std::sqrt(lx * lx + ly * ly) <= 0.035) over(p, 0.20, 0.85, 0.30, 1);
  return p;
}

// One image of size x size pixels, 4x4 samples per pixel; rows top-down, BGRA.
std::vector<uint8_t> draw(int size) {
  std::vector<uint8_t> px(static_cast<size_t>(size) * size * 4);
  const int n = 4;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < n; ++sy) {
        for (int sx = 0; sx < n; ++sx) {
          Rgba s = sample((x + (sx + 0.5) / n) / size, (y + (sy + 0.5) / n) / size);
          r += s.r * s.a;
          g += s.g * s.a;
          b += s.b * s.a;
          a += s.a;
        }
      }
      uint8_t* o = &px[(static_cast<size_t>(y) * size + x) * 4];
      double cov = a / (n * n);
      o[0] = static_cast<uint8_t>(a > 0 ? std::lround(255 * b / a) : 0);
      o[1] = static_cast<uint8_t>(a > 0 ? std::lround(255 * g / a) : 0);
      o[2] = static_cast<uint8_t>(a > 0 ? std::lround(255 * r / a) : 0);
      o[3] = static_cast<uint8_t>(std::lround(255 * cov));
    }
  }
  return px;
}

void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// BITMAPINFOHEADER, bottom-up BGRA rows and the AND mask of one icon image.
std::vector<uint8_t> bitmap(int size) {
  std::vector<uint8_t> px = draw(size);
  std::vector<uint8_t> out;
  const uint32_t maskRow = static_cast<uint32_t>((size + 31) / 32 * 4);
  put32(out, 40);                                // header size
  put32(out, static_cast<uint32_t>(size));       // width
  put32(out, static_cast<uint32_t>(size * 2));   // height: colour and mask
  put16(out, 1);                                 // planes
  put16(out, 32);                                // bits per pixel
  put32(out, 0);                                 // no compression
  put32(out, static_cast<uint32_t>(size * size * 4) + maskRow * static_cast<uint32_t>(size));
  put32(out, 0);
  put32(out, 0);
  put32(out, 0);
  put32(out, 0);
  for (int y = size - 1; y >= 0; --y)
    out.insert(out.end(), px.begin() + static_cast<std::ptrdiff_t>(y) * size * 4,
               px.begin() + static_cast<std::ptrdiff_t>(y + 1) * size * 4);
  for (int y = size - 1; y >= 0; --y) {
    std::vector<uint8_t> row(maskRow, 0);
    for (int x = 0; x < size; ++x)
      if (px[(static_cast<size_t>(y) * size + x) * 4 + 3] == 0)
        row[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tarvik-icon OUTPUT\n");
    return 2;
  }
  const int sizes[] = {16, 32};
  std::vector<std::vector<uint8_t>> images;
  for (int s : sizes) images.push_back(bitmap(s));
  std::vector<uint8_t> out;
  put16(out, 0);  // reserved
  put16(out, 1);  // icon
  put16(out, static_cast<uint32_t>(images.size()));
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    out.push_back(static_cast<uint8_t>(sizes[i]));
    out.push_back(static_cast<uint8_t>(sizes[i]));
    out.push_back(0);  // no palette
    out.push_back(0);
    put16(out, 1);
    put16(out, 32);
    put32(out, static_cast<uint32_t>(images[i].size()));
    put32(out, offset);
    offset += static_cast<uint32_t>(images[i].size());
  }
  for (const auto& img : images) out.insert(out.end(), img.begin(), img.end());
  FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  ok = std::fclose(f) == 0 && ok;
  return ok ? 0 : 1;
}
