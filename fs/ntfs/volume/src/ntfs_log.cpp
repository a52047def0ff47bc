#include "ntfs_log.h"

#include <cstdio>
#include <string>

#include "basekit/sys.h"

namespace ntfsvol {

void logText(u32 level, const char* text, const char* detail) {
  if (level > 3) return;
  std::string line = text;
  if (detail) line += detail;
  line += "\r\n";
  Debug::out(line.c_str());
}

void logNumber(u32 level, const char* text, u64 value) {
  if (level > 3) return;
  std::string line = text;
  line += std::to_string(value);
  line += "\r\n";
  Debug::out(line.c_str());
}

}  // namespace ntfsvol
