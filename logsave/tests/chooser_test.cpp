// The device list and the chooser: entries, names, probing, drawing and keys, on a headless
// terminal.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "logsave_fixture.h"
#include "svc/disk/devices.h"
#include "svc/disk/protocol.h"
#include "svc/floppy/floppy.h"

using namespace lstest;

namespace {

std::vector<std::string> parts(const char* text, const char* sep, u32 limit) {
  Ref<TVector<Ref<String>>> v = LogSave::splitEntry(S(text), S(sep), limit);
  std::vector<std::string> out;
  for (u32 i = 0; i < v->count(); ++i) out.push_back(v->get(i)->chars());
  return out;
}

TEST(SplitEntry, PartsBetweenTheSeparators) {
  using V = std::vector<std::string>;
  EXPECT_EQ(parts("f::Legacy Floppy Drive::/dev/floppy/0", "::", 0), (V{"f", "Legacy Floppy Drive", "/dev/floppy/0"}));
  EXPECT_EQ(parts("a::b::c::d", "::", 2), (V{"a", "b", "c::d"}));
  EXPECT_EQ(parts("a::b::c::d", "::", 1), (V{"a", "b::c::d"}));
  EXPECT_EQ(parts("plain", "::", 0), (V{"plain"}));
  EXPECT_EQ(parts("", "::", 0), (V{""}));
  EXPECT_EQ(parts("::x::", "::", 0), (V{"", "x", ""}));
  EXPECT_EQ(parts("a:::b", "::", 0), (V{"a", ":b"}));
  EXPECT_EQ(parts("a::b", "", 0), (V{"a::b"}));
}

TEST(LogFileName, AtLeastThreeDigits) {
  const std::pair<u32, const char*> names[] = {{1, "TARVK001.LOG"}, {42, "TARVK042.LOG"}, {123, "TARVK123.LOG"},
                                               {1000, "TARVK1000.LOG"}, {65535, "TARVK65535.LOG"}};
  for (const auto& n : names) EXPECT_STREQ(LogFileName(n.first, false)->chars(), n.second);
  EXPECT_STREQ(LogFileName(1, true)->chars(), "TARVK001LOG");
  EXPECT_STREQ(LogFileName(999, true)->chars(), "TARVK999LOG");
}

TEST(LogSaveTarget, TextAndParts) {
  Ref<LogSaveTarget> t = LogSaveTarget::create('d', S("USB Mass Storage Device Stick"), S("USBEHCI0BD10"));
  ASSERT_TRUE(t);
  EXPECT_STREQ(t->text()->chars(), "d::USB Mass Storage Device Stick::USBEHCI0BD10");
  EXPECT_FALSE(LogSaveTarget::create('d', nullptr, S("x")));
}

// The probe finds the legacy drive's image, a USB floppy on controller 10 (decimal in its name)
// and mass-storage units at device addresses beyond 15; a unit whose own name holds "::" keeps
// its service name.
TEST(DeviceList, EveryKindOfDeviceIsFoundUnderItsName) {
  Sandbox box;
  ::mkdir(box.host("/dev").c_str(), 0700);
  ::mkdir(box.host("/dev/floppy").c_str(), 0700);
  fattest::Image legacy("legacy");
  ASSERT_TRUE(legacy.create(1474560));
  ASSERT_EQ(fattest::run({"/bin/ln", "-s", legacy.path, box.host("/dev/floppy/0")}), 0);
  fattest::Image usbFloppy("usbfloppy");
  ASSERT_TRUE(usbFloppy.create(1474560));
  Ref<BlockdevService> f = FloppyDrives::publishUsb(S("OHCI"), 10, 0xA, S(usbFloppy.path.c_str()), true);
  ASSERT_TRUE(f);
  auto unit = [](const char* kind, i32 controller, u32 address, u32 lun, const char* text) {
    Ref<MemBlockDev> d = MemBlockDev::create(512, 8192);
    d->setText(4, S(text));
    return BlockdevService::create2(UsbBlockDevName(S(kind), controller, address, lun), Ref<BlockDevice>(d));
  };
  Ref<BlockdevService> u1 = unit("EHCI", 0, 1, 0, "Stick");
  Ref<BlockdevService> u2 = unit("UHCI", 1, 0x1C, 2, "Card Reader");
  Ref<BlockdevService> u3 = unit("EHCI", 15, 0x7F, 15, "Evil::/dev/floppy/0");
  ASSERT_TRUE(u1 && u2 && u3);

  Ref<LogSaveTargets> list = logsave::buildDeviceList(true);
  ASSERT_TRUE(list);
  std::vector<std::string> texts;
  for (u32 i = 0; i < list->count(); ++i) texts.push_back(list->get(i)->text()->chars());
  const std::vector<std::string> want = {
      "f::Legacy Floppy Drive::/dev/floppy/0",
      "f::USB Floppy Drive 3\xBD\"::USBOHCI10FLOPPYA",
      "d::USB Mass Storage Device Stick::USBEHCI0BD10",
      "d::USB Mass Storage Device Card Reader::USBUHCI1BD1C2",
      "d::USB Mass Storage Device Evil::/dev/floppy/0::USBEHCIFBD7FF",
  };
  EXPECT_EQ(texts, want);
  ASSERT_EQ(list->count(), want.size());
  EXPECT_STREQ(list->get(4)->serviceName()->chars(), "USBEHCIFBD7FF");
  EXPECT_EQ(list->get(4)->kind(), 'd');

  // Without USB only the legacy drive is probed.
  Ref<LogSaveTargets> noUsb = logsave::buildDeviceList(false);
  ASSERT_EQ(noUsb->count(), 1u);
  EXPECT_STREQ(noUsb->get(0)->serviceName()->chars(), "/dev/floppy/0");
}

TEST(DeviceList, NoDevicesEndTheRun) {
  Sandbox box;
  Ref<HeadlessTerminal> t = HeadlessTerminal::create();
  EXPECT_EQ(runTool({"log", "--nousb"}, t), LogSave::kFailed);
  EXPECT_EQ(t->textUtf8(), "logsave main\nNo devices found...");
}

// Devices named by their letter; choosing one shows as "Writing Data to Device X" (they do not
// open).
Ref<LogSaveTargets> lettered(u32 n, u32 descriptionLength = 0) {
  Ref<LogSaveTargets> list = LogSaveTargets::create();
  for (u32 i = 0; i < n; ++i) {
    std::string d = std::string("Device ").append(1, static_cast<char>('A' + i));
    if (descriptionLength > d.size()) d.append(descriptionLength - d.size(), '-');
    list->append(LogSaveTarget::create('d', S(d.c_str()), S("NOSUCHDEVICE")));
  }
  return list;
}

struct KeysCase {
  const char* name;
  u32 devices;
  std::vector<TermEvent> events;
  const char* result;  // the first line after the chooser
};
void PrintTo(const KeysCase& c, std::ostream* os) { *os << c.name; }

class ChooserKeys : public ::testing::TestWithParam<KeysCase> {};

TEST_P(ChooserKeys, ChooseTheDeviceTheKeysSelect) {
  Sandbox box;
  Ref<HeadlessTerminal> t = HeadlessTerminal::create();
  for (const TermEvent& e : GetParam().events) t->pushEvent(e.kind, e.code);
  const int rc = runTool({"log"}, t, lettered(GetParam().devices));
  EXPECT_EQ(rc, LogSave::kFailed);
  // After the chooser the screen is cleared: its first row is the branch's first line.
  EXPECT_EQ(t->rowText(0), GetParam().result) << t->textUtf8();
}

const TermEvent kEnter{kTermEventKey, kTermKeyEnter}, kPadEnter{kTermEventKey, kTermKeyPadEnter},
    kUp{kTermEventKey, kTermKeyUp}, kDown{kTermEventKey, kTermKeyDown}, kEscape{kTermEventKey, kTermKeyEscape},
    kOther{kTermEventKey, kTermKeyOther}, kResize{kTermEventResize, 0}, kLetter{kTermEventKey, 65};

INSTANTIATE_TEST_SUITE_P(
    Keys, ChooserKeys,
    ::testing::Values(KeysCase{"enter", 3, {kEnter}, "Writing Data to Device A"},
                      KeysCase{"down", 3, {kDown, kEnter}, "Writing Data to Device B"},
                      KeysCase{"up_wraps_to_the_last", 3, {kUp, kEnter}, "Writing Data to Device C"},
                      KeysCase{"down_wraps_to_the_first", 3, {kDown, kDown, kDown, kPadEnter}, "Writing Data to Device A"},
                      KeysCase{"keypad_enter", 3, {kDown, kDown, kPadEnter}, "Writing Data to Device C"},
                      KeysCase{"one_entry_stays", 1, {kUp, kDown, kDown, kEnter}, "Writing Data to Device A"},
                      KeysCase{"other_keys_change_nothing", 3, {kOther, kLetter, kResize, kDown, kOther, kEnter},
                               "Writing Data to Device B"},
                      KeysCase{"escape", 3, {kDown, kEscape, kEnter}, "Aborted by user."},
                      KeysCase{"input_closed", 3, {kDown}, "Aborted by user."}),
    [](const ::testing::TestParamInfo<KeysCase>& i) { return std::string(i.param.name); });

// A terminal that keeps the screen's rows as they stand each time the tool waits for a key.
Ref<HeadlessTerminal> watched(std::vector<std::string>* rows) {
  Ref<HeadlessTerminal> t = HeadlessTerminal::create(80, 25);
  HeadlessTerminal* screen = t.get();
  t->onWait([screen, rows] {
    rows->clear();
    for (u32 r = 0; r < 25; ++r) rows->push_back(screen->rowText(r));
  });
  return t;
}

// A description longer than 70 characters is printed whole: its row runs on into the next.
TEST(Chooser, ALongDescriptionIsNotCut) {
  Sandbox box;
  std::vector<std::string> rows;
  Ref<HeadlessTerminal> t = watched(&rows);
  EXPECT_EQ(runTool({"log"}, t, lettered(3, 75)), LogSave::kFailed);
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows[5], std::string("  01: Device A").append(80 - 14, '-'));
  EXPECT_EQ(rows[6], "-");
  EXPECT_EQ(rows[7].substr(0, 15), "  02: Device B-");
}

