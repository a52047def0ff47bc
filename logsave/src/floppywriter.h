// FloppyWriter: writes one file at a time raw into the root directory of a 1.44 MB FAT12 floppy,
// byte by byte, through whole-sector transfers of a block device.
//
// The layout is the standard one of a 1.44 MB floppy (512-byte sectors, one sector per
// cluster): boot sector 0, FAT copies at sectors 1-9 and 10-18, the root directory's 224
// entries at 19-32, cluster n at sector n + 31 for n from 2 to 2,848. floppyOpen checks that the
// boot sector describes exactly that layout and refuses every other disk, so that no other file
// system is ever written over.
//
// Clusters are taken as bytes arrive: an empty file owns no cluster, and a file that fills the
// disk exactly fits. Whenever the writer has to end a file early (a full disk, a sector that
// cannot be written), the entry's size and the chain hold exactly the sectors stored.
//
// Used by one thread; one file is open at a time.
#pragma once
#include <vector>

#include "svc/disk/blockdev.h"

enum FloppyError : u32 {
  kFloppyOk = 0,
  kFloppyWriteFailed = 1,   // a write to the floppy failed
  kFloppyReadFailed = 2,    // reading the root directory or the FAT failed
  kFloppyFileOpen = 3,      // a file is already open
  kFloppyNotWriting = 4,    // no file is open for writing
  kFloppyNoDevice = 5,      // the writer is not opened or has no device
  kFloppyNotFound = 6,      // the name is not in the root directory
  kFloppyNotFormatted = 7,  // the disk holds no 1.44 MB FAT12 layout
  kFloppyDiskFull = 8,      // no free cluster
  kFloppyRootFull = 9,      // no free root-directory entry
};

class FloppyWriter {
 public:
  static constexpr u32 kSectorBytes = 512;
  static constexpr u32 kFirstCluster = 2;
  static constexpr u32 kLastCluster = 2848;
  static constexpr u32 kFatSectors = 9;
  static constexpr u32 kRootSectors = 14;
  static constexpr u32 kRootEntries = 224;
  // A name is 11 bytes, the 8.3 directory form without its point (TARVK001LOG).
  static constexpr u32 kNameBytes = 11;

  FloppyWriter() = default;
  FloppyWriter(const FloppyWriter&) = delete;
  FloppyWriter& operator=(const FloppyWriter&) = delete;

  // Takes the buffers and the device of that name (through FloppyDrives::open), or the device
  // given. False, without device, when there is none (5) or it holds no 1.44 MB FAT12 layout
  // (7; also for a device whose sectors are not 512 bytes or that is too small).
  bool floppyOpen(const Ref<String>& serviceName);
  bool floppyOpen(const Ref<BlockDev>& device);
  // Looks the name up among the 224 entries and opens that file found-only (nothing is written
  // for it). False: 5, 3, 2, 6.
  bool floppyFindFile(const char* name);
  // Makes an entry for the name and opens it for writing. A name shorter than 11 bytes is padded
  // with blanks. False: 5, 3, 2, 9, 8 (no free cluster at all), 1.
  bool floppyCreateFile(const char* name);
  // Appends one byte. False with 4 when no file is open for writing; when the disk is full (8)
  // or a full sector cannot be written (1) the writer closes the file itself, holding the bytes
  // stored so far, and every later byte is refused with 4.
  bool floppyWriteByte(u8 byte);
  // Closes the open file, writing its last sector, its FAT chain and its entry when it was
  // created. False: 4, 1.
  bool floppyClose();
  // Lets go of the buffers; afterwards every operation answers 5. Safe to call again.
  void floppyFreeBuffers();
  // The code of the last failure (successful calls leave it).
  u32 floppyLastError() const { return lastError_; }

  // FAT12 entry n of the table in memory (0xFFF outside clusters 2 to 2,848), and setting it
  // (false outside; the other 4 bits of the word stay).
  u16 floppyGetFat12(u32 n) const;
  bool floppySetFat12(u32 n, u16 value);
  // The first free cluster, 0 when there is none.
  u16 floppyFindFreeCluster() const;
  // One sector of cluster n into or from the sector buffer; false for n outside 2 to 2,848 or a
  // transfer that did not move the sector.
  bool floppyReadCluster(u32 n);
  bool floppyWriteCluster(u32 n);

  // The bytes stored in the open (or last) file.
  u32 bytesStored() const { return byteCount_; }

 private:
  bool fail(u32 code) {
    lastError_ = code;
    return false;
  }
  bool usable() const { return initialised_ && device_ && !fat_.empty(); }
  bool readTables();
  bool writeTables();
  bool checkLayout();
  u8* entry() { return root_.data() + entryIndex_ * 32; }
  void setFirstCluster(u16 cluster);
  // Drops the current cluster, whose sector could not be stored, from the chain.
  void dropCurrentCluster();
  // Ends a file that cannot go on: closes it with what is stored and records why.
  bool endEarly(u32 code);

  Ref<BlockDev> device_;
  std::vector<u8> fat_, root_, sector_;
  bool initialised_ = false;
  bool open_ = false;
  bool foundOnly_ = true;
  u32 entryIndex_ = 0;
  u16 current_ = 0, previous_ = 0;
  u32 byteCount_ = 0;
  u32 position_ = 0;
  u32 lastError_ = kFloppyOk;
};
