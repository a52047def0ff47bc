// lumora-image: image backups and image listings through the engine's imaging entry points, the
// way the interactive program drives them.
//
//   lumora-image backup [--verify] [--raw] [--all-sectors] [--no-gaps] SOURCE STORE NAME
//   lumora-image list STORE
//   lumora-image restore [--verify] [--grow] [--write-error-limit N] STORE NAME TARGET [TARGET...]
//
// SOURCE is a disk-image file or block device, or PATH:N for its partition N (1 to 4 primary, 5
// and up logical, as Linux numbers them). STORE is a FAT or NTFS volume: PATH when the file
// system starts at sector 0, PATH:N for a partition; or a host folder DIR/, reached as a drive
// of the emulated Windows host (the drive whose "folder" line names DIR in the host
// configuration, else a drive this run adds for it). A restore TARGET is a whole disk (PATH) or a
// partition (PATH:N); --grow spreads a larger target's room over the restored partitions. Prints
// the phase and counters every second; exits non-zero on any failure.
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
#include "engine/areas/AreaHelpers.h"
#include "engine/imaging/ImageCopyTaskBase.h"
#include "engine/imaging/ImagingCopyTask.h"
#include "engine/store/ImageReader.h"
#include "lib/hostwin/hostconfig.h"
#include "lib/hostwin/w32filesys.h"
#include "lib/logsink/filelog.h"
#include "textio/stdio.h"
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
               "STORE NAME\n       lumora-image list STORE\n       lumora-image restore [--verify] "
               "[--grow] [--write-error-limit N] STORE NAME TARGET [TARGET...]\n");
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

// The areas of the image with the sizes a larger target gives them: each partition scaled by the
// target's size against the image's disk (never below its size, never above its maximum); on a
// partition target the partition restored there fills it.
Ref<TList<AreaInfo>> grownAreas(const Ref<CopySourceImage>& image, const std::vector<Place>& targets) {
  Ref<TList<AreaInfo>> areas = image->areas();
  Ref<ImageDescriptor> d = image->reader() ? image->reader()->descriptor() : nullptr;
  const u64 disk = d ? d->diskSize(1) : 0;
  bool first = true;
  for (u32 a = 0; areas && a < areas->count(); ++a) {
    AreaInfo area = areas->get(a);
    if (area.type != kAreaDataPartition) continue;
    area.targetSizes.resize(static_cast<u32>(targets.size()));
    for (u32 t = 0; t < targets.size(); ++t) {
      const Ref<Medium>& m = targets[t].medium;
      Ref<BlockDev> dev = makeMediumDevice(m, false);
      u64 blocks = dev ? dev->blockCount() : 0, size = area.currentSize;
      if (m->start != Medium::kWholeDevice) {
        if (first) size = blocks;
      } else if (disk) {
        unsigned __int128 s = static_cast<unsigned __int128>(area.currentSize) * blocks;
        size = static_cast<u64>(s / disk);
      }
      if (size < area.currentSize) size = area.currentSize;
      if (size > area.maximumSize) size = area.maximumSize;
      area.targetSizes.at(t) = size;
    }
    first = false;
    areas->set(a, area);
  }
  return areas;
}

int restore(int argc, char** argv) {
  bool verify = false, grow = false;
  i32 limit = -1;
  std::vector<std::string> args;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--verify") {
      verify = true;
    } else if (a == "--grow") {
      grow = true;
    } else if (a == "--write-error-limit" && i + 1 < argc) {
      char* end = nullptr;
      unsigned long n = std::strtoul(argv[++i], &end, 10);
      if (!end || *end || n > 0x7FFFFFFFul) return usage();
      limit = static_cast<i32>(n);
    } else if (a.size() > 1 && a[0] == '-') {
      return usage();
    } else {
      args.push_back(a);
    }
  }
  if (args.size() < 3) return usage();
  Place store;
  if (!openStore(args[0], false, &store)) return 1;
  std::vector<Place> targets(args.size() - 2);
  Ref<TList<Ref<Medium>>> media = TList<Ref<Medium>>::create();
  for (size_t i = 2; i < args.size(); ++i) {
    if (!openMedium(args[i], true, &targets[i - 2])) return 1;
    media->append(targets[i - 2].medium);
  }
  // The engine's diagnostic dumps (the image's first sector, the area lists) go where the
  // interactive program sends its standard output.
  if (Ref<OutStrm> out = FileLog::out("tarvik.log", true, 0x20000)) StdIO::stdOut(out);
  Ref<String> name = sanitizeImageName(String::create(args[1].c_str()));
  Ref<CopySourceImage> image = store.drive != 0xFFFFFFFFu ? CopySourceImage::create(store.drive, name)
                                                          : CopySourceImage::create(store.medium, name);
  if (!image || !image->reader()) {
    std::fprintf(stderr, "lumora-image: no image %s in %s\n", CodePage::toUtf8(*name).c_str(), store.text.c_str());
    return 1;
  }
  Ref<RestoreSettings> settings = RestoreSettings::create();
  settings->setName(name);
  settings->setVerify(verify);
  settings->setBufferSize(0x80000);
  settings->setOverlapIo(true);
  settings->setWriteErrorLimit(limit);
  if (grow) settings->setAreas(grownAreas(image, targets));
  Ref<CopyTask> task = ImagingCopyTask::restoreImage(Ref<CopySource>(image), media, settings);
  if (!task) return 1;
  std::printf("restoring %s from %s onto", CodePage::toUtf8(*name).c_str(), store.text.c_str());
  for (const Place& t : targets) std::printf(" %s", t.text.c_str());
  std::printf("\n");
  task->start();
  u64 started = Clock::tick(), lastPrint = started;
  while (!task->isFinished()) {
    Clock::sleep(10);
    if (Clock::tick() - lastPrint < 1000) continue;
    lastPrint = Clock::tick();
    std::printf("%-10s %llu / %llu sectors, write errors %llu, verify errors %llu\n", phaseName(task->status()),
                static_cast<unsigned long long>(task->sectorsDone()),
                static_cast<unsigned long long>(task->sectorCount()),
                static_cast<unsigned long long>(task->writeErrors()),
                static_cast<unsigned long long>(task->verifyErrors()));
    std::fflush(stdout);
  }
  std::printf("time: %.2f s\n", static_cast<double>(Clock::tick() - started) / 1000);
  bool failed = !task->isFinished() || task->errorCode() || !task->copyDone() || task->readErrors() ||
                task->writeErrors() || task->verifyErrors() || task->verifyReadErrors() ||
                (verify && !task->verifyDone());
  for (u32 t = 0; t < targets.size(); ++t)
    std::printf("%s: %llu sectors written, write errors %llu, verify errors %llu, verify read errors %llu\n",
                targets[t].text.c_str(), static_cast<unsigned long long>(task->targetSectorsWritten(t)),
                static_cast<unsigned long long>(task->targetWriteErrors(t)),
                static_cast<unsigned long long>(task->targetVerifyErrors(t)),
                static_cast<unsigned long long>(task->targetVerifyReadErrors(t)));
  std::printf("done: %s, error code 0x%X%s\n", failed ? "image NOT restored" : "image restored",
              task->errorCode(), verify ? (task->verifyDone() ? ", verified" : ", NOT verified") : "");
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string cmd = argv[1];
  if (cmd == "restore") return restore(argc, argv);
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
