// DigitFilter: the character filter of every numeric input field (the options screen's sector
// ranges and write-error limit, the MBR options dialog's geometry). It keeps a base, 10 for every
// field of the program.
#pragma once
#include "lib/gui/widgets/panels.h"

class DigitFilter : public Object, public virtual CharFilter {
 public:
  static Ref<DigitFilter> create(u32 base = 10);
  // A digit 0-9 or a letter A-F whose value is below the base as it is, a letter a-f whose value
  // is below the base in upper case, and 0 (refused) for anything else.
  u8 accept(u8 ch) override;
  u32 base() const { return base_; }

 private:
  DigitFilter() = default;
  u32 base_ = 10;
};
