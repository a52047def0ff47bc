// Any bytes as a block stream, fed in pieces whose sizes the input chooses: the decoder must
// refuse or decode them cleanly, and the same bytes in one piece must give the same blocks.
#include <cstdlib>
#include <vector>

#include "engine/image/blockstream.h"
#include "engine/base/logger.h"

namespace {
class Collect : public Object, public virtual BlockSink {
 public:
  bool put(u64 block, const Ref<InStrm>& data) override {
    if (blocks.size() >= 4096) return false;  // a full sink, now and then
    u8 b[512];
    if (readFully(*data, b, 512) != 512) std::abort();
    blocks.push_back(block ^ (u64{b[0]} << 56) ^ b[511]);
    return true;
  }
  u32 blockSize() override { return 512; }
  std::vector<u64> blocks;
};

std::vector<u64> decode(const u8* data, size_t size, u32 piece) {
  Ref<Collect> sink(new Collect());
  Ref<BlockStreamDecoder> d = BlockStreamDecoder::create(sink);
  size_t at = 0;
  while (at < size) {
    u32 n = static_cast<u32>(size - at < piece ? size - at : piece);
    u32 used = d->write(data + at, n);
    if (used > n) std::abort();
    if (used == 0) break;
    at += used;
    if (used < n && !d->finished() && sink->blocks.size() < 4096) break;
    if (sink->blocks.size() >= 4096) break;
  }
  return sink->blocks;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size < 1 || size > 0x100000) return 0;
  static const bool quiet = Logger::setOutput(0, MemOutStrm::create(0));  // no log lines
  (void)quiet;
  u32 piece = 1 + data[0] % 64;
  std::vector<u64> small = decode(data + 1, size - 1, piece);
  std::vector<u64> whole = decode(data + 1, size - 1, 0xFFFFFFFFu);
  // Pieces may stop at a damaged record later than one piece does; up to there they agree.
  size_t n = small.size() < whole.size() ? small.size() : whole.size();
  for (size_t i = 0; i < n; ++i)
    if (small[i] != whole[i]) std::abort();
  return 0;
}
