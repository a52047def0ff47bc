/*
 * Runs the tool from the command line to the exit code: start picks the hosted or the native way,
 * and native lets the user choose a device and hands it to floppyBranch or diskBranch. combinedLog
 * is shared by the ways that save the log; it reads the folder and passes bytes to a callback that
 * writes to a host file, the raw floppy or a FAT file, and a false from the callback stops it. In
 * the two device branches errorReported_ carries the outcome, so each clears it before its work
 * and tests it at the end.
 */
#include "logsave.h"

#include <string>
#include <vector>

#include "basekit/w32services.h"
#include "disk/disk.h"
#include "disk/partition.h"
#include "floppywriter.h"
#include "fs/fat/fat_file.h"
#include "svc/launch/binary.h"
#include "svc/vfs/file.h"
#include "textio/charwriter.h"
#include "textio/stdio.h"
#include "writeguard.h"

namespace {
constexpr u32 kWhite = 0xFFFFFF, kNavy = 0x000080, kBlack = 0x000000, kLightGrey = 0xC0C0C0;
// The list starts at this row; the blank line, the hint and the line end after it follow it.
constexpr u32 kListRow = 5;
constexpr u32 kRowsAfterList = 3;
constexpr u32 kDescriptionWidth = 70;

// The two rulers around a record's name.
constexpr char kRulerBefore[] = "\r\n\r\n**********\r\n";
constexpr char kRulerAfter[] = "\r\n**********\r\n\r\n";
constexpr u32 kRulerBytes = 16;
static_assert(sizeof kRulerBefore - 1 == kRulerBytes && sizeof kRulerAfter - 1 == kRulerBytes);
constexpr char kHostedMarker[] = "W32LOGFILE";

constexpr u32 kReadChunk = 65536;
constexpr u32 kCopyChunk = 512;
// Names TARVK001 to TARVK999 fit the raw floppy's 11 bytes; n is a 16-bit number elsewhere.
constexpr u32 kLastRawName = 999;
constexpr u32 kLastName = 0xFFFF;

// Where the text holds the separator at or after from; the length when it does not.
u32 find(const String& text, const String& sep, u32 from) {
  const u32 n = text.length(), m = sep.length();
  // An empty separator fails the test of m and gives the length, like one that is absent. Looking
  // for "::" in "a::b" gives 1 from position 0 and 4 from position 3.
  for (u32 i = from; m && i + m <= n; ++i)
    if (Mem::equal(text.chars() + i, sep.chars(), m)) return i;
  return n;
}

// The short name a file's directory entry holds.
Ref<String> storedName(const Ref<FATFile>& f) {
  u8 e[32];
  Ref<FATDirEntry> entry = f ? f->entry() : nullptr;
  // A step that fails gives an empty text; the name is used for a message, so saving can go on.
  if (!entry || !entry->dir() || !entry->dir()->readEntry(entry->index(), e)) return S("");
  const std::string n = FATDirBase::entryToName(e);
  return String::create(n.data(), static_cast<u32>(n.size()));
}

const char* floppyErrorText(u32 code) {
  switch (code) {
    case kFloppyDiskFull: return "No Space on floppy disk";
    case kFloppyRootFull: return "No Space left on filesystem";
    case kFloppyWriteFailed: return "Write to floppy disk failed";
    case kFloppyReadFailed: return "Read from floppy disk failed";
    case kFloppyNoDevice: return "The floppy drive cannot be opened";
    case kFloppyNotFormatted: return "The floppy disk is not a formatted 1.44 MB disk";
    // The remaining codes have no text, and error() then prints its heading alone.
    default: return nullptr;
  }
}
}  // namespace

Ref<String> LogFileName(u32 n, bool raw) {
  // 7 becomes "007" and 1000 stays "1000", so from 1000 on the raw form has 12 characters, one
  // more than a directory entry's name holds.
  std::string digits = std::to_string(n);
  while (digits.size() < 3) digits.insert(digits.begin(), '0');
  std::string name = std::string("TARVK").append(digits).append(raw ? "LOG" : ".LOG");
  return String::create(name.c_str());
}

