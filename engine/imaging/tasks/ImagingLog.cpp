/*
 * Buffers log output per thread, so that lines from concurrent threads reach the shared stream
 * whole, and installs that stream as logger output 0.
 */
#include "engine/imaging/ImagingLog.h"

#include "engine/base/logger.h"
#include "lib/logsink/filelog.h"

Ref<ThreadLineStream> ThreadLineStream::create(const Ref<OutStrm>& out) {
  if (!out) return nullptr;
  Ref<ThreadLineStream> s(new (std::nothrow) ThreadLineStream());
  if (!s) return nullptr;
  s->out_ = out;
  s->lock_ = Mon::create();
  return s->lock_ ? s : nullptr;
}

u32 ThreadLineStream::write(const void* buf, u32 len) {
  if (!buf || len == 0) return len;
  const u8* b = static_cast<const u8*>(buf);
  u32 last = len;
  while (last > 0 && b[last - 1] != '\n') --last;
  MonLock g(lock_);
  std::vector<u8>& mine = pending_[Thd::currentId()];
  // No newline came: the bytes wait, but at kMaxPending they go out unfinished, which bounds the
  // buffer.
  if (last == 0) {
    mine.insert(mine.end(), b, b + len);
    if (mine.size() >= kMaxPending) {
      writeFully(*out_, mine.data(), static_cast<u32>(mine.size()));
      mine.clear();
    }
    return len;
  }
  // Held bytes must precede the new ones: with "ab" held, "c\nd" gives last = 2, sends "ab", then
  // "c\n", and keeps "d".
  if (!mine.empty()) writeFully(*out_, mine.data(), static_cast<u32>(mine.size()));
  mine.assign(b + last, b + len);
  writeFully(*out_, b, last);
  return len;
}

void openImagingLog() {
  Ref<ThreadLineStream> s = ThreadLineStream::create(FileLog::out("imaging.log", true, 0x40000));
  Logger::setLevel(kLogWarning);
  if (s) Logger::setOutput(0, s);
  Logger::log(kLogInfo)->print("Tarvik imaging engine, lib.lumora")->newline();
}
