/*
 * Allocates the finished task without throwing, and answers 0 for both totals after logging a
 * warning line on each call.
 */
#include "engine/devices/errorcopytask.h"

#include "engine/base/logger.h"

Ref<ErrorCopyTask> ErrorCopyTask::create(u32 code) {
  return Ref<ErrorCopyTask>(new (std::nothrow) ErrorCopyTask(code));
}

u64 ErrorCopyTask::totalSectors() {
  Logger::log(kLogWarning)->print("ImageCopyTaskBase::totalSectors not implemented")->newline();
  return 0;
}

u64 ErrorCopyTask::totalSectorsDone() {
  Logger::log(kLogWarning)
      ->print("ImageCopyTaskBase::totalSectorsDone not implemented")
      ->newline();
  return 0;
}
