/*
 * Repoints the partition references in a Windows boot store by editing the whole hive as one byte
 * image. rewriteBcdFile loads the file and hands the image to patchHive, which lets walkHive check
 * the structure to its end and collect the matching cells before the first byte is edited. Damage
 * found in the last bin therefore still leaves the image as it was. The file is written back only
 * when a record matched, and the volume is flushed after the handle is closed.
 */
#include "BcdStore.h"

#include <vector>

#include "engine/base/logger.h"

namespace {
constexpr u32 kHeaderBytes = 4096;
constexpr u32 kBinsSizeAt = 0x28;  // in the header block: bytes of bins after it
constexpr u32 kBinUnit = 4096;
constexpr u32 kBinSizeAt = 8;      // in a bin header
constexpr u32 kFirstCell = 32;     // cells start after the bin header
constexpr u32 kMinCell = 8;

// A device record: a cell of 96 bytes holding these words (offsets from the cell's start).
constexpr u32 kRecordBytes = 0x60;
// The fields end at 0x40 at the latest, so a 96-byte cell holds them all; the offset is the one
// 64-bit field.
constexpr u32 kTypeAt = 0x14, kLengthAt = 0x1C, kStyleAt = 0x38;
constexpr u32 kSignatureAt = 0x3C, kOffsetAt = 0x24;
constexpr u32 kPartitionDevice = 6, kBootDevice = 5, kRecordLength = 0x48, kMbrStyle = 1;

// Exclusive limit: a file of exactly 524288 bytes is refused. It also keeps the later narrowing of
// the size to u32 lossless.
constexpr u64 kMaxStoreBytes = 0x80000;
const char kStorePath[] = "/Boot/BCD";

// Reads up to byte 60 of the cell without a check of its own, so the caller must first know that
// the cell lies inside the image.
bool isDeviceRecord(const u8* cell) {
  return le::get32(cell + kTypeAt) == kPartitionDevice && le::get32(cell + kLengthAt) == kRecordLength &&
         le::get32(cell + kStyleAt) == kMbrStyle;
}

void warn(const char* text) { Logger::log(kLogWarning)->print(text)->newline(); }

// Walks every bin and cell within the bins the header names; the device records go into
// records. False at the first structure that does not hold.
bool walkHive(const u8* b, u32 length, std::vector<u32>* records) {
  const u32 binsBytes = le::get32(b + kBinsSizeAt);
  // patchHive has already refused images of 4096 bytes or less, so the subtraction cannot wrap.
  if (binsBytes == 0 || binsBytes % kBinUnit != 0 || binsBytes > length - kHeaderBytes) {
    Logger::log(kLogWarning)->print("BCD hive header names ")->hex()->print(binsBytes)
        ->print(" bytes of bins, the file holds ")->print(length - kHeaderBytes)->newline();
    return false;
  }
  // At most length after the check above, which is what keeps the reads below inside the image.
  // With 0x3000 bytes of bins, end is 0x4000.
  const u32 end = kHeaderBytes + binsBytes;
  for (u32 bin = kHeaderBytes; bin < end;) {
    if (!Mem::equal(b + bin, "hbin", 4)) {
      warn("BCD section has not a HIVE header.");
      return false;
    }
    const u32 binBytes = le::get32(b + bin + kBinSizeAt);
    // The lower limit also guarantees progress: a bin length of 0 would keep the loop on the same
    // bin for ever.
    if (binBytes < kBinUnit || binBytes % kBinUnit != 0 || binBytes > end - bin) {
      Logger::log(kLogWarning)->print("BCD bin at ")->hex()->print(bin)->print(" claims ")
          ->print(binBytes)->print(" bytes")->newline();
      return false;
    }
    const u32 binEnd = bin + binBytes;
    for (u32 pos = bin + kFirstCell; pos < binEnd;) {
      if (binEnd - pos < 4) {
        warn("BCD file size index out of range...");
        return false;
      }
      const u32 word = le::get32(b + pos);
      if (word == 0) {
        warn("BCD file iterator encoundered zero-sized.. whatever");
        return false;
      }
      // The absolute value of the signed size; -2^31 has none and is damage like any other.
      const u32 cell = (word & 0x80000000u) ? 0u - word : word;
      // Size words 0xFFFFFFA0 (-96) and 0x60 both give a cell of 96 bytes. The minimum moves pos
      // forward each round, and the upper limit stops a cell from reaching into the next bin.
      if (word == 0x80000000u || cell < kMinCell || cell > binEnd - pos) {
        warn("BCD file size index out of range...");
        return false;
      }
      // The sign is gone by now, so a free cell that still holds the three words is collected too.
      if (cell == kRecordBytes && isDeviceRecord(b + pos)) records->push_back(pos);
      pos += cell;
    }
    bin = binEnd;
  }
  return true;
}
}  // namespace

