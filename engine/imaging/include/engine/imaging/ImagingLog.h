// The imaging log: every imaging entry point sends the engine log to "imaging.log" through a
// per-thread line buffer, so that the file only ever receives whole lines and lines of different
// threads never mix inside a line.
#pragma once
#include <map>
#include <vector>

#include "basekit/basekit.h"

class ThreadLineStream : public Object, public virtual OutStrm {
 public:
  // A thread's unfinished line is passed on as it stands once it holds this many bytes.
  static constexpr u32 kMaxPending = 0x10000;

  // Null when out is null or memory runs out.
  [[nodiscard]] static Ref<ThreadLineStream> create(const Ref<OutStrm>& out);
  // Passes on the calling thread's bytes up to and including the last line end; keeps the rest
  // for that thread. Answers len, always. Any thread may call it.
  u32 write(const void* buf, u32 len) override;

 private:
  ThreadLineStream() = default;
  Ref<OutStrm> out_;
  Ref<Mon> lock_;
  std::map<u32, std::vector<u8>> pending_;  // guarded by lock_; one entry per writing thread
};

// Installs "imaging.log" (appended, size bound 0x40000) behind a new ThreadLineStream as the
// engine log, lets WARNING lines pass, and logs the banner.
void openImagingLog();