// The list as the user sees it while the tool waits for a key: numbered from 01 with two
// digits, the selected row navy on white, the others white on navy, the hint in light grey;
// redrawn after every key, the ignored ones too.
TEST(Chooser, TheSelectedRowIsNavyOnWhite) {
  Sandbox box;
  Ref<HeadlessTerminal> t = HeadlessTerminal::create(80, 25);
  HeadlessTerminal* screen = t.get();
  std::vector<u32> highlighted;
  std::vector<std::string> rows;
  TermCell hint, margin, other;
  t->onWait([&] {
    hint = screen->cell(0, 18);
    margin = screen->cell(0, 5);
    other = screen->cell(2, 6);
    u32 h = 99;
    for (u32 r = 5; r < 17; ++r) {
      const TermCell c = screen->cell(2, r);
      if (c.background == 0xFFFFFF && c.foreground == 0x000080) h = r - 5;
    }
    highlighted.push_back(h);
    rows.clear();
    for (u32 r = 0; r < 25; ++r) rows.push_back(screen->rowText(r));
  });
  for (TermEvent e : {kDown, kUp, kUp, kOther, kDown}) t->pushEvent(e.kind, e.code);
  EXPECT_EQ(runTool({"log"}, t, lettered(12)), LogSave::kFailed);
  EXPECT_EQ(highlighted, (std::vector<u32>{0, 1, 0, 11, 11, 0}));
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows[5], "  01: Device A");
  EXPECT_EQ(rows[13], "  09: Device I");
  EXPECT_EQ(rows[14], "  10: Device J");
  EXPECT_EQ(rows[16], "  12: Device L");
  EXPECT_EQ(rows[17], "");
  EXPECT_EQ(rows[18], "  Use arrow keys to change, Enter to select, Esc to abort.");
  EXPECT_EQ(hint.foreground, 0xC0C0C0u);
  EXPECT_EQ(hint.background, 0x000080u);
  // Outside the selected row: white on navy; the row itself is highlighted after its two blanks.
  EXPECT_EQ(margin.background, 0x000080u);
  EXPECT_EQ(other.foreground, 0xFFFFFFu);
  EXPECT_EQ(other.background, 0x000080u);
}

// A list longer than the screen shows the rows around the selection and never scrolls the
// header away.
TEST(Chooser, AListLongerThanTheScreenFollowsTheSelection) {
  Sandbox box;
  std::vector<std::string> rows;
  Ref<HeadlessTerminal> t = watched(&rows);
  t->pushKey(kTermKeyUp);  // to the last of 26
  EXPECT_EQ(runTool({"log"}, t, lettered(26)), LogSave::kFailed);
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows[3], "  THE FOLLOWING DEVICES ARE AVAILABLE:");
  EXPECT_EQ(rows[5], "  10: Device J");
  EXPECT_EQ(rows[21], "  26: Device Z");
  EXPECT_EQ(rows[23], "  Use arrow keys to change, Enter to select, Esc to abort.");
}

}  // namespace
