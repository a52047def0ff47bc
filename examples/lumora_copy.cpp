// lumora-copy: copies a disk-image file or a block device onto one or more others through the
// engine's multi-target copy, the way the interactive program drives it.
//
//   lumora-copy [--verify] [--write-error-limit N] [--grow] [--used-only] SOURCE TARGET [TARGET...]
//
// Targets must exist (an image file is never created). --grow scales every partition's target
// size to fill each larger target, within what the source's analysis allows. --used-only copies
// only what the recognised file systems use (the interactive program's choice); without it every
// sector of every file system is copied. Prints the phase and counters every second and the
// task's counters at the end; exits non-zero on any failure: errors, a target that was not
// resized as asked, or a source whose last bytes are no whole sector (they cannot be copied).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "basekit/basekit.h"
#include "engine/base/logger.h"
#include "engine/copy/MultiLumoraTask.h"
#include "svc/disk/devices.h"

namespace {
const char* phaseName(u32 p) {
  switch (p) {
    case kPhaseInitializing: return "planning";
    case kPhaseCopying: return "copying";
    case kPhaseSecondPass: return "retrying";
    case kPhaseVerifying: return "verifying";
    case kPhasePostSteps: return "resizing";
    default: return "idle";
  }
}

int usage() {
  std::fprintf(stderr,
               "usage: lumora-copy [--verify] [--write-error-limit N] [--grow] [--used-only] SOURCE "
               "TARGET [TARGET...]\n");
  return 2;
}

// The bytes of the file past its last whole sector; 0 for a block device or a whole file.
u64 partialTail(const char* path, u32 blockSize) {
  struct stat st;
  if (blockSize == 0 || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<u64>(st.st_size) % blockSize;
}

Ref<Medium> wholeDevice(const Ref<BlockDev>& dev, const char* path) {
  // The path names the device for resize2fs, so ext file systems are resized as well.
  return makeRef<Medium>(dev, 0xFFFFFFFFu, 0xFFFFFFFFu, String::create(path));
}
}  // namespace

int main(int argc, char** argv) {
  bool verify = false, grow = false, usedOnly = false;
  u32 limit = 0;
  std::vector<const char*> paths;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--verify")) {
      verify = true;
    } else if (!std::strcmp(argv[i], "--grow")) {
      grow = true;
    } else if (!std::strcmp(argv[i], "--used-only")) {
      usedOnly = true;
    } else if (!std::strcmp(argv[i], "--write-error-limit")) {
      if (++i >= argc || !*argv[i]) return usage();
      char* end = nullptr;
      errno = 0;
      unsigned long v = std::strtoul(argv[i], &end, 10);
      if (errno || *end || v > 0xFFFFFFFFul || argv[i][0] == '-') return usage();
      limit = static_cast<u32>(v);
    } else if (argv[i][0] == '-' && argv[i][1]) {
      return usage();
    } else {
      paths.push_back(argv[i]);
    }
  }
  if (paths.size() < 2) return usage();

  Ref<FileBlockDev> srcDev = FileBlockDev::create(S(paths[0]), false);
  if (!srcDev) {
    std::fprintf(stderr, "lumora-copy: cannot open source %s\n", paths[0]);
    return 1;
  }
  Ref<Medium> source = wholeDevice(srcDev, paths[0]);
  // The device addresses whole sectors only: bytes past the last one are not part of it.
  std::vector<std::string> notes;
  u64 tailBytes = partialTail(paths[0], srcDev->blockSize());
  if (tailBytes)
    notes.push_back(std::string("source ").append(paths[0]).append(": its last ").append(std::to_string(tailBytes))
                        .append(" bytes are no whole sector and were not copied"));
  Ref<TList<Ref<Medium>>> targets = TList<Ref<Medium>>::create();
  std::vector<u64> targetBlocks;
  for (size_t i = 1; i < paths.size(); ++i) {
    Ref<FileBlockDev> d = FileBlockDev::create(S(paths[i]), true);
    if (!d) {
      std::fprintf(stderr, "lumora-copy: cannot open target %s (it must exist)\n", paths[i]);
      return 1;
    }
    targets->append(wholeDevice(d, paths[i]));
    targetBlocks.push_back(d->blockCount());
  }

  Ref<TList<AreaInfo>> resize;
  if (grow) {
    resize = MultiLumoraTask::analyzeAreas(source);
    if (!resize) {
      std::fprintf(stderr, "lumora-copy: the source could not be analysed\n");
      return 1;
    }
    u64 srcBlocks = srcDev->blockCount();
    for (u32 a = 0; a < resize->count(); ++a) {
      AreaInfo area = resize->get(a);
      if (area.type != 1) continue;
      area.targetSizes.resize(static_cast<u32>(targetBlocks.size()));
      for (u32 t = 0; t < targetBlocks.size(); ++t) {
        // Scaled by the targets' size; 128-bit arithmetic keeps large disks exact.
        unsigned __int128 s = static_cast<unsigned __int128>(area.currentSize) * targetBlocks[t];
        u64 size = srcBlocks ? static_cast<u64>(s / srcBlocks) : area.currentSize;
        if (size < area.currentSize) size = area.currentSize;
        if (size > area.maximumSize) size = area.maximumSize;
        area.targetSizes.at(t) = size;
      }
      resize->set(a, area);
    }
  }

  Ref<CopyTask> task = MultiLumoraTask::create(source, targets, 0x80000, true, verify, true,
                                               resize, !usedOnly, true, limit);
  if (!task) {
    std::fprintf(stderr, "lumora-copy: the copy could not be set up\n");
    return 1;
  }
  for (const std::string& n : notes) Logger::log(kLogError)->print("lumora-copy: ")->print(n.c_str())->newline();
  task->start();
  u64 started = Clock::tick(), lastPrint = started;
  u64 phaseStart = started;
  u32 phase = task->status();
  u64 copyMs = 0, verifyMs = 0;
  for (;;) {
    bool finished = task->isFinished();
    u32 now = task->status();
    u64 t = Clock::tick();
    if (now != phase || finished) {
      if (phase == kPhaseCopying || phase == kPhaseSecondPass) copyMs += t - phaseStart;
      if (phase == kPhaseVerifying) verifyMs += t - phaseStart;
      phase = now;
      phaseStart = t;
    }
    if (finished) break;
    Clock::sleep(10);
    if (Clock::tick() - lastPrint < 1000) continue;
    lastPrint = Clock::tick();
    std::printf("%-9s %llu / %llu sectors, read errors %llu, write errors %llu, verify errors %llu\n",
                phaseName(task->status()), static_cast<unsigned long long>(task->sectorsDone()),
                static_cast<unsigned long long>(task->sectorCount()),
                static_cast<unsigned long long>(task->readErrors()),
                static_cast<unsigned long long>(task->writeErrors()),
                static_cast<unsigned long long>(task->verifyErrors()));
    std::fflush(stdout);
  }
  std::printf("time: %.2f s in all, copy %.2f s, verify %.2f s\n",
              static_cast<double>(Clock::tick() - started) / 1000, static_cast<double>(copyMs) / 1000,
              static_cast<double>(verifyMs) / 1000);
  bool failed = task->readErrors() || task->writeErrors() || task->verifyErrors() ||
                task->errorCode() || !task->copyDone() || (verify && !task->verifyDone()) ||
                !notes.empty();
  std::printf("done: read errors %llu, write errors %llu, verify errors %llu, verify read errors "
              "%llu, error code 0x%X\n",
              static_cast<unsigned long long>(task->readErrors()),
              static_cast<unsigned long long>(task->writeErrors()),
              static_cast<unsigned long long>(task->verifyErrors()),
              static_cast<unsigned long long>(task->verifyReadErrors()), task->errorCode());
  for (u32 t = 0; t < targetBlocks.size(); ++t) {
    bool f = task->targetFailed(t);
    failed = failed || f;
    std::printf("target %u (%s): written %llu sectors, write errors %llu, verify errors %llu%s\n", t,
                paths[t + 1], static_cast<unsigned long long>(task->targetSectorsWritten(t)),
                static_cast<unsigned long long>(task->targetWriteErrors(t)),
                static_cast<unsigned long long>(task->targetVerifyErrors(t)),
                f ? ", FAILED" : "");
  }
  if (task->errorCode() == kCopyErrorResize)
    std::printf("resize: a target's partitions or file systems were not resized as asked (see the log)\n");
  for (const std::string& n : notes) std::printf("note: %s\n", n.c_str());
  return failed ? 1 : 0;
}
