// A stand-in for the host's drive functions, for the device and the publishing rules: drives by
// number or path with the texts, sizes, answers and extents a test gives them, and a record of
// every call.
#pragma once
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "hostdriveapi.h"

namespace fake {

struct Drive {
  u32 blockSize = 512;
  u64 blocks = 2048;
  std::string texts[13];
  u32 type = 3;
  u64 freeBytes = 0, totalBytes = 0;
  u32 lockAnswer = 1;
  // At most this many blocks per transfer (0: all that lie on the drive); 0 answers: a failure.
  u32 most = 0;
  bool failTransfers = false;
  bool answerTooMuch = false;
  // Extents as the host answers them: disk, start and length in bytes.
  std::vector<std::tuple<u32, i64, i64>> extents;
  bool extentsFail = false;
  std::vector<u8> data;  // blocks * blockSize, made on first use
};

struct Call {
  std::string what;
  u64 first = 0;
  u32 count = 0;
  u32 handle = 0;
};

struct Host {
  std::mutex lock;
  std::map<u32, Drive> numbers;        // w32DriveOpen numbers (bit 31 for volumes)
  std::map<std::string, Drive> paths;  // w32DriveOpenByName
  std::vector<Call> calls;
  std::map<u32, Drive*> open;
  u32 next = 0;
  u32 lastErrorAsked = 0;
  // The calls of that kind.
  std::vector<Call> of(const std::string& what);
  void clearCalls();
};

// Resets the host and installs its functions as the process's table.
Host& install();
Host& host();

}  // namespace fake
