// Helpers of the restore tests: images of the demo disk made by the engine's own backup into a
// host folder (a drive of the emulated Windows host) or onto a FAT32 volume, blank target disks,
// restores run to their end, and the real tools' view of a target.
#pragma once
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "engine/imaging/ImageRestoreTask.h"
#include "imaging_test_util.h"

namespace restoretest {

using namespace storetest;
using namespace imagingtest;

// The demo disk's layout (tools/make-demo-disks).
constexpr u64 kFat = 2048, kFatSize = 81920, kNtfs = 83968, kNtfsSize = 32768, kExt = 116736,
              kLog = 118784, kLogSize = 34816, kTotal = 155648;

inline Ref<Medium> demoMedium(u64 start = Medium::kWholeDevice) {
  Ref<FileBlockDev> d = FileBlockDev::create(S(demoSource().c_str()), false);
  return d ? mediumAt(Ref<BlockDev>(d), start) : nullptr;
}

// A sparse file of that many 512-byte sectors (replacing what was there).
inline std::string blankDisk(const std::string& path, u64 sectors) {
  std::remove(path.c_str());
  std::ofstream(path, std::ios::binary).close();
  if (::truncate(path.c_str(), static_cast<off_t>(sectors * 512)) != 0) return "";
  return path;
}

inline Ref<Medium> diskMedium(const std::string& path, u64 start = Medium::kWholeDevice) {
  Ref<FileBlockDev> d = FileBlockDev::create(S(path.c_str()), true);
  if (!d) return nullptr;
  Ref<Medium> m = mediumAt(Ref<BlockDev>(d), start);
  m->text = S(path.c_str());  // resize2fs reaches the file by its name
  return m;
}

inline Ref<RestoreSettings> restoreSettings(const char* name, bool verify = true, bool overlap = true,
                                            u32 buffer = 0x40000) {
  Ref<RestoreSettings> s = RestoreSettings::create();
  s->setName(sanitizeImageName(S(name)));
  s->setVerify(verify);
  s->setOverlapIo(overlap);
  s->setBufferSize(buffer);
  return s;
}

// An image of the demo disk (or of the medium at start) in the host drive's image folder.
inline bool backupToHost(const char* name, u64 start = Medium::kWholeDevice, bool usedOnly = true,
                         bool gaps = true, bool raw = false) {
  Ref<BackupSettings> s = settings(name, false);
  s->setUsedAreasOnly(usedOnly);
  s->setCopyInterPartition(gaps);
  s->setRawImage(raw);
  Ref<CopyTask> t = ImagingCopyTask::createImageW32(demoMedium(start), drives(HostDrive::kDrive), s);
  return t && runToEnd(t) && t->copyDone() && t->errorCode() == 0;
}

inline Ref<CopySourceImage> hostImage(const char* name) {
  return CopySourceImage::create(HostDrive::kDrive, sanitizeImageName(S(name)));
}

// Restores the image onto the targets and runs the task to its end.
inline Ref<CopyTask> restore(const Ref<CopySourceImage>& image, const Ref<TList<Ref<Medium>>>& targets,
                             const Ref<RestoreSettings>& s) {
  Ref<CopyTask> t = ImagingCopyTask::restoreImage(Ref<CopySource>(image), targets, s);
  if (t && !runToEnd(t, false)) ADD_FAILURE() << "the restore did not end";
  return t;
}

inline bool clean(const Ref<CopyTask>& t, u32 targets = 1) {
  bool ok = t && t->isFinished() && t->copyDone() && t->errorCode() == 0 && t->readErrors() == 0;
  for (u32 i = 0; ok && i < targets; ++i)
    ok = t->targetWriteErrors(i) == 0 && t->targetVerifyErrors(i) == 0 && t->targetVerifyReadErrors(i) == 0;
  return ok;
}

inline std::string counters(const Ref<CopyTask>& t) {
  if (!t) return "no task";
  return "finished " + std::to_string(t->isFinished()) + " copyDone " + std::to_string(t->copyDone()) +
         " verifyDone " + std::to_string(t->verifyDone()) + " error " + std::to_string(t->errorCode()) +
         " write " + std::to_string(t->writeErrors()) + " verify " + std::to_string(t->verifyErrors()) +
         " verifyRead " + std::to_string(t->verifyReadErrors());
}

// The partitions of a disk as sfdisk -d lists them: "start size type[*]" per line, "*" when
// bootable; empty when sfdisk finds no table.
inline std::string partitions(const std::string& disk) {
  std::string out;
  fattest::run({"/usr/sbin/sfdisk", "-d", disk}, &out);
  std::string lines;
  size_t at = 0;
  while ((at = out.find(" : start=", at)) != std::string::npos) {
    size_t end = out.find('\n', at);
    std::string l = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    unsigned long long s = 0, n = 0;
    char type[8] = {};
    std::sscanf(l.c_str(), " : start= %llu, size= %llu, type=%7[0-9a-f]", &s, &n, type);
    lines += std::to_string(s) + " " + std::to_string(n) + " " + type +
             (l.find("bootable") != std::string::npos ? "*" : "") + "\n";
    at = end == std::string::npos ? out.size() : end;
  }
  return lines;
}

inline bool sfdiskVerifies(const std::string& disk, std::string* why) {
  return fattest::run({"/usr/sbin/sfdisk", "--verify", disk}, why) == 0 &&
         why->find("No errors detected") != std::string::npos;
}

inline std::string bytes(const std::string& path, u64 sector, u64 count) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(sector * 512));
  std::string b(count * 512, '\0');
  in.read(b.data(), static_cast<std::streamsize>(b.size()));
  b.resize(static_cast<size_t>(in.gcount()));
  return b;
}

inline void putBytes(const std::string& path, u64 offset, const std::string& data) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A scratch folder of the test under the build folder.
inline std::string scratch(const TempDir& dir, const char* name) { return dir.path + "/" + name; }

}  // namespace restoretest
