// Split image files as block devices, on FAT, NTFS, a host folder and a counting file API.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <vector>

#include "engine/store/ChunkFileBlockDev.h"
#include "store_test_util.h"

using namespace storetest;

namespace {

// Keeps the codes it is handed in order and replies from the front of answers; once that list is
// empty it replies false, so a test lists just the replies before giving up.
class Recorder : public Object, public virtual DeviceErrorHandler {
 public:
  bool handleError(i32 code) override {
    codes.push_back(static_cast<u32>(code));
    if (answers.empty()) return false;
    bool a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  std::vector<u32> codes;
  std::vector<bool> answers;
};

// Each block is made from its own number, so a block stored or read at the wrong place shows up in
// a comparison.
Bytes blocks(u64 first, u32 count) {
  Bytes out;
  for (u32 i = 0; i < count; ++i) {
    Bytes b = patternBlock(first + i);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// A small FAT16 volume with the folder "Tarvik Images/raw".
struct FatVolume {
  fattest::Image img{"chunk"};
  Ref<FaultBlockDev> dev;
  Ref<FATFileSystem> fs;
  explicit FatVolume(u32 mib = 8) {
    EXPECT_TRUE(img.create(static_cast<u64>(mib) << 20));
    EXPECT_TRUE(img.mkfs({"-n", "RAW"}));
    mount();
    EXPECT_TRUE(fs->openDir(S("Tarvik Images"), 11) && fs->openDir(S("Tarvik Images/raw"), 11));
  }
  void mount(bool writable = true) {
    // The old file system must let go of its device before the same image is opened again.
    fs = nullptr;
    dev = fileDevice(img.path, writable);
    fs = FATFileSystem::mount(Ref<BlockDev>(dev), !writable);
  }
  // Needed before an outside tool or a second mount uses the image. A chunk device made on fs
  // holds on to it too, so tests drop that one first.
  void release() {
    fs = nullptr;
    dev = nullptr;
  }
};

TEST(ChunkFileBlockDevFat, AWriteBehindThePieceEndFillsTheGapWithZeros) {
  FatVolume v;
  Ref<ChunkFileBlockDevFat> d =
      ChunkFileBlockDevFat::create(v.fs, S("Tarvik Images/raw/data"), 0x7FFFFFFF, true);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->blockCount(), 0xFFFFFFFFu);
  EXPECT_EQ(d->blockSize(), 512u);
  // 0x7FFFFFFF bytes are one short of 4194304 blocks of 512, and a piece holds whole blocks only,
  // so the count rounds down.
  EXPECT_EQ(d->blocksPerPiece(), 4194303u);
  EXPECT_EQ(text(d->name()), "Tarvik Images/raw/data");
  EXPECT_EQ(d->serviceFlag(), 1u);
  Bytes b = blocks(10, 1);
  EXPECT_EQ(d->write(10, 1, b.data()), 1u);
  d = nullptr;
  v.release();
  std::string got;
  ASSERT_TRUE(v.img.mcopyOut("/Tarvik Images/raw/data", &got));
  // Blocks 0 to 9 make 5120 bytes of zeros, and block 10 adds 512.
  ASSERT_EQ(got.size(), 5632u);
  EXPECT_EQ(got.substr(0, 5120), std::string(5120, '\0'));
  EXPECT_EQ(got.substr(5120), std::string(b.begin(), b.end()));
  std::string why;
  EXPECT_TRUE(v.img.fsckClean(&why)) << why;
}

TEST(ChunkFileBlockDevFat, ReadsStopAtAMissingPieceAndCreateNothing) {
  FatVolume v;
  {
    Ref<ChunkFileBlockDevFat> d =
        ChunkFileBlockDevFat::create(v.fs, S("Tarvik Images/raw/data"), 4096, true);
    Bytes b = blocks(0, 16);
    ASSERT_EQ(d->write(0, 16, b.data()), 16u);  // pieces data and data.1
    Bytes c = blocks(24, 8);
    ASSERT_EQ(d->write(24, 8, c.data()), 8u);   // data.3; data.2 never written
  }
  v.release();
  v.mount(false);
  Ref<ChunkFileBlockDevFat> d =
      ChunkFileBlockDevFat::create(v.fs, S("Tarvik Images/raw/data"), 4096, false);
  Bytes got(32 * 512);
  EXPECT_EQ(d->read(0, 32, got.data()), 16u);  // what was really read, not 32
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 16 * 512), blocks(0, 16));
  EXPECT_EQ(d->read(16, 4, got.data()), 0u);
  EXPECT_EQ(d->read(24, 8, got.data()), 8u);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 8 * 512), blocks(24, 8));
  EXPECT_EQ(d->write(0, 1, got.data()), 0u);  // not writable
  d = nullptr;
  // The file system goes before the count is taken, so a write made while unmounting would show;
  // v.dev stays because it holds the counter.
  v.fs = nullptr;
  EXPECT_EQ(v.dev->sectorsWritten(), 0u);
}

