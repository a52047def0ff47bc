// The standard streams serve other static initialisers: this unit's globals use them before
// main runs, in whatever order the program's initialisers come.
#include <gtest/gtest.h>

#include <string>

#include "textio/stdio.h"
#include "textio/strconv.h"

namespace {

std::string printedAtStart() {
  StdIO::stdOutPrinter()->print("discarded")->newline();  // no target yet
  Ref<MemOutStrm> m = MemOutStrm::create();
  StdIO::stdOut(m);
  StdIO::stdOutPrinter()->print("early ")->hex()->print(0xBEEFu)->newline();
  StdIO::stdOut(nullptr);
  std::vector<u8> b = m->bytes();
  return std::string(b.begin(), b.end());
}

const std::string gPrintedAtStart = printedAtStart();
const Ref<String> gConvertedAtStart = StrConv::str(-12, 16u);

TEST(StdIOStart, UsableFromStaticInitialisers) {
  EXPECT_EQ(gPrintedAtStart, "early BEEF\r\n");
  ASSERT_TRUE(gConvertedAtStart);
  EXPECT_TRUE(gConvertedAtStart->equals("-C"));
}

}  // namespace
