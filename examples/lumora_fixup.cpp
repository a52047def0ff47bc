// lumora-fixup: repairs the boot records of a copy target with the settings the interactive
// program recommends after a copy from the given source, through the engine's boot-record fix-up.
//
//   lumora-fixup [--source-start SECTOR] [--target-start SECTOR] SOURCE TARGET
//
// SOURCE and TARGET are disk-image files or block devices; a start sector names the partition
// of the device that starts there (without one the whole device is meant). A disk copied to a
// disk gets a new disk signature with its boot configuration store, the boot sectors' hidden
// sectors, the boot code's LBA patch and new volume serial numbers; a partition copied to a
// partition gets the recommended partition type and size where they differ, the hidden sectors,
// the LBA patch and a new volume serial. Prints what was asked and what was done; engine log
// lines go to lumora.log. Exits 0 when every step asked for was done (the LBA patch excepted,
// which finds nothing to patch in most boot code), 1 when the fix-up failed, 2 on wrong usage.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "basekit/basekit.h"
#include "disk/disk.h"
#include "disk/partition.h"
#include "engine/areas/AreaHelpers.h"
#include "engine/base/logger.h"
#include "engine/fixup/MbrHelper.h"
#include "lib/logsink/filelog.h"
#include "svc/disk/devices.h"

namespace {
int usage() {
  std::fprintf(stderr, "usage: lumora-fixup [--source-start SECTOR] [--target-start SECTOR] SOURCE TARGET\n");
  return 2;
}

bool parseSector(const char* text, u64* out) {
  if (!text || !*text || *text == '-') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (errno || *end) return false;
  *out = v;
  return true;
}

Ref<Medium> mediumOf(const Ref<BlockDev>& dev, u64 start) {
  return makeRef<Medium>(dev, static_cast<u32>(start), static_cast<u32>(start >> 32), nullptr);
}

// The drive's own geometry from its identification block; 1 cylinder, 255 heads and 63 sectors
// when it has none (image files) or gives zeros.
void driveLayout(const Ref<BlockDev>& dev, MbrHelperOptions* o) {
  o->chsIndex = 0;
  o->chsCylinders[0] = 1;
  o->chsHeads[0] = 255;
  o->chsSectors[0] = 63;
  const u32 bs = dev->blockSize();
  if (bs < 512) return;
  std::vector<u8> id(bs, 0);
  if (dev->read(kIdentifyBlock, 1, id.data()) != 1) return;
  const u16 c = le::get16(&id[2]);
  const u8 h = id[6], s = id[12];
  if (c == 0 || h == 0 || s == 0) return;
  o->chsCylinders[0] = c;
  o->chsHeads[0] = h;
  o->chsSectors[0] = s;
}

// The recommended steps by the kinds of source and target (a disk or a partition).
MbrHelperOptions recommended(const Ref<CopySource>& source, const Ref<Medium>& target, bool sourceIsPartition) {
  const bool targetIsPartition = target->start != Medium::kWholeDevice;
  MbrHelperOptions o;
  driveLayout(target->device, &o);
  o.adjustBSOffset = true;
  o.patchLBA = true;
  if (!sourceIsPartition && !targetIsPartition) {
    o.changeMBRWinIDAndBCD = true;
    o.changeTargetVolumeID = true;
  } else if (sourceIsPartition && targetIsPartition) {
    o.changeTargetVolumeID = true;
  } else {
    o.changeMBRWinIDAndBCD = !targetIsPartition;
  }
  if (!targetIsPartition) return o;
  // A partition target: its type where it differs from the recommended one, its size where it
  // is larger than the recommended one.
  u32 type = 0;
  u64 size = 0;
  MbrHelper::getRecommendedSettings(source, target, &type, &size);
  o.partitionType = type;
  o.newSize = size;
  Ref<Partition> p = findPartition(Disk::create(target->device, S("")), target->start);
  if (p) {
    const u32 current = p->entry().type;
    const bool pseudo = current == mbr::kTypeFree || current == mbr::kTypeWholeDisk || current == mbr::kTypeSuperfloppy;
    o.adjustPartitionType = type != 0xFFFFFFFFu && current != type && !pseudo;
    o.resizePartition = p->blockCount() > size;
  }
  return o;
}

struct Step {
  const char* name;
  bool MbrHelperOptions::*flag;
};
const Step kSteps[] = {
    {"partition type", &MbrHelperOptions::adjustPartitionType},
    {"partition size", &MbrHelperOptions::resizePartition},
    {"CHS of the partition tables", &MbrHelperOptions::adjustMBRCHS},
    {"disk signature and boot configuration", &MbrHelperOptions::changeMBRWinIDAndBCD},
    {"hidden sectors of the boot sectors", &MbrHelperOptions::adjustBSOffset},
    {"boot code LBA patch", &MbrHelperOptions::patchLBA},
    {"geometry of the boot sectors", &MbrHelperOptions::adjustBSCHS},
    {"volume serial numbers", &MbrHelperOptions::changeTargetVolumeID},
};
}  // namespace