TEST(ChunkFileBlockDevFat, APieceThatCannotBeMadeIsReportedOnce) {
  FatVolume v;
  Ref<ChunkFileBlockDevFat> d =
      ChunkFileBlockDevFat::create(v.fs, S("Tarvik Images/none/data"), 4096, true);
  Ref<Recorder> r(new Recorder());
  d->setErrorHandler(Ref<DeviceErrorHandler>(r));
  Bytes b = blocks(0, 4);
  EXPECT_EQ(d->write(0, 4, b.data()), 0u);
  // One code for the whole request, not one for each of the four blocks.
  EXPECT_EQ(r->codes, (std::vector<u32>{0x80001004u}));
}

TEST(ChunkFileBlockDevFat, AShortWriteAsksTheHandler) {
  FatVolume v(2);  // fills up quickly
  Ref<ChunkFileBlockDevFat> d =
      ChunkFileBlockDevFat::create(v.fs, S("Tarvik Images/raw/data"), 0x7FFFFFFF, true);
  Ref<Recorder> r(new Recorder());
  r->answers = {true};  // retry once, then give up
  d->setErrorHandler(Ref<DeviceErrorHandler>(r));
  Bytes b = blocks(0, 8192);  // 4 MiB on a 2 MiB volume
  u32 n = d->write(0, 8192, b.data());
  EXPECT_LT(n, 8192u);
  // The first 0x1000 uses up the only true. Code 0 and the second 0x1000 both get false, and the
  // write ends at the latter.
  EXPECT_EQ(r->codes, (std::vector<u32>{0x1000u, 0u, 0x1000u}));
  // Without a handler a short write gives up at once.
  Ref<ChunkFileBlockDevFat> quiet =
      ChunkFileBlockDevFat::create(v.fs, S("Tarvik Images/raw/other"), 0x7FFFFFFF, true);
  EXPECT_LT(quiet->write(0, 8192, b.data()), 8192u);
  // A handler that is gone answers nothing.
  r = nullptr;
  EXPECT_TRUE(d->reportError(0x1000));
}

TEST(ChunkFileBlockDev, TheSizeBoundsEveryTransfer) {
  FatVolume v;
  Ref<ChunkFileBlockDevFat> d =
      ChunkFileBlockDevFat::create(v.fs, S("Tarvik Images/raw/data"), 4096, true);
  d->setBlockCount(10);
  EXPECT_EQ(d->blockCount(), 10u);
  Bytes b = blocks(0, 12);
  // With 10 blocks the last is number 9, so 8 and 9 are written and 10 and 11 are cut off.
  EXPECT_EQ(d->write(8, 4, b.data()), 2u);
  EXPECT_EQ(d->write(10, 1, b.data()), 0u);
  EXPECT_EQ(d->read(9, 3, b.data()), 1u);
}

// A file API in memory that counts its calls.
class MemChunkDev : public ChunkFileBlockDev {
 public:
  static Ref<MemChunkDev> create(u64 pieceBytes) {
    Ref<MemChunkDev> d(new MemChunkDev());
    return d->init(S("/img/data"), pieceBytes, true, kNoLimit) ? d : nullptr;
  }
  // The piece is closed here because the base destructor could no longer reach this class's
  // fileClose, and names_ would be gone by then.
  ~MemChunkDev() override { closePiece(); }
  std::map<std::string, std::string> files;
  std::map<std::string, bool> folders{{"/", true}};
  u32 reads = 0, writes = 0;