HivePatch patchHive(u8* bytes, u32 length, u32 oldSignature, u32 newSignature, u64 oldOffset,
                    u64 newOffset) {
  if (!bytes || length <= kHeaderBytes || !Mem::equal(bytes, "regf", 4)) return kHiveUnchanged;
  std::vector<u32> records;
  if (!walkHive(bytes, length, &records)) return kHiveDamaged;
  bool changed = false;
  // A rewritten record carries the new signature, so a later call that looks for a different,
  // non-zero old one passes over it. MBRHelperImpl::rewriteStore relies on this when it goes
  // through its offset pairs and then sweeps up the rest with offset 0.
  for (u32 at : records) {
    u8* r = bytes + at;
    if (oldSignature != 0 && le::get32(r + kSignatureAt) != oldSignature) continue;
    if (oldOffset != 0 && le::get64(r + kOffsetAt) != oldOffset) continue;
    le::put32(r + kSignatureAt, newSignature);
    // Type 5 no longer satisfies isDeviceRecord, so later calls do not find this record again. The
    // offset is cleared before newOffset is applied; the other way round, a given offset would be
    // lost.
    if (newSignature == 0) {
      le::put32(r + kTypeAt, kBootDevice);
      le::put32(r + kStyleAt, 0);
      le::put64(r + kOffsetAt, 0);
    }
    if (newOffset != 0) le::put64(r + kOffsetAt, newOffset);
    changed = true;
  }
  return changed ? kHiveChanged : kHiveUnchanged;
}

bool patchBcdHive(u8* bytes, u32 length, u32 oldSignature, u32 newSignature, u64 oldOffset,
                  u64 newOffset) {
  return patchHive(bytes, length, oldSignature, newSignature, oldOffset, newOffset) == kHiveChanged;
}

BcdRewrite rewriteBcdFile(const Ref<NTFSFileSys>& fs, u32 oldSignature, u32 newSignature,
                          u64 oldOffset, u64 newOffset) {
  if (!fs) return kBcdMissing;
  const u32 h = fs->open(S(kStorePath), NTFSFileSys::kModeFile, true);
  if (h == 0) return kBcdMissing;
  BcdRewrite result = kBcdRewritten;
  bool written = false;
  const u64 size = fs->getSize(h);
  std::vector<u8> image;
  if (size >= kMaxStoreBytes) {
    Logger::log(kLogError)->print("BCD file too large, leaving unchanged")->newline();
    result = kBcdFailed;
  } else {
    image.assign(static_cast<size_t>(size), 0);
    IoBuffer io;
    // The buffer is the image itself, so what patchHive edits in place is what the write below
    // sends.
    io.data = image.data();
    const u32 length = static_cast<u32>(size);
    // A store read only in part is left as it is: its records may lie in the part not read.
    if (length && fs->read(h, io, 0, length) != length) {
      Logger::log(kLogError)->print("BCD file could not be read whole, leaving unchanged")->newline();
      result = kBcdFailed;
    } else {
      // An unchanged result, which includes an empty file or one that is no hive, needs no branch:
      // the answer stays kBcdRewritten and nothing is written.
      HivePatch p = patchHive(image.data(), length, oldSignature, newSignature, oldOffset, newOffset);
      if (p == kHiveDamaged) {
        Logger::log(kLogError)->print("BCD file is damaged, leaving unchanged")->newline();
        result = kBcdFailed;
      } else if (p == kHiveChanged) {
        Logger::log(kLogInfo)->print("Writing changes")->newline();
        if (fs->write(h, io, 0, length) != length) {
          Logger::log(kLogError)->print("BCD file could not be written back")->newline();
          result = kBcdFailed;
        }
        written = true;
      }
    }
  }
  fs->close(h);
  if (written && result == kBcdRewritten && !fs->flush(NTFSFileSys::kVolumeHandle)) {
    Logger::log(kLogError)->print("BCD file changes did not reach the volume")->newline();
    result = kBcdFailed;
  }
  return result;
}
