/*
 * Parses the command line and turns progress text into a percentage that clients can ask for over
 * a channel. ProgressParser hands its best figure to ProgressServer, whose own thread answers
 * requests with the current state. finish() publishes the final state and waits a limited time for
 * a client to fetch it.
 */
#include "common.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace r2fs {

namespace {

bool number(const char* text, u64& out) {
  if (!text || !*text) return false;
  u64 v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    u64 d = static_cast<u64>(*p - '0');
    // Testing before multiplying keeps v * 10 + d from wrapping: with d = 5, v may be at most
    // 1844674407370955161, which gives exactly the largest u64.
    if (v > (0xFFFFFFFFFFFFFFFFull - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

const char* after(const char* arg, const char* prefix) {
  size_t n = std::strlen(prefix);
  return std::strncmp(arg, prefix, n) == 0 ? arg + n : nullptr;
}

// Holds a plain pointer, so the server must outlive the thread; its destructor waits for the
// thread to end.
class ServeExec : public Object, public virtual Exec {
 public:
  explicit ServeExec(ProgressServer* s) : s_(s) {}
  void run() override;
  ProgressServer* s_;
};

}  // namespace

bool deviceTextSafe(const std::string& device) {
  if (device.empty() || device[0] == '-') return false;
  for (unsigned char c : device)
    if (c < 0x20 || c == 0x7F || c == '?') return false;
  return true;
}

bool parseArgs(int argc, char** argv, Args& out) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: resize2fs DEVICE SIZE offset=N [sectorsize=N] [channel=NAME]\n");
    return false;
  }
  out.device = argv[1];
  if (!deviceTextSafe(out.device)) {
    std::fprintf(stderr, "resize2fs: refusing device text\n");
    return false;
  }
  const char* off = after(argv[3], "offset=");
  if (!number(argv[2], out.size) || out.size == 0 || !off || !number(off, out.offset)) {
    std::fprintf(stderr, "resize2fs: bad size or offset\n");
    return false;
  }
  for (int i = 4; i < argc; ++i) {
    u64 v = 0;
    if (const char* s = after(argv[i], "sectorsize=")) {
      // v & (v - 1) is 0 only for powers of two here: 4096 & 4095 is 0, but 1536 & 1535 is 1024.
      if (!number(s, v) || v < 512 || v > 65536 || (v & (v - 1)) != 0) return false;
      out.sectorSize = static_cast<u32>(v);
    } else if (const char* c = after(argv[i], "channel=")) {
      out.channel = c;
      if (!isValidServiceName(String::create(c))) return false;
    } else {
      std::fprintf(stderr, "resize2fs: unknown argument\n");
      return false;
    }
  }
  return true;
}

void ServeExec::run() { s_->serve(); }

bool ProgressServer::start(const std::string& name) {
  chn_ = Chn::create(nullptr, String::create(name.c_str()));
  if (!chn_) return false;
  thread_ = Thd::create(makeRef<ServeExec>(this), Thd::kDefaultPriority, Thd::kDefaultStack);
  return thread_ && thread_->start();
}

void ProgressServer::serve() {
  while (!stop_.load()) {
    Ref<InMsg> m = chn_->receive(100);
    if (!m) continue;
    Ref<OutMsg> reply = OutMsg::create();
    if (!reply) continue;
    u32 s = state_.load();
    reply->setResult(s);
    // This tests the state that was sent, not a fresh load; otherwise a finish() in between would
    // count an older answer as the final read.
    if (m->reply(reply) && (s & kFinished)) finalRead_.store(true);
  }
}

void ProgressServer::finish(u32 finalState, u32 ms) {
  state_.store(finalState | kFinished);
  u64 start = Clock::tick();
  while (!finalRead_.load() && Clock::tick() - start < ms) Clock::sleep(20);
}

// Text may arrive cut at any point, since the unfinished line and the counters last from call to
// call.
void ProgressParser::feed(const char* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char c = data[i];
    if (c == '\n') {
      unsigned pass = 0;
      if (std::sscanf(line_.c_str(), "Begin pass %u", &pass) == 1 && pass >= 1 && pass <= 5) {
        pass_ = pass;
        xs_ = 0;
      }
      line_.clear();
    } else {
      if (line_.size() < 256) line_ += c;
      if (c == 'X' && pass_ != 0 && xs_ < 40) ++xs_;
    }
  }
  // Each pass is worth 20 points and each X half a point: pass 3 with 10 X gives 40 + 5 = 45.
  // best_ keeps the figure from falling.
  u32 percent = pass_ == 0 ? 0 : (pass_ - 1) * 20 + xs_ / 2;
  if (percent > 99) percent = 99;
  if (percent > best_) best_ = percent;
  server_.set(best_);
}

ProgressServer::~ProgressServer() {
  stop_.store(true);
  // The thread uses chn_, so it must have ended before the channel is closed.
  if (thread_) thread_->wait(kInfinite);
  if (chn_) chn_->close();
}

}  // namespace r2fs