 protected:
  // Kind 1 looks among the folders, any other kind among the files. A missing path gives 0, which
  // is no valid handle since next_ starts at 1.
  u32 fileOpen(const Ref<String>& path, u32 kind, bool) override {
    std::string p = storetest::text(path);
    if (kind == 1 ? !folders.count(p) : !files.count(p)) return 0;
    names_[next_] = p;
    return next_++;
  }
  void fileClose(u32 h) override { names_.erase(h); }
  u64 fileRead(u32 h, u64 pos, u32 count, void* buf) override {
    ++reads;
    std::string& f = files[names_[h]];
    if (pos >= f.size()) return 0;
    // A read across the end is clipped to what the file holds, which is how a short piece shows
    // itself.
    u64 n = f.size() - pos < count ? f.size() - pos : count;
    Mem::copy(buf, f.data() + pos, static_cast<u32>(n));
    return n;
  }
  u64 fileWrite(u32 h, u64 pos, u32 count, const void* buf) override {
    ++writes;
    std::string& f = files[names_[h]];
    // resize fills the new bytes with zeros, so a write behind the end leaves a zeroed gap.
    if (f.size() < pos + count) f.resize(pos + count);
    Mem::copy(f.data() + pos, buf, count);
    return count;
  }
  u64 fileSize(u32 h) override { return files[names_[h]].size(); }
  bool fileSetSize(u32 h, u64 size) override {
    files[names_[h]].resize(size);
    return true;
  }
  bool fileCreate(u32 folder, const Ref<String>& name, u32 kind) override {
    std::string p = names_[folder];
    // The root already is "/", so it is taken as empty here; otherwise "img" would become "//img"
    // and later lookups would miss it.
    p = (p == "/" ? "" : p) + "/" + storetest::text(name);
    if (kind == 1) folders[p] = true;
    else files[p];
    return true;
  }
  bool fileFlush(u32) override { return true; }
  char separator() const override { return '/'; }
  Ref<String> rootFolder() const override { return S("/"); }

 private:
  MemChunkDev() = default;
  std::map<u32, std::string> names_;
  u32 next_ = 1;
};

TEST(ChunkFileBlockDev, ContiguousBlocksOfAPieceMoveInOneCall) {
  Ref<MemChunkDev> d = MemChunkDev::create(100 * 512);
  Bytes b = blocks(0, 250);
  EXPECT_EQ(d->write(0, 250, b.data()), 250u);
  EXPECT_EQ(d->writes, 3u);  // pieces of 100, 100 and 50 blocks
  EXPECT_TRUE(d->folders.count("/img"));  // the path was made
  EXPECT_EQ(d->files["/img/data"].size(), 51200u);
  EXPECT_EQ(d->files["/img/data.2"].size(), 25600u);
  Bytes got(250 * 512);
  EXPECT_EQ(d->read(0, 250, got.data()), 250u);
  EXPECT_EQ(d->reads, 3u);
  EXPECT_EQ(got, b);
  // A gap before a block is zeros.
  EXPECT_EQ(d->write(305, 1, b.data()), 1u);
  EXPECT_EQ(d->files["/img/data.3"].size(), 6u * 512);
  // A short piece ends the read with what it held.
  d->files["/img/data.1"].resize(30 * 512 + 100);
  // Blocks 90 to 99 come from the first piece and 30 whole blocks from data.1; its last 100 bytes
  // are no full block and don't count.
  EXPECT_EQ(d->read(90, 50, got.data()), 40u);
}