int main(int argc, char** argv) {
  u64 sourceStart = Medium::kWholeDevice, targetStart = Medium::kWholeDevice;
  const char* paths[2] = {nullptr, nullptr};
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--source-start") || !std::strcmp(argv[i], "--target-start")) {
      u64* where = argv[i][2] == 's' ? &sourceStart : &targetStart;
      if (++i >= argc || !parseSector(argv[i], where)) return usage();
    } else if (argv[i][0] == '-' && argv[i][1]) {
      return usage();
    } else if (count < 2) {
      paths[count++] = argv[i];
    } else {
      return usage();
    }
  }
  if (count != 2) return usage();

  Ref<FileBlockDev> sourceDev = FileBlockDev::create(S(paths[0]), false);
  Ref<FileBlockDev> targetDev = FileBlockDev::create(S(paths[1]), true);
  if (!sourceDev || !targetDev) {
    std::fprintf(stderr, "lumora-fixup: cannot open %s\n", sourceDev ? paths[1] : paths[0]);
    return 1;
  }
  if (Ref<OutStrm> log = FileLog::out("lumora.log", true, 0xE1000)) Logger::setOutput(0, log);

  Ref<CopySource> source(CopySourceDevice::create(mediumOf(Ref<BlockDev>(sourceDev), sourceStart)));
  Ref<Medium> target = mediumOf(Ref<BlockDev>(targetDev), targetStart);
  if (!source) {
    std::fprintf(stderr, "lumora-fixup: the source could not be read\n");
    return 1;
  }
  if (targetStart != Medium::kWholeDevice && !findPartition(Disk::create(target->device, S("")), targetStart)) {
    std::fprintf(stderr, "lumora-fixup: no partition of %s starts at sector %llu\n", paths[1],
                 static_cast<unsigned long long>(targetStart));
    return 1;
  }
  const MbrHelperOptions asked = recommended(source, target, sourceStart != Medium::kWholeDevice);
  const MbrHelperOptions done = MbrHelper::process(source, target, asked);
  targetDev->sync();

  std::printf("%s:\n", paths[1]);
  bool failed = false;
  for (const Step& s : kSteps) {
    if (!(asked.*s.flag)) continue;
    const bool ok = done.*s.flag;
    const bool optional = s.flag == &MbrHelperOptions::patchLBA;
    failed = failed || (!ok && !optional);
    std::printf("  %-40s %s\n", s.name, ok ? "done" : optional ? "nothing to patch" : "NOT DONE");
  }
  if (asked.adjustPartitionType) std::printf("  partition type written: 0x%02X\n", asked.partitionType);
  if (asked.resizePartition)
    std::printf("  partition size written: %llu sectors\n", static_cast<unsigned long long>(asked.newSize));
  if (done.changeMBRWinIDAndBCD) {
    std::vector<u8> b(targetDev->blockSize(), 0);
    if (targetDev->read(0, 1, b.data()) == 1)
      std::printf("  disk signature: %08X (source: %08X)\n", le::get32(&b[440]), source->diskSignature());
  }
  std::fflush(stdout);
  return failed ? 1 : 0;
}
