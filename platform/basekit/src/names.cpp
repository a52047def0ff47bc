/*
 * Accepts a service name of 1 to 100 bytes that has no path separator, "..", embedded NUL or byte
 * below 0x20.
 */
#include <cstring>

#include "basekit/channel.h"

bool isValidServiceName(const Ref<String>& name) {
  if (!name || name->length() == 0 || name->length() > 100) return false;
  const char* n = name->chars();
  if (std::strlen(n) != name->length()) return false;  // embedded NUL
  if (std::strchr(n, '/') || std::strchr(n, '\\') || std::strstr(n, "..")) return false;
  // The cast to u8 keeps bytes from 0x80 up from comparing as negative where char is signed.
  for (u32 i = 0; i < name->length(); ++i)
    if (static_cast<u8>(n[i]) < 0x20) return false;
  return true;
}
