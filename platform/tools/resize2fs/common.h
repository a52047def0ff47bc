// The command line and the progress channel that the system expects of its resize2fs program:
//
//   resize2fs DEVICE SIZE offset=OFFSET [sectorsize=BYTES] [channel=NAME]
//
// DEVICE an image file or a block device (a path; never an option or an I/O-option text), SIZE
// the new size of the volume in sectors, OFFSET its first sector on DEVICE, BYTES the sector
// size (512 unless given), NAME the progress channel to serve ("Resize2FSProgress" unless
// given). Every request on the channel is answered with a state word: bits 0-15 the percentage
// done, kFinished once the resize is over, and kFailed with it when it did not succeed. The
// program keeps serving until a client has read the final state (or a while has passed) and
// exits with status 0 after a successful resize, 1 after a failed one, 2 on a bad command line
// and 3 when it cannot serve the channel.
#pragma once
#include <atomic>
#include <string>

#include "basekit/basekit.h"

namespace r2fs {

inline constexpr u32 kFinished = 0x10000;
inline constexpr u32 kFailed = 0x20000;

struct Args {
  std::string device;
  u64 size = 0;
  u64 offset = 0;
  u32 sectorSize = 512;
  std::string channel = "Resize2FSProgress";
};

// False (and a line on standard error) when the command line is not as above.
bool parseArgs(int argc, char** argv, Args& out);
bool deviceTextSafe(const std::string& device);

// Serves the channel on a thread of its own; every request is answered with state().
class ProgressServer {
 public:
  bool start(const std::string& name);
  void set(u32 state) { state_.store(state); }
  u32 state() const { return state_.load(); }
  // After the final state: waits until a client has read it, at most ms platform ms; then stops.
  void finish(u32 finalState, u32 ms);
  ~ProgressServer();
  // The server thread's loop.
  void serve();

 private:
  Ref<Chn> chn_;
  std::atomic<u32> state_{0};
  std::atomic<bool> finalRead_{false};
  std::atomic<bool> stop_{false};
  Ref<Thd> thread_;
};

// resize2fs -p prints "Begin pass N (max = M)" and then one 'X' for each 40th of the pass.
// Passes run from 1 to 5; each counts for a fifth, and the whole stays below 100 until the
// program has succeeded. The percentage never goes back.
class ProgressParser {
 public:
  explicit ProgressParser(ProgressServer& s) : server_(s) {}
  void feed(const char* data, size_t n);
  u32 percent() const { return best_; }

 private:
  ProgressServer& server_;
  std::string line_;
  u32 pass_ = 0, xs_ = 0, best_ = 0;
};

}  // namespace r2fs