TEST(ChunkFileBlockDevW32, TheFullPieceSizeSplitsAtBlock4194303) {
  HostDrive host;
  Ref<ChunkFileBlockDevW32> d = ChunkFileBlockDevW32::create(
      host.fs, S("E:\\Tarvik Images\\raw.img\\data"), 0x7FFFFFFF, true, LoopbackBlockDev::kNoLimit);
  ASSERT_TRUE(d);
  // The two blocks lie on either side of the piece border, so one request has to touch both files.
  Bytes b = blocks(4194302, 2);
  EXPECT_EQ(d->write(4194302, 2, b.data()), 2u);
  d = nullptr;
  std::string folder = host.folder + "/Tarvik Images/raw.img/";
  struct stat st;
  ASSERT_EQ(::stat((folder + "data").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 2147483136);  // block 4194302 is the last of piece 0
  EXPECT_LT(st.st_blocks * 512, 1 << 20);  // sparse
  EXPECT_EQ(slurp(folder + "data.1"), std::string(b.begin() + 512, b.end()));
  Ref<ChunkFileBlockDevW32> r = ChunkFileBlockDevW32::create(
      host.fs, S("E:\\Tarvik Images\\raw.img\\data"), 0x7FFFFFFF, false, LoopbackBlockDev::kNoLimit);
  Bytes got(1024);
  EXPECT_EQ(r->read(4194302, 2, got.data()), 2u);
  EXPECT_EQ(got, b);
  // This would be the second block of data.1, which holds only one.
  EXPECT_EQ(r->read(4194304, 1, got.data()), 0u);
  EXPECT_EQ(r->write(0, 1, got.data()), 0u);
}

TEST(ChunkFileBlockDevNtfs, WritesThroughTheDriverAndReadsBack) {
  ntfstest::Image img("chunk", 16);
  ASSERT_TRUE(img.ok);
  Bytes b = blocks(0, 40);
  {
    // Driver and device end with this scope, so the image is at rest when it is checked below.
    Ref<FaultBlockDev> dev = fileDevice(img.path, true);
    Ref<LoopbackBlockDev> d =
        openImageStorage(Ref<BlockDev>(dev), S("Tarvik Images/raw.img/data"), 8192, 0, true);
    ASSERT_TRUE(d.cast<ChunkFileBlockDevNtfs>());
    EXPECT_EQ(text(d->name()), "/Tarvik Images/raw.img/data");
    EXPECT_EQ(d->write(0, 40, b.data()), 40u);
  }
  std::string why;
  EXPECT_TRUE(img.clean(&why)) << why;
  std::string joined;
  // Joined in piece order, the files must give the blocks back without gap or overlap.
  for (const char* n : {"data", "data.1", "data.2"})
    joined += img.cat(std::string("/Tarvik Images/raw.img/") + n);
  EXPECT_EQ(joined, std::string(b.begin(), b.end()));  // 16, 16 and 8 blocks
  Ref<FaultBlockDev> dev = fileDevice(img.path, false);
  Ref<LoopbackBlockDev> d =
      openImageStorage(Ref<BlockDev>(dev), S("/Tarvik Images/raw.img/data"), 8192, 0, false);
  ASSERT_TRUE(d);
  d->setBlockCount(40);
  Bytes got(50 * 512);
  // The set size of 40 cuts the request, though the buffer has room for 50.
  EXPECT_EQ(d->read(0, 50, got.data()), 40u);
  got.resize(40 * 512);
  EXPECT_EQ(got, b);
  // Closing comes before the count, so a write made on the way out would be seen.
  d = nullptr;
  EXPECT_EQ(dev->sectorsWritten(), 0u);
}

TEST(OpenImageStorage, PicksTheFileSystemAndRefusesAnOffset) {
  FatVolume v;
  // The volume's own mount is given up first, as openImageStorage mounts the image itself.
  v.release();
  Ref<FaultBlockDev> dev = fileDevice(v.img.path, true);
  EXPECT_TRUE(openImageStorage(Ref<BlockDev>(dev), S("Tarvik Images/raw/data"), 0x7FFFFFFF, 0, true)
                  .cast<ChunkFileBlockDevFat>());
  EXPECT_FALSE(openImageStorage(Ref<BlockDev>(dev), S("Tarvik Images/raw/data"), 0x7FFFFFFF, 1, true));
  // Nothing was ever written to this memory device, so there is no file system to pick and the
  // result is null.
  EXPECT_FALSE(openImageStorage(Ref<BlockDev>(MemBlockDev::create(512, 100)), S("x"), 0x7FFFFFFF, 0, true));
}

}  // namespace
