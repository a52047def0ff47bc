// The task that the imaging entry points hand back when a job could not be set up. It does no
// work: it is finished from the start (isFinished true, status kPhaseNone) and errorCode answers
// the set-up failure, so a caller that polls for the end of the job sees at once that it is over
// and why. start, pause, resume and abort do nothing. Any thread may call it.
#pragma once
#include "engine/devices/copytask.h"

class ErrorCopyTask : public Object, public virtual CopyTask, public virtual Exec {
 public:
  // Null only when memory runs out.
  [[nodiscard]] static Ref<ErrorCopyTask> create(u32 code);

  void start() override {}
  void pause() override {}
  void resume() override {}
  void abort() override {}
  void setThrottle(u32, u32) override {}
  u32 reserved5() override { return 0; }
  u64 sectorCount() override { return 0; }
  u64 sectorsDone() override { return 0; }
  u32 status() override { return kPhaseNone; }
  bool isFinished() override { return true; }
  u64 readErrors() override { return 0; }
  u64 targetWriteErrors(u32) override { return 0; }
  u64 writeErrors() override { return 0; }
  u64 targetVerifyErrors(u32) override { return 0; }
  u64 verifyErrors() override { return 0; }
  u64 targetVerifyReadErrors(u32) override { return 0; }
  u64 verifyReadErrors() override { return 0; }
  void reserved17() override {}
  bool verifyEnabled() override { return false; }
  void reserved19(u32) override {}
  u32 bufferBytes() override { return 0; }
  u32 bufferBlocks() override { return 1; }
  bool verifyDone() override { return false; }
  bool copyDone() override { return false; }
  u32 errorCode() override { return code_; }
  // Not kept by the image tasks: a WARNING line and 0.
  u64 totalSectors() override;
  u64 totalSectorsDone() override;
  u64 targetSectorsWritten(u32) override { return 0; }
  u64 targetPosition(u32) override { return 0; }
  bool targetFailed(u32) override { return false; }
  u64 getOption(u32) override { return 0; }
  void setOption(u32, u64) override {}
  bool hasOption(u32) override { return false; }

  // The worker body: there is nothing to do.
  void run() override {}

 private:
  explicit ErrorCopyTask(u32 code) : code_(code) {}
  const u32 code_;
};
