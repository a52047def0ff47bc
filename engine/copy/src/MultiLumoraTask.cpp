/*
 * Sets up the log, checks the arguments and hands the copy to MultiLumoraTaskSkip, and lists a
 * medium's areas through a CopySourceDevice made for that one call.
 */
#include "engine/copy/MultiLumoraTask.h"

#include "copylog.h"
#include "engine/copy/CopySource.h"
#include "engine/copy/MultiLumoraTaskSkip.h"
#include "engine/devices/errorcopytask.h"
#include "lib/logsink/filelog.h"

Ref<CopyTask> MultiLumoraTask::create(const Ref<Medium>& source,
                                      const Ref<TList<Ref<Medium>>>& targets, u32 bufferSize,
                                      bool retryBadBlocks, bool verify, bool overlapIo,
                                      const Ref<TList<AreaInfo>>& resizeAreas, bool noSkip,
                                      bool copyInterPartition, u32 writeErrorLimit) {
  Ref<OutStrm> log = FileLog::out(S("lumora.log"), true, 921600);
  // A log that cannot be opened does not stop the copy; output 0 then stays as it was.
  if (log) Logger::setOutput(0, log);
  clog(1)->print("Tarvik multi-target copy, lib.lumora")->newline();
  if (!source || !source->device || !targets || targets->count() == 0) {
    clog(3)->print("Copy refused: no source or no target")->newline();
    return nullptr;
  }
  // The switch is inverted here: noSkip false means skipUnused true. The null at the end brings no
  // transfer memory, so the task allocates its own.
  Ref<MultiLumoraTaskSkip> t = MultiLumoraTaskSkip::create(
      source, targets, bufferSize, retryBadBlocks, verify, overlapIo, resizeAreas, !noSkip,
      writeErrorLimit, copyInterPartition, nullptr);
  if (t) return t;
  // The arguments were sound: the caller gets a task that reports the failure.
  clog(3)->print("Copy refused: the source could not be opened")->newline();
  return ErrorCopyTask::create(kCopyErrorOpenSource);
}

Ref<TList<AreaInfo>> MultiLumoraTask::analyzeAreas(const Ref<Medium>& medium) {
  Ref<CopySourceDevice> s = CopySourceDevice::create(medium);
  return s ? s->areas() : nullptr;
}
