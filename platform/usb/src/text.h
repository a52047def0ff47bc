// Texts of the stack's log lines and transcripts, joined piece by piece.
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

namespace usbtext {
inline std::string cat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (std::string_view p : parts) s.append(p);
  return s;
}
}  // namespace usbtext
