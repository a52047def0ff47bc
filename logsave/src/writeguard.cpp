/*
 * Builds the guard without throwing: a null device or failed allocation gives null.
 */
#include "writeguard.h"

Ref<WriteGuardDevice> WriteGuardDevice::create(const Ref<BlockDev>& inner, bool writable) {
  if (!inner) return nullptr;
  return Ref<WriteGuardDevice>(new (std::nothrow) WriteGuardDevice(inner, writable));
}
