// lumora-image: image backups and image listings through the engine's imaging entry points, the
// way the interactive program drives them.
//
//   lumora-image backup [--verify] [--raw] [--all-sectors] [--no-gaps] SOURCE STORE NAME
//   lumora-image list STORE
//
// SOURCE is a disk-image file or block device, or PATH:N for its partition N (1 to 4 primary, 5
// and up logical, as Linux numbers them). STORE is a FAT or NTFS volume: PATH when the file
// system starts at sector 0, PATH:N for a partition; or a host folder DIR/, reached as a drive
// of the emulated Windows host (the drive whose "folder" line names DIR in the host
// configuration, else a drive this run adds for it). Prints the phase and counters every second;
// exits non-zero on any failure.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "basekit/basekit.h"
#include "disk/disk.h"
#include "disk/partition.h"
#include "engine/imaging/ImagingCopyTask.h"
#include "lib/hostwin/hostconfig.h"
#include "lib/hostwin/w32filesys.h"
#include "svc/disk/devices.h"

namespace {

const char* phaseName(u32 p) {
  switch (p) {
    case kPhaseInitializing: return "preparing";
    case kPhaseCopying: return "writing";
    case kPhaseSecondPass: return "re-reading";
    case kPhaseVerifying: return "verifying";
    case kPhasePostSteps: return "finishing";
    default: return "idle";
  }
}

int usage() {
  std::fprintf(stderr,
               "usage: lumora-image backup [--verify] [--raw] [--all-sectors] [--no-gaps] SOURCE "
               "STORE NAME\n       lumora-image list STORE\n");
  return 2;
}

// A place given on the command line: a device and a medium over it, or a host drive.
struct Place {
  Ref<Medium> medium;
  u32 drive = 0xFFFFFFFFu;  // a host drive when not all ones
  std::string text;
};

// PATH or PATH:N as a medium over the file (writable for a store).
bool openMedium(const std::string& arg, bool writable, Place* out) {
  std::string path = arg;
  u32 number = 0;
  size_t colon = arg.rfind(':');
  if (colon != std::string::npos && colon + 1 < arg.size() &&
      arg.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
    path = arg.substr(0, colon);
    number = static_cast<u32>(std::strtoul(arg.c_str() + colon + 1, nullptr, 10));
    if (number == 0 || number > 255) return false;
  }
  Ref<FileBlockDev> dev = FileBlockDev::create(String::create(path.c_str()), writable);
  if (!dev) {
    std::fprintf(stderr, "lumora-image: cannot open %s\n", path.c_str());
    return false;
  }
  u64 start = Medium::kWholeDevice;
  if (number) {
    Ref<Disk> disk = Disk::create(Ref<BlockDev>(dev), S(""));
    for (u32 i = 0; disk && i < disk->partitionCount(); ++i) {
      Ref<Partition> p = disk->partition(i);
      if (p && (p->isPrimary() || p->isLogical()) && p->number() + 1 == number) start = p->start();
    }
    if (start == Medium::kWholeDevice) {
      std::fprintf(stderr, "lumora-image: %s has no partition %u\n", path.c_str(), number);
      return false;
    }
  }
  out->medium = makeRef<Medium>(Ref<BlockDev>(dev), static_cast<u32>(start),
                                static_cast<u32>(start >> 32), String::create(path.c_str()));
  out->text = arg;
  return true;
}

// DIR/ as a drive of the emulated Windows host.
bool openHostDrive(const std::string& arg, Place* out) {
  char real[PATH_MAX];
  if (!::realpath(arg.c_str(), real)) {
    std::fprintf(stderr, "lumora-image: no folder %s\n", arg.c_str());
    return false;
  }
  W32HostConfig::Config c = W32HostConfig::load();
  for (const W32HostConfig::Folder& f : c.folders) {
    char known[PATH_MAX];
    if (::realpath(f.path.c_str(), known) && std::strcmp(known, real) == 0) out->drive = f.drive;
  }
  if (out->drive == 0xFFFFFFFFu) {
    // The folder becomes a drive of this run: the configuration's lines and one more.
    u32 free = 25;
    while (free > 2 && c.folder(free)) --free;
    std::string conf = std::string(Settings::rootFolder()->chars()) + "/lumora-image.w32host.conf";
    std::ofstream o(conf);
    for (const W32HostConfig::Folder& f : c.folders)
      o << "folder " << static_cast<char>('A' + f.drive) << " " << f.path << "\n";
    o << "folder " << static_cast<char>('A' + free) << " " << real << "\n";
    if (!o) return false;
    ::setenv("TARVIK_W32_CONFIG", conf.c_str(), 1);
    out->drive = free;
  }
  std::printf("store: drive %c: is %s\n", static_cast<char>('A' + out->drive), real);
  out->text = arg;
  return true;
}

bool openStore(const std::string& arg, bool writable, Place* out) {
  if (!arg.empty() && arg.back() == '/') return openHostDrive(arg, out);
  return openMedium(arg, writable, out);
}

std::string sizeText(u64 sectors) {
  char b[64];
  std::snprintf(b, sizeof b, "%llu sectors (%.1f MiB)", static_cast<unsigned long long>(sectors),
                static_cast<double>(sectors) / 2048);
  return b;
}

int list(const Place& store) {
  Ref<TList<Ref<ImageDescriptor>>> images = store.drive != 0xFFFFFFFFu
                                                ? ImagingCopyTask::listImagesW32(store.drive)
                                                : ImagingCopyTask::listImages(store.medium);
  if (!images) return 1;
  std::printf("%u image(s) in %s\n", images->count(), store.text.c_str());
  for (u32 i = 0; i < images->count(); ++i) {
    Ref<ImageDescriptor> d = images->get(i);
    u32 date[6] = {};
    d->date(date);
    std::printf("%s: %llu bytes, made %04u-%02u-%02u %02u:%02u:%02u, %s%s%s\n",
                CodePage::toUtf8(*d->name()).c_str(), static_cast<unsigned long long>(d->totalSize()),
                date[2], date[1], date[0], date[3], date[4], date[5],
                d->isRawImage() ? "raw image of " : "from ", sizeText(d->diskSize(1)).c_str(),
                d->hasFlaggedStream() && !d->isRawImage() ? ", INCOMPLETE" : "");
    Ref<TList<AreaInfo>> areas = store.drive != 0xFFFFFFFFu
                                     ? ImagingCopyTask::analyzeAreasW32(store.drive, d->name())
                                     : ImagingCopyTask::analyzeAreas(store.medium, d->name());
    for (u32 a = 0; areas && a < areas->count(); ++a) {
      AreaInfo x = areas->get(a);
      const char* kind = d->isRawImage() ? "raw data" : x.type == 0 ? "boot area" : x.type == 1 ? "partition" : "gap";
      std::printf("  stream %llu: %-9s %-6s %s, at least %s\n", static_cast<unsigned long long>(x.tag),
                  kind, x.fileSystemName && x.fileSystemName->length() ? x.fileSystemName->chars() : "-",
                  sizeText(x.currentSize).c_str(), sizeText(x.minimumSize).c_str());
    }
  }
  return 0;
}

int backup(const Place& source, const Place& store, const char* name, bool verify, bool raw,
           bool allSectors, bool gaps) {
  Ref<BackupSettings> settings = BackupSettings::create();
  settings->setName(String::create(name));
  settings->setVerify(verify);
  settings->setRawImage(raw);
  settings->setUsedAreasOnly(!allSectors);
  settings->setCopyInterPartition(gaps);
  settings->setRetryBadBlocks(true);
  settings->setBufferSize(0x80000);
  Ref<CopyTask> task;
  if (store.drive != 0xFFFFFFFFu) {
    Ref<TList<u32>> drives = TList<u32>::create();
    drives->append(store.drive);
    task = ImagingCopyTask::createImageW32(source.medium, drives, settings);
  } else {
    Ref<TList<Ref<Medium>>> targets = TList<Ref<Medium>>::create();
    targets->append(store.medium);
    task = ImagingCopyTask::createImage(source.medium, targets, settings);
  }
  if (!task) return 1;
  std::printf("image %s of %s into %s\n", CodePage::toUtf8(*settings->getName()).c_str(),
              source.text.c_str(), store.text.c_str());
  task->start();
  u64 started = Clock::tick(), lastPrint = started;
  bool aborted = false;
  for (;;) {
    if (task->isFinished()) break;
    // A store that does not take the image pauses the task for the user; here nobody is asked:
    // the backup ends (abort acts once the task has paused).
    if (task->errorCode() == kCopyErrorImageWrite) {
      if (!aborted) std::fprintf(stderr, "lumora-image: the store does not take the image; aborting\n");
      aborted = true;
      task->abort();
    }
    Clock::sleep(10);
    if (Clock::tick() - lastPrint < 1000) continue;
    lastPrint = Clock::tick();
    std::printf("%-10s %llu / %llu sectors, read errors %llu, write errors %llu, verify errors %llu\n",
                phaseName(task->status()), static_cast<unsigned long long>(task->sectorsDone()),
                static_cast<unsigned long long>(task->sectorCount()),
                static_cast<unsigned long long>(task->readErrors()),
                static_cast<unsigned long long>(task->writeErrors()),
                static_cast<unsigned long long>(task->verifyErrors()));
    std::fflush(stdout);
  }
  std::printf("time: %.2f s\n", static_cast<double>(Clock::tick() - started) / 1000);
  bool failed = task->errorCode() || !task->copyDone() || task->readErrors() ||
                task->writeErrors() || task->verifyErrors() || task->verifyReadErrors() ||
                (verify && !task->verifyDone());
  std::printf("done: %s, read errors %llu, write errors %llu, verify errors %llu, verify read "
              "errors %llu, error code 0x%X%s\n",
              task->copyDone() ? "image written" : "image NOT written",
              static_cast<unsigned long long>(task->readErrors()),
              static_cast<unsigned long long>(task->writeErrors()),
              static_cast<unsigned long long>(task->verifyErrors()),
              static_cast<unsigned long long>(task->verifyReadErrors()), task->errorCode(),
              verify ? (task->verifyDone() ? ", verified" : ", NOT verified") : "");
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string cmd = argv[1];
  bool verify = false, raw = false, allSectors = false, gaps = true;
  std::vector<std::string> args;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--verify") verify = true;
    else if (a == "--raw") raw = true;
    else if (a == "--all-sectors") allSectors = true;
    else if (a == "--no-gaps") gaps = false;
    else if (a.size() > 1 && a[0] == '-') return usage();
    else args.push_back(a);
  }
  if (cmd == "list" && args.size() == 1 && !verify && !raw && !allSectors && gaps) {
    Place store;
    if (!openStore(args[0], false, &store)) return 1;
    return list(store);
  }
  if (cmd == "backup" && args.size() == 3) {
    Place source, store;
    if (!openMedium(args[0], false, &source) || !openStore(args[1], true, &store)) return 1;
    return backup(source, store, args[2].c_str(), verify, raw, allSectors, gaps);
  }
  return usage();
}