Ref<TVector<Ref<String>>> LogSave::splitEntry(const Ref<String>& text, const Ref<String>& separator, u32 limit) {
  Ref<TVector<Ref<String>>> parts = TVector<Ref<String>>::create();
  if (!parts || !text) return parts;
  const u32 m = separator ? separator->length() : 0;
  u32 at = 0;
  for (;;) {
    const u32 next = m ? find(*text, *separator, at) : text->length();
    // With limit 1, "f::Disk::USB" gives "f" and "Disk::USB"; with limit 0 it gives three parts. A
    // text that ends with the separator gets an empty last part.
    if (next >= text->length() || (limit && parts->count() == limit)) {
      parts->append(text->substring(at));
      return parts;
    }
    parts->append(text->substring(at, next - at));
    at = next + m;
  }
}

// ---------------------------------------------------------------- start

int LogSave::main() {
  // The process's standard output is the platform's debug output; the tool prints nothing there.
  StdIO::stdOut(Debug::stream());
  return run(TerminalMan::create(true, true, true, true));
}

int LogSave::run(const Ref<TerminalMan>& terminal, const Ref<LogSaveTargets>& devices) {
  if (!terminal) return kFailed;
  LogSave tool(terminal);
  tool.devices_ = devices;
  return tool.start();
}

LogSave::LogSave(const Ref<TerminalMan>& terminal)
    : terminal_(terminal), screen_(terminal->screen()), keyboard_(terminal->keyboard()) {
  // Without a screen out_ stays null. start tests it before the first line(), which uses it
  // unchecked.
  if (screen_) out_ = CharPrinter::create(CharWriter::create(Ref<OutStrm>(screen_)));
}

int LogSave::start() {
  if (!out_ || !keyboard_) return kFailed;
  line("logsave main");
  // The option counts at any place after argument 0, but diskBranch takes argument 1 as what to
  // save, so it belongs behind that one.
  for (u32 i = 1; i < Binary::argCount(); ++i)
    if (Binary::arg(i) && Binary::arg(i)->equals("--nousb")) useUsb_ = false;
  return Sys::info(40) ? hosted() : native();
}

void LogSave::line(const char* text) { out_->print(text)->newline(); }
void LogSave::line(const Ref<String>& text) { out_->print(text)->newline(); }

// Prints the heading once for a branch, however many details follow, and sets the flag that
// decides the branch's exit code.
void LogSave::error(const char* detail) {
  if (!errorReported_) line("Error:");
  errorReported_ = true;
  if (detail) line(detail);
}

// ---------------------------------------------------------------- the combined log

template <class Out>
bool LogSave::combinedLog(Out&& out) {
  Ref<Directory> dir = Directory::open("/logs/", false);
  if (!dir) {
    line("Cannot read directory.");
    return true;
  }
  std::vector<u8> buf(kReadChunk);
  for (u32 i = 0; i < dir->count(); ++i) {
    Ref<DirEntry> e = dir->entry(i);
    // Folders inside are no log files.
    if (!e || e->isDirectory() || !e->name()) continue;
    const Ref<String> name = e->name();
    Ref<File> f = File::open(S("/logs/")->append(name), false);
    if (!f) {
      line(S("Cannot open file ")->append(name));
      continue;
    }
    // Fixing the amount here ends the copy even when the file grows meanwhile. A read asks for at
    // most left bytes, so the subtraction cannot wrap: 150,000 bytes come as 65,536, 65,536 and
    // 18,928.
    u32 left = f->size();
    const Ref<String> header = S(kRulerBefore)->append(name)->append(kRulerAfter);
    line(S("Writing contents of file ")->append(name));
    if (!header || !out(reinterpret_cast<const u8*>(header->chars()), header->length())) return false;
    // What the file holds up to the size it had when opened (a file that shrank gives less).
    while (left > 0) {
      const u32 got = f->read(buf.data(), left < kReadChunk ? left : kReadChunk);
      if (got == 0) break;
      if (!out(buf.data(), got)) return false;
      left -= got;
    }
  }
  return true;
}

