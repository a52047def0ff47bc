/*
 * Makes constant and summing mappers; a sum with one null operand returns the other operand
 * itself, with two nulls null.
 */
#include "fs/core/sectormapper.h"

Ref<SectorMapper> ConstantMapper::create(u64 value) {
  return Ref<SectorMapper>(new (std::nothrow) ConstantMapper(value));
}

Ref<SectorMapper> SumMapper::create(const Ref<SectorMapper>& a, const Ref<SectorMapper>& b) {
  if (!a && !b) return nullptr;
  if (!a) return b;
  if (!b) return a;
  return Ref<SectorMapper>(new (std::nothrow) SumMapper(a, b));
}
