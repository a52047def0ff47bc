// LZNT1: 4,096-byte chunks, each with a 16-bit header (bit 15 compressed, bits 12-14 the
// signature 3, low 12 bits = data bytes - 1), then groups of eight tokens led by a flag byte.
#include <cstring>

#include "ntfs_internal.h"

namespace {
constexpr u32 kChunk = 4096;

// Bits of the length field of a back-reference at output position n (n >= 1) of a chunk.
u32 lengthBits(u32 n) {
  u32 lg = 0;
  for (u32 i = n - 1; i >= 0x10; i >>= 1) ++lg;
  return 12 - lg;
}
}  // namespace

bool lznt1Decompress(const u8* src, u32 srcLen, u8* dst, u32 dstLen) {
  u32 in = 0, out = 0;
  bool ok = true;
  while (out < dstLen && in + 2 <= srcLen) {
    u16 h = le::get16(src + in);
    if (h == 0) break;
    u32 size = (h & 0x0FFFu) + 1;
    u32 dataStart = in + 2;
    if (size > srcLen - dataStart) {
      ok = false;
      break;
    }
    u32 chunkStart = out;
    u32 chunkEnd = out + (dstLen - out < kChunk ? dstLen - out : kChunk);
    if ((h & 0x8000) == 0) {
      // A stored chunk: its bytes as they are.
      if (size > chunkEnd - chunkStart) {
        ok = false;
        break;
      }
      std::memcpy(dst + out, src + dataStart, size);
      out += size;
    } else {
      u32 p = dataStart, end = dataStart + size;
      while (p < end && out < chunkEnd && ok) {
        u8 flags = src[p++];
        for (u32 bit = 0; bit < 8 && p < end && out < chunkEnd; ++bit) {
          if ((flags & (1u << bit)) == 0) {
            dst[out++] = src[p++];
            continue;
          }
          if (end - p < 2 || out == chunkStart) {
            ok = false;
            break;
          }
          u16 tok = le::get16(src + p);
          p += 2;
          u32 lb = lengthBits(out - chunkStart);
          u32 disp = (static_cast<u32>(tok) >> lb) + 1;
          u32 len = (tok & ((1u << lb) - 1)) + 3;
          if (disp > out - chunkStart || len > chunkEnd - out) {
            ok = false;
            break;
          }
          // Byte by byte: source and destination may overlap (displacement 1 repeats a byte).
          for (u32 k = 0; k < len; ++k, ++out) dst[out] = dst[out - disp];
        }
      }
      if (!ok) break;
    }
    if (out < chunkEnd) std::memset(dst + out, 0, chunkEnd - out);
    out = chunkEnd;
    in = dataStart + size;
  }
  if (out < dstLen) std::memset(dst + out, 0, dstLen - out);
  return ok;
}

namespace {
// Compresses one chunk into dst; the data bytes (without header), or cap + 1 when they did not
// fit in cap.
u32 compressChunk(const u8* s, u32 len, u8* dst, u32 cap) {
  constexpr u32 kHash = 4096, kChainCap = 256;
  static thread_local i32 head[kHash];
  static thread_local i32 prev[kChunk];
  for (u32 i = 0; i < kHash; ++i) head[i] = -1;
  auto hash = [&](u32 i) -> u32 {
    return ((static_cast<u32>(s[i]) << 8) ^ (static_cast<u32>(s[i + 1]) << 4) ^ s[i + 2]) &
           (kHash - 1);
  };
  auto insert = [&](u32 i) {
    if (i + 3 <= len) {
      u32 hv = hash(i);
      prev[i] = head[hv];
      head[hv] = static_cast<i32>(i);
    }
  };
  u32 o = 0, i = 0;
  while (i < len) {
    if (o >= cap) return cap + 1;
    u32 flagPos = o++;
    u8 flags = 0;
    for (u32 t = 0; t < 8 && i < len; ++t) {
      u32 bestLen = 0, bestDisp = 0;
      if (i > 0 && i + 3 <= len) {
        u32 lb = lengthBits(i);
        u32 maxLen = (1u << lb) + 2, maxDisp = 1u << (16 - lb);
        u32 chain = 0;
        for (i32 c = head[hash(i)]; c >= 0 && chain < kChainCap; c = prev[c], ++chain) {
          u32 cand = static_cast<u32>(c);
          if (i - cand > maxDisp) break;
          u32 l = 0;
          while (l < maxLen && i + l < len && s[cand + l] == s[i + l]) ++l;
          if (l >= 3 && l > bestLen) {
            bestLen = l;
            bestDisp = i - cand;
          }
        }
      }
      if (bestLen >= 3) {
        if (o + 2 > cap) return cap + 1;
        u32 lb = lengthBits(i);
        le::put16(dst + o, static_cast<u16>(((bestDisp - 1) << lb) | (bestLen - 3)));
        o += 2;
        flags |= static_cast<u8>(1u << t);
        for (u32 k = 0; k < bestLen; ++k) insert(i + k);
        i += bestLen;
      } else {
        if (o + 1 > cap) return cap + 1;
        dst[o++] = s[i];
        insert(i);
        ++i;
      }
    }
    dst[flagPos] = flags;
  }
  return o;
}
}  // namespace

u32 lznt1Compress(const u8* src, u32 srcLen, u8* dst, u32 dstCap) {
  u32 o = 0;
  for (u32 pos = 0; pos < srcLen; pos += kChunk) {
    u32 len = srcLen - pos < kChunk ? srcLen - pos : kChunk;
    if (dstCap - o < 2) return 0;
    u32 room = dstCap - o - 2;
    // A chunk that does not shrink is stored; its header carries the signature 3 (0x3FFF for
    // a whole chunk).
    u32 cap = room < len - 1 ? room : len - 1;
    u32 n = compressChunk(src + pos, len, dst + o + 2, cap);
    if (n <= cap && n > 0) {
      le::put16(dst + o, static_cast<u16>(0xB000 | (n - 1)));
      o += 2 + n;
    } else {
      if (room < len) return 0;
      le::put16(dst + o, static_cast<u16>(0x3000 | (len - 1)));
      std::memcpy(dst + o + 2, src + pos, len);
      o += 2 + len;
    }
  }
  if (dstCap - o >= 2) {
    le::put16(dst + o, 0);
    o += 2;
  }
  return o;
}
