// The interface through which the interactive program drives every copy job of the engine, and
// the interface through which a device reports failures to the task above it.
//
// The caller's thread (the program's event thread) calls the operations while the task's worker
// runs; counters are read without a lock and may lag by one transfer step.
#pragma once
#include "basekit/basekit.h"

// What status() answers.
enum CopyPhase : u32 {
  kPhaseNone = 0,          // not running a phase: not started, finished, or failed
  kPhaseCopying = 2,
  kPhaseSecondPass = 4,    // the retry of failed or unreadable ranges
  kPhaseVerifying = 5,
  kPhaseInitializing = 7,  // planning partitions, resize and buffers
  kPhasePostSteps = 8,     // file-system resize and boot-record repair
};

// What errorCode() answers; 0 is no error. Devices below a task may report codes of their own
// through DeviceErrorHandler (a split image file reports 0x1000 when a write fails).
enum CopyTaskError : u32 {
  kCopyErrorNone = 0,
  kCopyErrorNoSpace = 0x80001001,      // not enough free space on the target or targets
  kCopyErrorImageExists = 0x80001002,  // an image of that name exists already
  kCopyErrorRestoreSetup = 0x80001003, // the restore could not be set up
  kCopyErrorOpenTarget = 0x80001004,   // a target, or a file of a split image, did not open
  kCopyErrorOpenSource = 0x80001005,   // the source could not be opened
  kCopyErrorResize = 0x80001006,       // a target's partitions or file systems were not resized
  kCopyErrorImageDamaged = 0x80001007, // an image could not be read whole (a missing or short
                                       // piece, a damaged stream)
  kCopyErrorImageWrite = 0x1000,       // a write to an image file failed (recoverable)
};

// The only option id: overlapped I/O (value 1 on, anything else off).
inline constexpr u32 kCopyOptionOverlapIo = 0;

// Per-target operations take the position in the caller's target list and answer 0 (false) for an
// index at or above the number of targets. pause/resume/abort: abort acts only on a paused task
// (or one with a worker that is not running); it does nothing on a running task or before start.
class CopyTask : public virtual RefCount {
 public:
  virtual void start() = 0;
  virtual void pause() = 0;
  virtual void resume() = 0;
  virtual void abort() = 0;
  // Sleep ms after every step transfer steps; 0 in either switches throttling off.
  virtual void setThrottle(u32 sleepMs, u32 steps) = 0;
  virtual u32 reserved5() = 0;
  virtual u64 sectorCount() = 0;
  virtual u64 sectorsDone() = 0;
  virtual u32 status() = 0;  // a CopyPhase
  virtual bool isFinished() = 0;
  virtual u64 readErrors() = 0;
  virtual u64 targetWriteErrors(u32 target) = 0;
  virtual u64 writeErrors() = 0;
  virtual u64 targetVerifyErrors(u32 target) = 0;
  virtual u64 verifyErrors() = 0;
  virtual u64 targetVerifyReadErrors(u32 target) = 0;
  virtual u64 verifyReadErrors() = 0;
  virtual void reserved17() = 0;
  virtual bool verifyEnabled() = 0;
  virtual void reserved19(u32 value) = 0;
  virtual u32 bufferBytes() = 0;
  virtual u32 bufferBlocks() = 0;
  virtual bool verifyDone() = 0;
  virtual bool copyDone() = 0;
  virtual u32 errorCode() = 0;  // a CopyTaskError or a device's own code
  virtual u64 totalSectors() = 0;
  virtual u64 totalSectorsDone() = 0;
  virtual u64 targetSectorsWritten(u32 target) = 0;
  virtual u64 targetPosition(u32 target) = 0;
  virtual bool targetFailed(u32 target) = 0;
  virtual u64 getOption(u32 id) = 0;
  virtual void setOption(u32 id, u64 value) = 0;
  virtual bool hasOption(u32 id) = 0;
};

// A device that can fail in ways its task must hear of reports through this. A negative code is
// fatal, 0 is no error, a positive code is recoverable. The answer tells the device whether to go
// on (true: retry or continue; false: give up the transfer).
//
// handleError runs on whatever thread the device does its transfer on; for a device behind an
// AsyncBlockDev that is the AsyncBlockDev's own thread, not the task's worker. A handler that waits
// (for the user to resume) must therefore end its wait when the task is aborted even on such a
// thread: it polls Thd::cancelled() of the calling thread, and the task cancels its
// AsyncBlockDevs (AsyncBlockDev::cancel) when it aborts.
class DeviceErrorHandler : public virtual RefCount {
 public:
  virtual bool handleError(i32 code) = 0;
};
