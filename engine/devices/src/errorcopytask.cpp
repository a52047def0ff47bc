#include "engine/devices/errorcopytask.h"

Ref<ErrorCopyTask> ErrorCopyTask::create(u32 code) {
  return Ref<ErrorCopyTask>(new (std::nothrow) ErrorCopyTask(code));
}
