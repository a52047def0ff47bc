/*
 * Tells which typed characters are digits of the chosen base, up to 16: hex letters come back as
 * capitals, a refused character as 0.
 */
#include "app/core/digitfilter.h"

Ref<DigitFilter> DigitFilter::create(u32 base) {
  Ref<DigitFilter> f(new (std::nothrow) DigitFilter());
  if (f) f->base_ = base;
  return f;
}

u8 DigitFilter::accept(u8 ch) {
  u32 value = 16;
  u8 shown = ch;
  if (ch >= '0' && ch <= '9') {
    value = ch - '0';
  } else if (ch >= 'A' && ch <= 'F') {
    value = ch - 'A' + 10;
  } else if (ch >= 'a' && ch <= 'f') {
    value = ch - 'a' + 10;
    shown = static_cast<u8>(ch - 'a' + 'A');
  }
  return value < base_ ? shown : 0;
}