// ---------------------------------------------------------------- hosted

int LogSave::hosted() {
  if (Binary::argCount() < 2 || !Binary::arg(1)) {
    line("error: filepath expected (e.g. A:\\TEST.LOG)");
    return kFailed;
  }
  line("running under windows");
  const Ref<String> path = Binary::arg(1);
  Ref<W32FileService> files = W32ServiceDirectory::createFileService();
  const u32 h = files ? files->create(path->chars()) : 0;
  if (!h) {
    // A result of 0 from create does not tell why, so opening the path separates a file already
    // there from other failures. That handle serves the message alone and is closed again.
    const u32 existing = files ? files->open(path->chars()) : 0;
    if (existing) {
      line(S("error: could not create file, file already present: ")->append(path));
      files->close(existing);
    } else {
      line(S("error: could not create file: ")->append(path));
    }
    return kFailed;
  }
  // The "- 1" leaves out the terminating zero, which gives 10 bytes. A short write counts as a
  // failure, here and in the callback below.
  bool ok = files->write(h, kHostedMarker, sizeof kHostedMarker - 1) == sizeof kHostedMarker - 1;
  ok = ok && combinedLog([&](const u8* p, u32 n) { return files->write(h, p, n) == n; });
  files->close(h);
  if (!ok) {
    line(S("error: could not write file: ")->append(path));
    return kFailed;
  }
  return kSaved;
}

// ---------------------------------------------------------------- native

int LogSave::native() {
  // A list given to run replaces the probe. The test for an empty list also protects chooserLoop,
  // whose wrapping needs at least one row.
  if (!devices_) devices_ = logsave::buildDeviceList(useUsb_);
  if (!devices_ || devices_->count() == 0) {
    line("No devices found...");
    return kFailed;
  }
  screen_->setColours(kWhite, kNavy);
  screen_->clear();
  // Counted from the top of the cleared screen, these line ends lead to row 5, where chooseDevice
  // starts drawing. Change them together with kListRow.
  out_->newline()->newline()->newline()->print("  THE FOLLOWING DEVICES ARE AVAILABLE:")->newline()->newline();
  const i32 chosen = chooserLoop();
  screen_->setColours(kWhite, kBlack);
  screen_->clear();
  if (chosen < 0) {
    line("Aborted by user.");
    return kFailed;
  }
  Ref<LogSaveTarget> target = devices_->get(static_cast<u32>(chosen));
  return target->kind() == LogSaveTarget::kFloppy ? floppyBranch(target) : diskBranch(target);
}

void LogSave::chooseDevice(u32 selected) {
  const u32 n = devices_ ? devices_->count() : 0;
  // A list longer than the screen shows the rows around the selection.
  const u32 rows = screen_->rows();
  // A screen of 25 rows leaves 25 - 5 - 3 = 17 for the list. The comparison keeps the unsigned
  // subtraction from wrapping on a very low screen, which shows one device.
  const u32 room = rows > kListRow + kRowsAfterList + 1 ? rows - kListRow - kRowsAfterList : 1;
  if (n <= room) {
    firstShown_ = 0;
  } else {
    // Moves the window no further than needed: with 40 devices, room 17 and the window at 0,
    // selecting index 20 shows 4 to 20. The last test pulls the window back when the screen has
    // gained rows, which would otherwise stay empty past the end.
    if (selected < firstShown_) firstShown_ = selected;
    if (selected >= firstShown_ + room) firstShown_ = selected - room + 1;
    if (firstShown_ > n - room) firstShown_ = n - room;
  }
  const u32 end = n < firstShown_ + room ? n : firstShown_ + room;
  screen_->moveTo(0, kListRow);
  for (u32 k = firstShown_; k < end; ++k) {
    screen_->setColours(kWhite, kNavy);
    out_->print("  ");
    if (k == selected) screen_->setColours(kNavy, kWhite);
    // The screen is not cleared between draws, so the fixed width has to cover what the row showed
    // before. The number shown is the index plus one.
    out_->width(2)->print(k + 1)->print(": ")->width(kDescriptionWidth)->print(devices_->get(k)->description())->newline();
    screen_->setColours(kWhite, kNavy);
  }
  screen_->setColours(kLightGrey, kNavy);
  out_->newline()->print("  Use arrow keys to change, Enter to select, Esc to abort.")->newline();
}

