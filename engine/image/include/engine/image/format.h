// The byte formats of Tarvik's images: the container header file ("IMGC" and its tagged records,
// with one stream descriptor per stream) and the block streams ("BLOCKS0.0.01" sync records and
// runs of blocks). These are stored files: what this code writes, later versions must read.
// Every number is little-endian and is read and written through le::get* / le::put* only.
//
// Decisions that readers and writers of every version hold to:
//
// 1. Unreadable blocks and the second pass. A block the encoder could not read is stored as
//    zeros, never as whatever the read window held. The re-read of unreadable ranges is appended
//    to the same stream file behind the first end record, as a block stream of its own (sync
//    records, runs, end record). A decoder therefore goes on after an end record when a valid
//    sync record follows; a later copy of a block replaces the earlier one. A stream of one
//    sequence (no second pass) decodes exactly as before; bytes after an end record that do not
//    start a sync record are ignored, as they always were.
// 2. Streams are matched by their start sector and stream type, never by their position in the
//    header: a stream that finishes late is moved to the end of the header's list
//    (ImageHeader::findStream).
// 3. Block size. The format does not record a block size; every image holds 512-byte blocks. The
//    encoder refuses a device of any other block size and the decoder a sink of any other, so an
//    image is never written or read with a block size it does not have.
// 4. Header files are replaced, never rewritten in place: a writer builds the whole header first
//    and writes it beside the old one (the header's name with kHeaderReplacementSuffix, which
//    readers ignore because it does not end in ".img"), then replaces the old file with it.
// 5. What a damaged file can make a reader allocate is capped: texts below kMaxTextLength,
//    at most kMaxStreams descriptors per header and kMaxFilters filter records per descriptor;
//    a decoder holds one block however long a run claims to be.
// 6. Stream file names in a descriptor are only the names the writer makes: one to eight
//    upper-case hexadecimal digits (a random 32-bit number without leading zeros), optionally
//    followed by a piece suffix "." and decimal digits, or "data", the one stream of a raw
//    image. Anything else (paths, "..", "/", "\") refuses the descriptor.
#pragma once
#include <cstddef>

#include "basekit/basekit.h"

namespace imgfmt {

// ---- Container header file ----------------------------------------------------------------

inline constexpr char kMagic[4] = {'I', 'M', 'G', 'C'};
inline constexpr u32 kVersion = 1;

// The file's first 8 bytes; records follow up to the end of the file (there is no end record).
struct FileHead {
  char magic[4];   // 0: "IMGC"
  u8 version[4];   // 4: u32 version, 1
};
static_assert(sizeof(FileHead) == 8);
static_assert(offsetof(FileHead, version) == 4);

// Every record of the header and of a stream descriptor: {u32 tag, u32 length, length bytes}.
struct RecordHead {
  u8 tag[4];     // 0
  u8 length[4];  // 4
};
static_assert(sizeof(RecordHead) == 8);
static_assert(offsetof(RecordHead, length) == 4);

// Header record tags. Tag 3 is not used.
enum HeaderTag : u32 {
  kTagName = 0,     // image name, below kMaxTextLength bytes
  kTagCreator = 1,  // creating program ("Tarvik")
  kTagComment = 2,  // free text
  kTagDate = 4,     // exactly 7 bytes, DateRecord
  kTagStream = 5,   // length 0; a stream descriptor follows directly, ending with kTagEnd
};

// Stream descriptor record tags. Tag 4102 is not used; unknown tags are skipped by length.
enum StreamTag : u32 {
  kTagStreamName = 4096,    // file name in the image folder, below kMaxTextLength bytes
  kTagStart = 4097,         // u64 first sector of the area on the source disk
  kTagLength = 4098,        // u64 bytes in the stream file
  kTagBlockCount = 4099,    // u64 blocks the stream carries
  kTagHighestBlock = 4100,  // u64 largest block number emitted
  kTagFilter = 4101,        // u32 filter tag, then the filter's parameters
  kTagStreamType = 4103,    // u32 stream type
  kTagEnd = 4104,           // length 0; ends the descriptor
  kTagFlag = 4105,          // length 0; present when the stream was not marked complete
};

// Date record data: the time of creation, from the real-time clock.
struct DateRecord {
  u8 day;      // 0: day of month
  u8 month;    // 1: 1 to 12
  u8 year[2];  // 2: u16 full year
  u8 hour;     // 4
  u8 minute;   // 5
  u8 second;   // 6
};
static_assert(sizeof(DateRecord) == 7);
static_assert(offsetof(DateRecord, year) == 2);
static_assert(offsetof(DateRecord, second) == 6);

// The filter tag of the "Zlib" filter: the four bytes 5A 6C 69 62.
inline constexpr u32 kFilterZlib = 0x62696C5Au;

inline constexpr u32 kMaxTextLength = 4096;  // texts are below this
inline constexpr u32 kMaxStreams = 4096;
inline constexpr u32 kMaxFilters = 16;
inline constexpr u32 kSkipPiece = 256;  // unknown records are skipped in pieces of this size

inline constexpr char kHeaderReplacementSuffix[] = ".new";

// True when name is a stream file name the image writer makes (decision 6).
bool isStreamFileName(const char* name, u32 len);

// ---- Block streams ------------------------------------------------------------------------

inline constexpr char kSyncText[12] = {'B', 'L', 'O', 'C', 'K', 'S', '0', '.', '0', '.', '0', '1'};
inline constexpr u32 kImageBlockSize = 512;      // decision 3
inline constexpr u64 kEndBlock = ~u64{0};        // the end record's block number
inline constexpr u32 kSyncInterval = 0x10000;    // a sync record every 65536 blocks of a range
inline constexpr u32 kRunCountSize = 4;          // u32 run count n, then n blocks

// Sync record: sets the current block number; where a run count is expected a sync record may
// come instead (the first four bytes "BLOC" tell them apart). A stream ends with the end record,
// a sync record whose block number is kEndBlock.
struct SyncRecord {
  char text[12];    // 0: "BLOCKS0.0.01"
  u8 block[8];      // 12: u64 block number
  u8 checksum[2];   // 20: u16, low 16 bits of syncChecksum over the record with this field 0
};
static_assert(sizeof(SyncRecord) == 22);
static_assert(offsetof(SyncRecord, block) == 12);
static_assert(offsetof(SyncRecord, checksum) == 20);
inline constexpr u32 kSyncSize = sizeof(SyncRecord);

// The sum of count little-endian 16-bit words as u32, plus that sum shifted right by 16 (one
// fold, 32-bit arithmetic), complemented.
u32 syncChecksum(const u8* words, u32 count);
// Fills a sync record for block.
void makeSync(u8* out22, u64 block);
// True when the 22 bytes are a valid sync record; its block number goes to *block.
bool parseSync(const u8* in22, u64* block);

}  // namespace imgfmt
