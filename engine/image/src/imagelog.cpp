#include "imagelog.h"

#include <cstdio>
#include <mutex>

namespace imagelog {
namespace {
std::mutex gLock;
bool gCapture = false;
std::vector<std::string> gLines;

const char* levelName(u32 level) {
  switch (level) {
    case kInfo: return "INFO";
    case kFatal: return "FATAL";
    case kError: return "ERROR";
    case kWarning: return "WARNING";
    default: return "TRACE";
  }
}
}  // namespace

void line(u32 level, const char* text) {
  {
    std::lock_guard<std::mutex> g(gLock);
    if (gCapture) {
      gLines.push_back(std::string(levelName(level)) + " " + text);
      return;
    }
  }
  if (level > kError) return;  // the engine's starting maximum level
  std::string s = std::string("[") + levelName(level) + "] " + text + "\r\n";
  Debug::out(s.c_str());
}

void lineHex(u32 level, const char* text, u64 value) {
  char hex[20];
  std::snprintf(hex, sizeof hex, "%llX", static_cast<unsigned long long>(value));
  line(level, (std::string(text) + hex).c_str());
}

void captureForTest(bool on) {
  std::lock_guard<std::mutex> g(gLock);
  gCapture = on;
  gLines.clear();
}

std::vector<std::string> capturedForTest() {
  std::lock_guard<std::mutex> g(gLock);
  return gLines;
}
}  // namespace imagelog