i32 LogSave::chooserLoop() {
  const u32 n = devices_->count();
  u32 s = 0;
  for (;;) {
    chooseDevice(s);
    const TermEvent e = keyboard_->waitEvent();
    // An input that has ended can choose nothing.
    if (e.kind == kTermEventClosed) return -1;
    if (e.kind != kTermEventKey) continue;
    switch (e.code) {
      case kTermKeyEscape: return -1;
      case kTermKeyEnter:
      case kTermKeyPadEnter: return static_cast<i32>(s);
      // s is unsigned, so the ends are tested before stepping: with 3 devices, up from 0 goes to 2
      // and down from 2 goes to 0.
      case kTermKeyUp: s = s == 0 ? n - 1 : s - 1; break;
      case kTermKeyDown: s = s + 1 == n ? 0 : s + 1; break;
      default: break;
    }
  }
}

// ---------------------------------------------------------------- the raw floppy

int LogSave::floppyBranch(const Ref<LogSaveTarget>& target) {
  FloppyWriter w;
  errorReported_ = false;
  auto report = [&] { error(floppyErrorText(w.floppyLastError())); };
  if (!w.floppyOpen(target->serviceName())) {
    report();
    return kFailed;
  }
  line("Writing Data to Floppy");
  bool created = false;
  for (u32 n = 1; n <= kLastRawName && !created && !errorReported_; ++n) {
    const Ref<String> name = LogFileName(n, true);
    line(S("Trying name ")->append(name));
    // A file that is found is left open and must be closed, or the next search fails with
    // kFloppyFileOpen. A search that fails because the disk cannot be read also goes on to
    // floppyCreateFile, which reads the tables again and sets the code to report.
    if (w.floppyFindFile(name->chars())) {
      (void)w.floppyClose();
      continue;
    }
    if (!w.floppyCreateFile(name->chars())) {
      report();
      break;
    }
    line(S("Filename is: ")->append(name->substring(0, 8))->append(".")->append(name->substring(8)));
    created = true;
  }
  if (created) {
    // After a refused byte the close below is skipped, because it would answer kFloppyNotWriting
    // and replace the real reason in floppyLastError.
    const bool wrote = combinedLog([&](const u8* p, u32 n) {
      for (u32 i = 0; i < n; ++i)
        if (!w.floppyWriteByte(p[i])) return false;
      return true;
    });
    // A byte that failed has ended the file already, with what was stored.
    if (!wrote || !w.floppyClose()) report();
  } else if (!errorReported_) {
    error(floppyErrorText(kFloppyRootFull));
  }
  w.floppyFreeBuffers();
  if (errorReported_) return kFailed;
  line("Successfully finished");
  return kSaved;
}

// ---------------------------------------------------------------- a FAT volume

namespace {
// Makes the folders of a path that are missing; false when one cannot be made.
bool makeFolders(const Ref<FATFileSystem>& fs, const Ref<String>& path) {
  // For "/a/b/c.txt" this opens or makes "/a" and then "/a/b". Starting at 1 passes over a leading
  // slash, and the last part is left to the caller because no slash follows it.
  for (u32 at = path->indexOf('/', 1); at != 0xFFFFFFFFu; at = path->indexOf('/', at + 1))
    if (!fs->openDir(path->substring(0, at), kFatWritable | kFatCreate)) return false;
  return true;
}
}  // namespace

