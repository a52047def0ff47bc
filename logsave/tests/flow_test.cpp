// The tool's runs: hosted into a host file, natively onto FAT volumes made by mkfs.fat (whole
// device or first partition, "log" and single-file modes) and raw onto a floppy; the combined
// log's bytes, the name search, the messages, the exit codes, and what the volumes look like
// afterwards to fsck.fat, mtools and cmp.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "logsave_fixture.h"

using namespace lstest;

namespace {

// saveOnto serves the volume under this name and puts the same name in the device entry; the two
// must agree for the tool to reach the volume.
const char kUnit[] = "USBEHCI0BD10";

// Holds the hosted flag for one test. The flag is global, and the destructor clears it even when
// an ASSERT leaves the test early, so the native tests after it do not run as hosted.
struct Hosted {
  Hosted() { Sys::setHostedForTest(true); }
  ~Hosted() { Sys::setHostedForTest(false); }
};

// ---------------------------------------------------------------- hosted

// The combined log file's bytes: the marker, then one record per file in name order, folders
// left out.
TEST(Hosted, TheCombinedLogFileHoldsEveryLogFile) {
  Sandbox box;
  Hosted hosted;
  // Made out of name order, so the expected bytes hold only if the tool sorts. An empty log still
  // gets its record heading.
  box.log("b.log", "");
  box.log("a.log", "hello\r\n");
  // The length is given because the bytes start with a zero, where a plain C string would end.
  box.log("c.txt", std::string("\x00\x01\xFF", 3));
  ::mkdir(box.host("/logs/old").c_str(), 0700);
  box.log("old/x.log", "in a folder");
  const std::string out = box.root + "/TEST.LOG";
  Ref<HeadlessTerminal> t = HeadlessTerminal::create();
  EXPECT_EQ(runTool({out}, t), LogSave::kSaved);
  // Spelled out by hand instead of built with combined(), so the record's layout is checked on its
  // own: two line ends, ten stars, the name, ten stars, an empty line, then the contents
  // unchanged. The last three bytes are a separate string because of their zero.
  const std::string golden =
      std::string("W32LOGFILE"
                  "\r\n\r\n**********\r\na.log\r\n**********\r\n\r\nhello\r\n"
                  "\r\n\r\n**********\r\nb.log\r\n**********\r\n\r\n"
                  "\r\n\r\n**********\r\nc.txt\r\n**********\r\n\r\n") +
      std::string("\x00\x01\xFF", 3);
  // The limit of 1 MiB is far above the expected length, so surplus bytes at the end would show as
  // a difference.
  EXPECT_EQ(fattest::readHostBytes(out, 0, 1 << 20), golden);
  // The whole screen is compared: a hosted run ends without the "Successfully finished" line of
  // the native ones.
  EXPECT_EQ(t->textUtf8(),
            "logsave main\nrunning under windows\nWriting contents of file a.log\nWriting contents of file b.log\n"
            "Writing contents of file c.txt");
}

TEST(Hosted, AnEmptyLogFolderGivesTheMarkerAlone) {
  Sandbox box;
  Hosted hosted;
  const std::string out = box.root + "/TEST.LOG";
  EXPECT_EQ(runTool({out}, HeadlessTerminal::create()), LogSave::kSaved);
  // The marker is 10 bytes and up to 100 are asked for, so anything written after it would be
  // seen.
  EXPECT_EQ(fattest::readHostBytes(out, 0, 100), "W32LOGFILE");
}

TEST(Hosted, WithoutTheLogFolderTheFileHoldsTheMarker) {
  Sandbox box;
  Hosted hosted;
  // rmdir removes only an empty folder, so this also confirms that the sandbox made /logs and left
  // it empty.
  ASSERT_EQ(::rmdir(box.host("/logs").c_str()), 0);
  const std::string out = box.root + "/TEST.LOG";
  Ref<HeadlessTerminal> t = HeadlessTerminal::create();
  // A log folder that cannot be read is reported, yet the run still counts as saved.
  EXPECT_EQ(runTool({out}, t), LogSave::kSaved);
  EXPECT_TRUE(shows(t, "Cannot read directory.\n"));
  EXPECT_EQ(fattest::readHostBytes(out, 0, 100), "W32LOGFILE");
}

TEST(Hosted, ALogThatDoesNotOpenIsNamedAndPassedOver) {
  Sandbox box;
  Hosted hosted;
  box.log("a.log", "A");
  // A link to nowhere is listed in the folder but cannot be opened. Taking away read permission
  // would not do, since root can open such a file anyway.
  ASSERT_EQ(::symlink("/nonexistent/target", box.host("/logs/broken.log").c_str()), 0);
  box.log("c.log", "C");
  const std::string out = box.root + "/TEST.LOG";
  Ref<HeadlessTerminal> t = HeadlessTerminal::create();
  EXPECT_EQ(runTool({out}, t), LogSave::kSaved);
  EXPECT_TRUE(shows(t, "Cannot open file broken.log\nWriting contents of file c.log\n")) << t->transcriptUtf8();
  // No record heading for broken.log either: the log must be opened before its heading is written.
  // combined() gives the records alone, so the hosted marker is put in front.
  EXPECT_EQ(fattest::readHostBytes(out, 0, 1000), "W32LOGFILE" + combined({{"a.log", "A"}, {"c.log", "C"}}));
}

TEST(Hosted, AnExistingFileIsNamedAndLeftAlone) {
  Sandbox box;
  Hosted hosted;
  box.log("a.log", "new");
  const std::string out = box.root + "/TEST.LOG";
  ASSERT_TRUE(fattest::writeHostFile(out, "old contents"));
  Ref<HeadlessTerminal> t = HeadlessTerminal::create();
  // Hosted runs never replace a file, unlike the single-file copy onto a volume, which overwrites
  // one of the same name.
  EXPECT_EQ(runTool({out}, t), LogSave::kFailed);
  EXPECT_TRUE(shows(t, "error: could not create file, file already present: " + out + "\n"));
  EXPECT_EQ(fattest::readHostBytes(out, 0, 100), "old contents");
}

TEST(Hosted, MessagesForAMissingOrUnusablePath) {
  Sandbox box;
  Hosted hosted;
  Ref<HeadlessTerminal> t = HeadlessTerminal::create();
  EXPECT_EQ(runTool({}, t), LogSave::kFailed);
  EXPECT_EQ(t->textUtf8(), "logsave main\nerror: filepath expected (e.g. A:\\TEST.LOG)");
  // The parent folders are missing and hosted runs do not make them; the native single-file mode
  // does.
  const std::string nowhere = box.root + "/no/such/folder/TEST.LOG";
  t = HeadlessTerminal::create();
  EXPECT_EQ(runTool({nowhere}, t), LogSave::kFailed);
  EXPECT_TRUE(shows(t, "error: could not create file: " + nowhere + "\n"));
}

// "--nousb" is no path hosted, yet as argument 1 it is taken as one.
TEST(Hosted, NoUsbAloneIsThePath) {
  Sandbox box;
  Hosted hosted;
  // With a null buffer glibc allocates the string itself, which is why it is freed below.
  char* cwd = ::getcwd(nullptr, 0);
  // The argument is a relative path, so the run has to start inside the sandbox for the file to
  // land there.
  ASSERT_EQ(::chdir(box.root.c_str()), 0);
  const int rc = runTool({"--nousb"}, HeadlessTerminal::create());
  // Goes back right after the run, before the results are checked, because the working folder
  // belongs to the whole process and later tests share it.
  ASSERT_EQ(::chdir(cwd), 0);
  std::free(cwd);
  EXPECT_EQ(rc, LogSave::kSaved);
  EXPECT_EQ(fattest::readHostBytes(box.root + "/--nousb", 0, 100), "W32LOGFILE");
}

// ---------------------------------------------------------------- FAT volumes

// Runs the tool on the volume, served as a USB unit and chosen with Enter.
int saveOnto(const Volume& v, const std::vector<std::string>& args, Ref<HeadlessTerminal>* terminal) {
  Ref<BlockdevService> unit = v.serve(kUnit);
  EXPECT_TRUE(unit);
  *terminal = HeadlessTerminal::create();
  (*terminal)->pushKey(kTermKeyEnter);
  // The one-entry list is handed in, so Enter takes this unit. The key is queued before the run
  // because the chooser treats an empty event queue as closed input and aborts.
  return runTool(args, *terminal, oneDevice('d', "USB Mass Storage Device Tarvik Stick", kUnit));
}

// Runs each TEST_P below once per entry of volumeKinds(). The 1.44 MB floppy is among them, but
// saveOnto offers it as a 'd' device, so it is mounted as a FAT volume and does not go through the
// raw floppy writer.
class OnEveryVolume : public ::testing::TestWithParam<VolumeKind> {};

// "log" mode: the combined log lands under TARVK001.LOG; the volume is clean and holds it; the
// image changed only in the file's clusters, its FAT entries and its directory entry (and the
// FSInfo counts of FAT32).
TEST_P(OnEveryVolume, TheLogLandsAsTARVK001) {
  Sandbox box;
  // Listed in name order, the order in which the tool writes them. The first is longer than 65535
  // bytes, so a size or offset cut to 16 bits would show; the last is empty.
  const Files logs = {{"imaging.log", fattest::pattern(70000, 1)}, {"lumora.log", "copy done\r\n"}, {"tarvik.log", ""}};
  for (const auto& f : logs) box.log(f.first, f.second);
  Volume v(GetParam());
  ASSERT_TRUE(v.made);
  // Taken after formatting and before the run, so every difference found later is the tool's
  // doing.
  const std::string before = v.snapshot();
  Ref<HeadlessTerminal> t;
  EXPECT_EQ(saveOnto(v, {"log"}, &t), LogSave::kSaved);
  const std::string found = GetParam().mbr ? "Found a FAT filesystem on partition.\n" : "Found a FAT filesystem on disk. (Superfloppy)\n";
  // Given as one piece of text, so the order of the messages counts, not just their presence.
  EXPECT_TRUE(shows(t, std::string("Writing Data to USB Mass Storage Device Tarvik Stick\n")
                           .append(found)
                           .append("Trying free filename...\nFilename is: TARVK001.LOG\n")
                           .append("Writing contents of file imaging.log\nWriting contents of file lumora.log\n")
                           .append("Writing contents of file tarvik.log\nSuccessfully finished\n")))
      << t->transcriptUtf8();
  std::string out;
  EXPECT_TRUE(v.fsckClean(&out)) << out;
  std::string got;
  ASSERT_TRUE(v.read("TARVK001.LOG", &got));
  // Compared with == inside EXPECT_TRUE so that a failure does not print 70000 bytes. Unlike the
  // hosted file, this one starts directly with the first record, without the marker.
  EXPECT_TRUE(got == combined(logs));
  // mdir prints name and extension in columns, with a blank where the dot would be.
  EXPECT_NE(v.mdir().find("TARVK001 LOG"), std::string::npos) << v.mdir();
  // The file's place is looked up after the run, since only then are its clusters known. It is
  // named twice: as a path and as the 11 characters of its directory entry.
  EXPECT_EQ(changedOutside(before, v.img.path, fileBytes(v, "TARVK001.LOG", "TARVK001LOG")), "");
}

// Single-file mode: the platform file of the path is copied under the same name.
TEST_P(OnEveryVolume, OneFileIsCopiedUnderItsName) {
  Sandbox box;
  // Exactly two sectors of 512 bytes: the end falls on a boundary, where one cluster too many
  // could be chained.
  const std::string data = fattest::pattern(1024, 2);
  ASSERT_TRUE(fattest::writeHostFile(box.host("/notes.txt"), data));
  Volume v(GetParam());
  ASSERT_TRUE(v.made);
  const std::string before = v.snapshot();
  Ref<HeadlessTerminal> t;
  // The argument has no leading slash, yet names the file at the platform's root made above.
  EXPECT_EQ(saveOnto(v, {"notes.txt"}, &t), LogSave::kSaved);
  EXPECT_TRUE(shows(t, "Successfully finished\n")) << t->transcriptUtf8();
  std::string out;
  EXPECT_TRUE(v.fsckClean(&out)) << out;
  std::string got;
  ASSERT_TRUE(v.read("NOTES.TXT", &got));
  EXPECT_TRUE(got == data);
  // In a directory entry the name is padded to 8 characters, here five letters and three blanks,
  // followed by the extension without a dot.
  EXPECT_EQ(changedOutside(before, v.img.path, fileBytes(v, "NOTES.TXT", "NOTES   TXT")), "");
}

// The kind's name becomes part of the test's name, so googletest needs each one to be unique and
// made of letters, digits or underscores only.
INSTANTIATE_TEST_SUITE_P(Volumes, OnEveryVolume, ::testing::ValuesIn(volumeKinds()),
                         [](const ::testing::TestParamInfo<VolumeKind>& i) { return std::string(i.param.name); });

// Depends on the order of volumeKinds(): entry 1 has to stay the FAT16 kind with 512-byte
// clusters, which AlmostFull counts on. The static copy keeps the returned reference valid for the
// whole process.
const VolumeKind& fat16() {
  static const VolumeKind k = volumeKinds()[1];
  return k;
}

TEST(NameSearch, TheFirstFreeNumberIsTaken) {
  struct Case {
    const char* name;
    std::vector<std::string> present;
    std::vector<std::string> folders;
    const char* expected;
  };
  // The search counts up from 1 and stops at the first name not in use: with 001 and 003 present
  // it takes 002, not 004. A folder occupies a name as a file does, and case makes no difference
  // on FAT.
  const Case cases[] = {
      {"one to four", {"TARVK001.LOG", "TARVK002.LOG", "TARVK003.LOG", "TARVK004.LOG"}, {}, "TARVK005.LOG"},
      {"a gap", {"TARVK001.LOG", "TARVK003.LOG"}, {}, "TARVK002.LOG"},
      {"a folder of the name", {}, {"TARVK001.LOG"}, "TARVK002.LOG"},
      {"lower case", {"tarvk001.log"}, {}, "TARVK002.LOG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.log("a.log", "the log");
    Volume v(fat16());
    ASSERT_TRUE(v.made);
    for (const std::string& p : c.present) ASSERT_TRUE(v.put(p, "old " + p));
    for (const std::string& d : c.folders) ASSERT_TRUE(v.img.mmd(d, v.offset));
    Ref<HeadlessTerminal> t;
    EXPECT_EQ(saveOnto(v, {"log"}, &t), LogSave::kSaved);
    EXPECT_TRUE(shows(t, std::string("Filename is: ").append(c.expected).append("\n"))) << t->transcriptUtf8();
    std::string got;
    ASSERT_TRUE(v.read(c.expected, &got));
    EXPECT_EQ(got, combined({{"a.log", "the log"}}));
    // The files that were there must keep their contents; each holds its own name, so a mix-up
    // would show too.
    for (const std::string& p : c.present) {
      ASSERT_TRUE(v.read(p, &got));
      EXPECT_EQ(got, "old " + p);
    }
    std::string out;
    EXPECT_TRUE(v.fsckClean(&out)) << out;
  }
}

// A volume without room for the whole log: the tool says so, never "Successfully finished", and
// the volume stays clean, holding what fitted.
TEST(AlmostFull, TheLogThatDoesNotFitIsAnError) {
  Sandbox box;
  const std::string log = fattest::pattern(20000, 3);
  box.log("big.log", log);
  Volume v(fat16());
  ASSERT_TRUE(v.made);
  // Leave 8 free clusters of 512 bytes.
  const u64 freeBytes = v.freeBytes();
  // Guards the unsigned subtraction below, which would wrap to a huge size on a volume with less
  // room than this.
  ASSERT_GT(freeBytes, 8u * 512);
  ASSERT_TRUE(v.put("FILL.BIN", fattest::pattern(static_cast<u32>(freeBytes - 8 * 512), 4)));
  Ref<HeadlessTerminal> t;
  EXPECT_EQ(saveOnto(v, {"log"}, &t), LogSave::kFailed);
  EXPECT_TRUE(shows(t, "Error:\n")) << t->transcriptUtf8();
  EXPECT_FALSE(shows(t, "Successfully finished"));
  std::string out;
  EXPECT_TRUE(v.fsckClean(&out)) << out;
  std::string got;
  ASSERT_TRUE(v.read("TARVK001.LOG", &got));
  const std::string whole = combined({{"big.log", log}});
  // All 8 clusters go to the file, 4096 bytes: the FAT16 root directory has its own fixed area, so
  // the new entry costs no cluster.
  EXPECT_EQ(got.size(), 8u * 512);
  // The heading for big.log takes 39 bytes, so the volume holds it and the first 4057 of the log's
  // 20000 bytes.
  EXPECT_TRUE(got == whole.substr(0, got.size()));
}

TEST(SingleFile, ASourceThatDoesNotOpenMakesNoTarget) {
  Sandbox box;
  Volume v(fat16());
  ASSERT_TRUE(v.made);
  const std::string before = v.snapshot();
  Ref<HeadlessTerminal> t;
  EXPECT_EQ(saveOnto(v, {"/logs/missing.log"}, &t), LogSave::kFailed);
  EXPECT_TRUE(shows(t, "Error:\nCannot open file /logs/missing.log\n")) << t->transcriptUtf8();
  EXPECT_FALSE(shows(t, "Successfully finished"));
  // With no range allowed, the whole image must be unchanged: not even the folder LOGS may be made
  // before the source is known to open.
  EXPECT_EQ(changedOutside(before, v.img.path, {}), "");
}

// An older, longer file of the name is cut to the new contents, its clusters past them freed.
TEST(SingleFile, AnExistingLongerFileIsReplacedWhole) {
  Sandbox box;
  const std::string data = fattest::pattern(1024, 5);
  ASSERT_TRUE(fattest::writeHostFile(box.host("/notes.txt"), data));
  Volume v(fat16());
  ASSERT_TRUE(v.made);
  // At 512 bytes a cluster the old file takes 18 clusters and the new one 2, so 16 have to be
  // given back.
  ASSERT_TRUE(v.put("NOTES.TXT", fattest::pattern(9000, 6)));
  Ref<HeadlessTerminal> t;
  EXPECT_EQ(saveOnto(v, {"notes.txt"}, &t), LogSave::kSaved);
  std::string out;
  // This is the check on the freed clusters: fsck.fat reports a chain longer than the entry's size
  // as well as clusters that belong to no file.
  EXPECT_TRUE(v.fsckClean(&out)) << out;
  std::string got;
  ASSERT_TRUE(v.read("NOTES.TXT", &got));
  EXPECT_TRUE(got == data);
}

// A path with folders is copied under the same path; missing folders are made.
TEST(SingleFile, APathKeepsItsFolders) {
  Sandbox box;
  box.log("tarvik.log", "the program's log");
  Volume v(fat16());
  ASSERT_TRUE(v.made);
  Ref<HeadlessTerminal> t;
  EXPECT_EQ(saveOnto(v, {"/logs/tarvik.log"}, &t), LogSave::kSaved);
  std::string out;
  EXPECT_TRUE(v.fsckClean(&out)) << out;
  std::string got;
  // The volume was freshly formatted, so the folder LOGS can only have come from the tool.
  ASSERT_TRUE(v.read("LOGS/TARVIK.LOG", &got));
  EXPECT_EQ(got, "the program's log");
}

TEST(Disk, WithoutArgumentNothingIsWritten) {
  Sandbox box;
  Volume v(fat16());
  ASSERT_TRUE(v.made);
  const std::string before = v.snapshot();
  Ref<HeadlessTerminal> t;
  // The volume is good and gets chosen, so the missing argument is the only reason left for the
  // failure.
  EXPECT_EQ(saveOnto(v, {}, &t), LogSave::kFailed);
  EXPECT_TRUE(shows(t, "Error:\n")) << t->transcriptUtf8();
  EXPECT_EQ(changedOutside(before, v.img.path, {}), "");
}

// Devices without a FAT volume where the tool looks: nothing is written, no result line.
TEST(Disk, NoFatWhereTheToolLooks) {
  struct Case {
    const char* name;
    const char* script;  // sfdisk's; null: a blank disk
    bool fatOnSecond;
    const char* message;
  };
  // The first two have no partition to try. In the third, partition 1 is of a Linux type and
  // unformatted while partition 2 holds a real FAT volume; the image has 32768 sectors and
  // partition 2 ends at 24576, so both fit.
  const Case cases[] = {
      {"blank", nullptr, false, "no FAT filesystem on disk, no partitions on disk.\n"},
      {"empty table", "label: dos\n", false, "no FAT filesystem on disk, no partitions on disk.\n"},
      {"first not FAT", "label: dos\nstart=2048, size=4096, type=83\nstart=8192, size=16384, type=6\n", true,
       "no FAT filesystem on the first partition on disk.\nnot trying other partitions.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.log("a.log", "x");
    fattest::Image img(c.name);
    ASSERT_TRUE(img.create(16 << 20));
    if (c.script) {
      // sfdisk reads its script from standard input, hence the shell and the pipe.
      ASSERT_EQ(fattest::run({"/bin/sh", "-c", std::string("printf '").append(c.script).append("' | /usr/sbin/sfdisk -q '").append(img.path).append("'")}), 0);
    }
    if (c.fatOnSecond) {
      // Made at sector 8192, where the table puts the second partition. A tool that went on past
      // the first partition would find this volume and write to it.
      ASSERT_TRUE(img.mkfs({"-F", "16", "-s", "1"}, 8192, 8192));
    }
    Ref<FileBlockDev> d = FileBlockDev::create(S(img.path.c_str()), true, 512);
    // No fault rules are set; the wrapper is here for its count of write calls.
    Ref<FaultBlockDev> f = FaultBlockDev::create(Ref<BlockDev>(d));
    Ref<BlockdevService> unit = BlockdevService::create2(S(kUnit), Ref<BlockDevice>(f));
    ASSERT_TRUE(unit);
    Ref<HeadlessTerminal> t = HeadlessTerminal::create();
    t->pushKey(kTermKeyEnter);
    EXPECT_EQ(runTool({"log"}, t, oneDevice('d', "Disk", kUnit)), LogSave::kFailed);
    EXPECT_TRUE(shows(t, c.message)) << t->transcriptUtf8();
    // These refusals print their own message alone, without the "Error:" heading that other failed
    // runs show.
    EXPECT_FALSE(shows(t, "Error:"));
    EXPECT_FALSE(shows(t, "Successfully finished"));
    // Stricter than comparing images: writing back the same bytes would count here as well.
    EXPECT_EQ(f->writeCalls(), 0u);
  }
}

// ---------------------------------------------------------------- the raw floppy

struct RawFloppy {
  // Puts the image where the probe looks for the legacy drive, through a link inside the sandbox.
  // The sandbox must therefore exist first, and v is made before the body runs, so its path is
  // ready for the link.
  explicit RawFloppy(const Sandbox& box, const VolumeKind& kind = volumeKinds()[0]) : v(kind) {
    ::mkdir(box.host("/dev").c_str(), 0700);
    ::mkdir(box.host("/dev/floppy").c_str(), 0700);
    // The results of the two mkdir calls need no check of their own: without the folders this link
    // fails.
    EXPECT_EQ(::symlink(v.img.path.c_str(), box.host("/dev/floppy/0").c_str()), 0);
  }
  int save(Ref<HeadlessTerminal>* t) {
    *t = HeadlessTerminal::create(80, 200);
    (*t)->pushKey(kTermKeyEnter);
    // No device list is handed in, so the real probe runs. "--nousb" limits it to the legacy
    // drive, which makes Enter choose the floppy.
    return runTool({"log", "--nousb"}, *t);
  }
  Volume v;
};

TEST(RawFloppy, TheLogIsWrittenUnderTheFirstFreeName) {
  Sandbox box;
  box.log("a.log", fattest::pattern(3000, 7));
  box.log("b.log", "second");
  RawFloppy f(box);
  ASSERT_TRUE(f.v.made);
  ASSERT_TRUE(f.v.put("TARVK001.LOG", "older"));
  Ref<HeadlessTerminal> t;
  EXPECT_EQ(f.save(&t), LogSave::kSaved);
  // While searching, the raw writer shows names in their 11-character form without a dot; the
  // result line has the dot.
  EXPECT_TRUE(shows(t, "Writing Data to Floppy\nTrying name TARVK001LOG\nTrying name TARVK002LOG\n"
                       "Filename is: TARVK002.LOG\nWriting contents of file a.log\nWriting contents of file b.log\n"
                       "Successfully finished\n"))
      << t->transcriptUtf8();
  std::string out;
  EXPECT_TRUE(f.v.fsckClean(&out)) << out;
  std::string got;
  ASSERT_TRUE(f.v.read("TARVK002.LOG", &got));
  EXPECT_TRUE(got == combined({{"a.log", fattest::pattern(3000, 7)}, {"b.log", "second"}}));
  ASSERT_TRUE(f.v.read("TARVK001.LOG", &got));
  EXPECT_EQ(got, "older");
}

TEST(RawFloppy, AnEmptyLogFolderGivesAnEmptyFile) {
  Sandbox box;
  RawFloppy f(box);
  ASSERT_TRUE(f.v.made);
  Ref<HeadlessTerminal> t;
  EXPECT_EQ(f.save(&t), LogSave::kSaved);
  std::string out;
  EXPECT_TRUE(f.v.fsckClean(&out)) << out;
  // Starts as something other than the expected result, so a read that left it untouched could not
  // pass for an empty file.
  std::string got = "x";
  ASSERT_TRUE(f.v.read("TARVK001.LOG", &got));
  EXPECT_EQ(got, "");
}

TEST(RawFloppy, AFullFloppyIsReported) {
  Sandbox box;
  box.log("a.log", fattest::pattern(3000, 8));
  RawFloppy f(box);
  ASSERT_TRUE(f.v.made);
  // The disk has 2847 clusters, so 2 stay free. The log needs 6: 3000 bytes and a heading of 37
  // make 3037.
  ASSERT_TRUE(f.v.put("FILL.BIN", fattest::pattern(2845 * 512, 9)));
  Ref<HeadlessTerminal> t;
  EXPECT_EQ(f.save(&t), LogSave::kFailed);
  EXPECT_TRUE(shows(t, "Error:\nNo Space on floppy disk\n")) << t->transcriptUtf8();
  EXPECT_FALSE(shows(t, "Successfully finished"));
  std::string out;
  EXPECT_TRUE(f.v.fsckClean(&out)) << out;
  std::string got;
  ASSERT_TRUE(f.v.read("TARVK001.LOG", &got));
  // What fitted is kept as a proper file: the two free clusters, 1024 bytes.
  EXPECT_EQ(got.size(), 2u * 512);
}

// A floppy drive whose disk holds another layout is never written raw.
TEST(RawFloppy, AnotherLayoutIsRefused) {
  Sandbox box;
  box.log("a.log", "x");
  // A good FAT16 volume that the tool would mount if it came as a 'd' device. Reached through the
  // floppy drive it goes to the raw writer, which accepts only its one layout.
  RawFloppy f(box, fat16());
  ASSERT_TRUE(f.v.made);
  const std::string before = f.v.snapshot();
  Ref<HeadlessTerminal> t;
  EXPECT_EQ(f.save(&t), LogSave::kFailed);
  EXPECT_TRUE(shows(t, "Error:\nThe floppy disk is not a formatted 1.44 MB disk\n")) << t->transcriptUtf8();
  EXPECT_EQ(changedOutside(before, f.v.img.path, {}), "");
}

}  // namespace