int LogSave::diskBranch(const Ref<LogSaveTarget>& target) {
  line(S("Writing Data to ")->append(target->description()));
  errorReported_ = false;
  Ref<Disk> disk = Disk::create(target->serviceName());
  if (!disk) {
    error("The device cannot be opened.");
    return kFailed;
  }
  Ref<WriteGuardDevice> diskGuard = WriteGuardDevice::create(Ref<BlockDev>(disk), true);
  Ref<WriteGuardDevice> partitionGuard;
  // The whole disk is tried before the partitions; a volume that starts at the disk's first sector
  // needs no partition table.
  Ref<FATFileSystem> fs = diskGuard ? FATFileSystem::mount(Ref<BlockDev>(diskGuard), false) : nullptr;
  if (fs) {
    line("Found a FAT filesystem on disk. (Superfloppy)");
  } else {
    Ref<Partition> first;
    for (u32 i = 0; i < disk->partitionCount() && !first; ++i)
      if (disk->partition(i) && !disk->partition(i)->isArea()) first = disk->partition(i);
    if (!first) {
      line("no FAT filesystem on disk, no partitions on disk.");
      return kFailed;
    }
    partitionGuard = WriteGuardDevice::create(Ref<BlockDev>(first), true);
    fs = partitionGuard ? FATFileSystem::mount(Ref<BlockDev>(partitionGuard), false) : nullptr;
    if (!fs) {
      line("no FAT filesystem on the first partition on disk.");
      line("not trying other partitions.");
      return kFailed;
    }
    line("Found a FAT filesystem on partition.");
  }

  const Ref<String> what = Binary::arg(1);
  if (!what || what->length() == 0) {
    error("Nothing to save: give \"log\" or the path of a file.");
  } else if (what->equals("log")) {
    line("Trying free filename...");
    Ref<FATFile> file;
    for (u32 n = 1; n <= kLastName && !file && !errorReported_; ++n) {
      const Ref<String> name = LogFileName(n, false);
      // A folder of that name makes it taken as well. Both opens lack kFatCreate, so the test
      // itself makes nothing.
      if (fs->openFile(name, 0) || fs->openDir(name, 0)) continue;
      file = fs->openFile(name, kFatWritable | kFatCreate);
      if (!file) error("The log file cannot be made on the disk.");
    }
    if (!file && !errorReported_) error("Every log file name is taken.");
    if (file) {
      line(S("Filename is: ")->append(storedName(file)));
      if (!combinedLog([&](const u8* p, u32 n) { return file->write(p, n) == n; }))
        error("The disk took only part of the log.");
    }
  } else {
    // The source first: a target is made only for a file that can be read.
    Ref<File> source = File::open(what, false);
    Ref<FATFile> copy;
    if (!source) error(S("Cannot open file ")->append(what)->chars());
    else if (!makeFolders(fs, what) || !(copy = fs->openFile(what, kFatWritable | kFatCreate)))
      error("The file cannot be made on the disk.");
    if (copy) {
      u8 buf[kCopyChunk];
      for (;;) {
        const u32 got = source->read(buf, kCopyChunk);
        if (got && copy->write(buf, got) != got) {
          error("The disk took only part of the file.");
          break;
        }
        // A read of fewer than 512 bytes is taken as the end. A source of exactly 1,024 bytes
        // therefore needs a third read, whose 0 bytes are not written.
        if (got < kCopyChunk) break;
      }
      // An older, longer file of the name keeps nothing of its old contents past the new end.
      if (!copy->truncate()) error("The file cannot be cut to its new size.");
    }
  }
  // Runs after an error too, so that what was stored can still reach the disk. It comes before the
  // last test of errorReported_, since a failed sync has to fail the run.
  if (!fs->sync()) error("Writing to the disk failed.");
  // Let go from the top down: the file system works on a guard, and the guards on the partition or
  // the disk.
  fs = nullptr;
  partitionGuard = nullptr;
  diskGuard = nullptr;
  disk = nullptr;
  if (errorReported_) return kFailed;
  line("Successfully finished");
  return kSaved;
}
