/*
 * Makes disk images, volumes and registry hives with command-line tools and reads them back for
 * the tests. A disk grows in steps: a partition table from a script, its sectors spread to the
 * wanted block size, then volumes formatted apart and copied in. A hive starts as a hand-made
 * minimal one into which hivexregedit merges the records. The helpers hand their results on as
 * files, so a writer must be done with a file before the next tool opens it. LateFaultDev sits
 * between a driver and its device, fails chosen transfers and counts written blocks.
 */
#include "fixup_fixture.h"

#include "ntfs/driver/ntfs_driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace fixup {

namespace {
std::string q(const std::string& s) { return fx::shq(s); }
std::string num(u64 v) { return std::to_string(v); }
std::string hex2(u8 v) {
  char b[4];
  std::snprintf(b, sizeof b, "%02x", v);
  return b;
}

// Copies the non-zero 512-byte sectors of a sparse table image made by sfdisk to the start of
// the blocks of the same number in a disk of larger blocks (the same disk for 512), noting them.
bool spreadTable(const std::string& table, const std::string& disk, u32 blockSize, std::vector<u64>* blocks) {
  int in = open(table.c_str(), O_RDONLY);
  int out = open(disk.c_str(), O_WRONLY);
  bool ok = in >= 0 && out >= 0;
  if (blocks) blocks->clear();
  off_t end = ok ? lseek(in, 0, SEEK_END) : 0;
  for (off_t at = 0; ok && at < end;) {
    // SEEK_DATA fails when no data follows, which is a normal end, so ok stays true. The end of
    // the file counts as a hole, so SEEK_HOLE finds an end for the last stretch too.
    off_t data = lseek(in, at, SEEK_DATA);
    if (data < 0) break;
    off_t hole = lseek(in, data, SEEK_HOLE);
    // Rounds down to a whole sector, as 700 / 512 * 512 = 512. A stretch of data can still contain
    // zero sectors; skipping them keeps the list to blocks with contents.
    for (off_t s = data / 512 * 512; ok && s < hole; s += 512) {
      u8 buf[512];
      ok = pread(in, buf, 512, s) == 512;
      static const u8 zero[512] = {};
      if (!ok || std::memcmp(buf, zero, 512) == 0) continue;
      if (blocks) blocks->push_back(static_cast<u64>(s / 512));
      // Sector 2048 of the table goes to byte 2048 * 4096 = 8388608 of a disk with 4096-byte
      // blocks. With 512, table and disk are the same file and the sector is in place already.
      if (blockSize != 512) ok = pwrite(out, buf, 512, static_cast<off_t>(s / 512) * blockSize) == 512;
    }
    at = hole;
  }
  if (in >= 0) close(in);
  if (out >= 0) close(out);
  return ok;
}

bool makeVolume(const PartSpec& p, u32 bs, const std::string& img) {
  // The highest u64 stands for "not given"; the volume then records the true start of its
  // partition.
  const u64 hidden = p.hidden == ~u64{0} ? p.start : p.hidden;
  if (run("/usr/bin/truncate -s " + num(p.size * bs) + " " + q(img)) != 0) return false;
  char serial[16];
  std::snprintf(serial, sizeof serial, "%08X", p.serial);
  // One block per cluster gives small volumes enough clusters for their type: FAT32 needs at least
  // 65525, hence the 68000 blocks in standardLayout.
  std::string fat = "/usr/sbin/mkfs.fat -S " + num(bs) + " -s 1 -h " + num(hidden) + " -i " + serial + " ";
  if (p.fs == "fat32") return run(fat + "-F 32 -n FIXFAT32 " + q(img)) == 0;
  if (p.fs == "fat16") return run(fat + "-F 16 -n FIXFAT16 " + q(img)) == 0;
  if (p.fs == "fat32") fat += "-b " + num(p.fatBackup) + " ";
  if (p.fs == "ntfs") {
    // volumeBlocks, if not 0, makes the file system smaller than the image, which keeps p.size
    // blocks.
    if (run("/usr/sbin/mkntfs -F -f -Q -q -s " + num(bs) + " -p " + num(hidden) + " -H 255 -S 63 -L FIXNTFS " +
            q(img) + (p.volumeBlocks ? " " + num(p.volumeBlocks) : "")) != 0)
      return false;
    for (const auto& [host, path] : p.files)
      if (!ntfsPut(img, bs, host, path)) return false;
    return true;
  }
  if (p.fs == "ext4") return run("/usr/sbin/mke2fs -q -F -t ext4 -O ^64bit -L FIXEXT " + q(img)) == 0;
  return false;
}
}  // namespace

bool ntfsPut(const std::string& volume, u32 bs, const std::string& hostFile, const std::string& path) {
  {
    Ref<FileBlockDev> dev = FileBlockDev::create(S(volume.c_str()), true, bs);
    Ref<Storage> st = dev ? StorageWrapper::create(Ref<BlockDev>(dev), true) : nullptr;
    Ref<NTFSFileSysImpl> fs = st ? NTFSFileSysImpl::create(st) : nullptr;
    if (!fs || !fs->mount()) return false;
    // In /Boot/BCD the search from position 1 finds the slash at 5, so dir is /Boot, and BCD
    // itself is left to ntfscp. Outer directories come first, so a parent exists when its child is
    // made; cut == 0 means that the parent is the root.
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
      std::string dir = path.substr(0, at);
      u32 h = fs->open(S(dir.c_str()), NTFSFileSys::kModeDirectory, false);
      if (h == 0) {
        size_t cut = dir.rfind('/');
        u32 parent = fs->open(S(cut == 0 ? "/" : dir.substr(0, cut).c_str()), NTFSFileSys::kModeDirectory, false);
        bool made = parent && fs->create(parent, S(dir.substr(cut + 1).c_str()), 1);
        if (parent) fs->close(parent);
        if (!made) return false;
      } else {
        fs->close(h);
      }
    }
    // Flush, release and sync must all come before ntfscp opens the same image, or it could work
    // on a volume without the new directories.
    if (!fs->flush(NTFSFileSys::kVolumeHandle)) return false;
    fs = nullptr;
    if (!dev->sync()) return false;
  }
  return run("/usr/sbin/ntfscp -f " + q(volume) + " " + q(hostFile) + " " + q(path)) == 0;
}

bool ntfsGet(const std::string& volume, const std::string& path, const std::string& hostFile) {
  // The braces matter because run appends 2>&1: without them the tool's messages would follow its
  // output into hostFile. With them the messages go to run's pipe.
  return run("{ /usr/bin/ntfscat -f " + q(volume) + " " + q(path) + " > " + q(hostFile) + "; }") == 0;
}

// Returns the exit status, or -1 if the shell could not be started or did not exit normally. cmd
// is parsed by the shell, so paths have to be quoted. out is filled even when the command fails,
// and it can hold zero bytes because the text is appended by length.
int run(const std::string& cmd, std::string* out) {
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int rc = pclose(p);
  if (out) *out = text;
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Starts and sizes count in blocks of bs. Each logical partition needs room in front for its own
// table, so 2048 blocks are left free there with 512 (100352 to 102400, 118784 to 120832) and 256
// with 4096.
Layout standardLayout(u32 bs) {
  Layout l;
  if (bs == 512) {
    l.blocks = 143360;
    l.parts = {{2048, 81920, 0x0C, "fat32", true},
               {83968, 16384, 0x07, "ntfs"},
               {100352, 40960, 0x05, "extended"},
               {102400, 16384, 0x06, "fat16"},
               {120832, 16384, 0x07, "ntfs"}};
  } else {
    l.blocks = 85504;
    l.parts = {{256, 68000, 0x0C, "fat32", true},
               {68352, 4096, 0x07, "ntfs"},
               {72448, 12800, 0x05, "extended"},
               {72704, 8192, 0x06, "fat16"},
               {81152, 4096, 0x07, "ntfs"}};
  }
  // Puts a value into the boot records that differs from the partition's start, 2111 instead of
  // 2048 for the first one, so that a correction is visible.
  for (PartSpec& p : l.parts) p.hidden = p.start + 63;
  return l;
}

bool buildDisk(const std::string& path, u32 bs, const Layout& l, std::vector<u64>* tableBlocks) {
  std::ostringstream script;
  char id[16];
  std::snprintf(id, sizeof id, "0x%08X", l.signature);
  script << "label: dos\nlabel-id: " << id << "\n";
  for (const PartSpec& p : l.parts) {
    script << "start=" << p.start << ", size=" << p.size << ", type=" << hex2(p.type);
    if (p.active) script << ", bootable";
    script << "\n";
  }
  fx::TempFile table("table");
  std::remove(path.c_str());
  // The table image has one 512-byte sector for each block of the disk, so its sector numbers
  // serve unchanged as block numbers. For larger blocks it goes to a scratch file first.
  if (!fx::makeTable(bs == 512 ? path : table.path, l.blocks, script.str())) return false;
  if (bs != 512) {
    std::remove(path.c_str());
    if (run("/usr/bin/truncate -s " + num(l.blocks * bs) + " " + q(path)) != 0) return false;
  }
  if (!spreadTable(bs == 512 ? path : table.path, path, bs, tableBlocks)) return false;
  fx::TempFile vol("volume");
  for (const PartSpec& p : l.parts) {
    if (p.fs.empty() || p.fs == "extended") continue;
    // truncate keeps the bytes of an existing file, so without the removal the previous volume
    // would show through in the next one.
    std::remove(vol.path.c_str());
    if (!makeVolume(p, bs, vol.path)) return false;
    // notrunc keeps the rest of the disk. sparse skips blocks of zeros, which works because the
    // disk was newly made and reads as zeros there.
    if (run("/usr/bin/dd if=" + q(vol.path) + " of=" + q(path) + " bs=" + num(bs) + " seek=" + num(p.start) +
            " conv=notrunc,sparse status=none") != 0)
      return false;
  }
  return true;
}

std::string readBlock(const std::string& path, u32 bs, u64 lba) {
  std::string b(bs, '\0');
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return "";
  ssize_t n = pread(fd, b.data(), bs, static_cast<off_t>(lba * bs));
  close(fd);
  // A block that cannot be read whole, for example past the end, gives an empty string, never a
  // shorter one.
  return n == static_cast<ssize_t>(bs) ? b : "";
}

bool extract(const std::string& path, u32 bs, u64 start, u64 count, const std::string& out) {
  std::remove(out.c_str());
  return run("/usr/bin/dd if=" + q(path) + " of=" + q(out) + " bs=" + num(bs) + " skip=" + num(start) +
             " count=" + num(count) + " conv=sparse status=none") == 0;
}

bool copyFile(const std::string& from, const std::string& to) {
  return run("/usr/bin/cp --sparse=always " + q(from) + " " + q(to)) == 0;
}

std::vector<u64> differingBytes(const std::string& a, const std::string& b) {
  std::string out;
  run("/usr/bin/cmp -l " + q(a) + " " + q(b), &out);
  std::vector<u64> v;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    unsigned long long at = 0;
    // cmp -l numbers bytes from 1, so 447 becomes offset 446. Lines that do not start with a
    // number, such as its message about a shorter file, are skipped.
    if (std::sscanf(line.c_str(), " %llu", &at) == 1 && at > 0) v.push_back(at - 1);
  }
  return v;
}

std::string tableView(const std::string& path, u32 bs, const std::vector<u64>& tableBlocks, fx::TempFile& scratch) {
  // Reverses spreadTable: the first 512 bytes of each listed block return to the sector of the
  // same number, so tools that expect 512-byte sectors can read the table. With 512 the disk
  // itself is returned, not a copy, and scratch stays unused.
  if (bs == 512) return path;
  std::remove(scratch.path.c_str());
  int in = open(path.c_str(), O_RDONLY);
  off_t end = in >= 0 ? lseek(in, 0, SEEK_END) : 0;
  if (in >= 0) close(in);
  run("/usr/bin/truncate -s " + num(static_cast<u64>(end) / bs * 512) + " " + q(scratch.path));
  int out = open(scratch.path.c_str(), O_WRONLY);
  for (u64 k : tableBlocks) {
    std::string b = readBlock(path, bs, k);
    if (b.size() >= 512 && out >= 0 && pwrite(out, b.data(), 512, static_cast<off_t>(k * 512)) != 512) break;
  }
  if (out >= 0) close(out);
  return scratch.path;
}

bool fsckFatClean(const std::string& part, std::string* out) {
  std::string text;
  int rc = run("/usr/sbin/fsck.fat -n " + q(part), &text);
  if (out) *out = text;
  // The text is searched as well, so that a reported difference fails the check even if the exit
  // status is 0.
  return rc == 0 && text.find("differences") == std::string::npos;
}

bool ntfsfixClean(const std::string& part, std::string* out) {
  std::string text;
  int rc = run("/usr/bin/ntfsfix -n " + q(part), &text);
  if (out) *out = text;
  return rc == 0 && text.find("processed successfully") != std::string::npos;
}

bool e2fsckClean(const std::string& part, std::string* out) {
  return run("/usr/sbin/e2fsck -fn " + q(part), out) == 0;
}

std::string blkid(const std::string& path) {
  std::string text;
  if (run("/usr/sbin/blkid -p -o export " + q(path), &text) != 0) return "";
  return text;
}

std::string minfo(const std::string& part) {
  std::string text;
  run("MTOOLS_SKIP_CHECK=1 /usr/bin/minfo -i " + q(part) + " ::", &text);
  return text;
}

std::string fileS(const std::string& part) {
  std::string text;
  run("/usr/bin/file -s " + q(part), &text);
  return text;
}

// Reads the number behind the first occurrence of key, past spaces, colons and equals signs:
// "start= 2048" with key "start" gives 2048. No sign is accepted, so -1 can only mean that the key
// or the number is absent.
long long numberAfter(const std::string& text, const std::string& key) {
  size_t at = text.find(key);
  if (at == std::string::npos) return -1;
  at += key.size();
  while (at < text.size() && (text[at] == ' ' || text[at] == ':' || text[at] == '=')) ++at;
  if (at >= text.size() || text[at] < '0' || text[at] > '9') return -1;
  return std::stoll(text.substr(at));
}

Ref<LateFaultDev> LateFaultDev::create(const Ref<BlockDev>& inner, u64 failRead, u32 allowed, u64 failWrite) {
  Ref<LateFaultDev> d = makeRef<LateFaultDev>();
  d->inner_ = inner;
  d->failRead_ = failRead;
  d->allowed_ = allowed;
  d->failWrite_ = failWrite;
  return d;
}

u32 LateFaultDev::read(u64 lba, u32 count, void* buf) {
  // Subtracting instead of adding lba + count avoids an overflow. seen_ advances only for reads
  // that cover the block, so allowed_ = 2 lets two of them pass. With failRead_ = 100, a failing
  // read of 8 blocks at 96 returns 4, and one that starts at 100 returns 0.
  if (lba <= failRead_ && failRead_ - lba < count && seen_++ >= allowed_) {
    // Stops before the failing block, as a device does.
    return failRead_ > lba ? inner_->read(lba, static_cast<u32>(failRead_ - lba), buf) : 0;
  }
  return inner_->read(lba, count, buf);
}

u32 LateFaultDev::write(u64 lba, u32 count, const void* buf) {
  // Unlike a read, a write that covers the failing block transfers nothing. It is not counted
  // either: written_ holds the blocks that the inner device took.
  if (lba <= failWrite_ && failWrite_ - lba < count) return 0;
  u32 n = inner_->write(lba, count, buf);
  written_ += n;
  return n;
}

// ---- registry hives ----

bool haveHivexTools() {
  return access("/usr/bin/hivexregedit", X_OK) == 0 && access("/usr/bin/hivexget", X_OK) == 0 &&
         access("/usr/bin/hivexsh", X_OK) == 0;
}

std::vector<u8> minimalHive() {
  // A header block and a single bin of 4096 bytes each. Offsets inside a hive count from the first
  // bin, so the cell at 0x20 lies at byte 4128 of the file.
  std::vector<u8> h(8192, 0);
  u8* base = h.data();
  u8* bin = base + 4096;
  Mem::copy(bin, "hbin", 4);
  le::put32(bin + 8, 4096);
  // The security cell (hivex gives every new key its parent's) and the root key.
  const u32 skAt = 0x20;
  u8* sk = bin + skAt;
  const u8 descriptor[28] = {1, 0, 0x04, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x14, 0, 0, 0,
                             2, 0, 8, 0, 0, 0, 0, 0};
  // Cells are rounded up to 8 bytes: 4 + 20 + 28 = 52 becomes 56. The root key thus starts at 32 +
  // 56 = 88 and takes 88 more, which leaves a free cell of 4096 - 176 = 3920 bytes up to the bin's
  // end.
  const u32 skBytes = (4 + 20 + sizeof descriptor + 7) & ~7u;
  le::put32(sk, static_cast<u32>(-static_cast<i32>(skBytes)));
  Mem::copy(sk + 4, "sk", 2);
  // The security cells form a ring; the only one points to itself in both directions.
  le::put32(sk + 8, skAt);
  le::put32(sk + 12, skAt);
  le::put32(sk + 16, 1);
  le::put32(sk + 20, sizeof descriptor);
  Mem::copy(sk + 24, descriptor, sizeof descriptor);
  const u32 nkAt = skAt + skBytes;
  u8* nk = bin + nkAt;
  const u32 nkBytes = (0x50 + 4 + 7) & ~7u;
  le::put32(nk, static_cast<u32>(-static_cast<i32>(nkBytes)));
  Mem::copy(nk + 4, "nk", 2);
  le::put16(nk + 6, 0x2C);  // root key, not deletable, compressed name
  le::put32(nk + 0x20, 0xFFFFFFFFu);
  le::put32(nk + 0x24, 0xFFFFFFFFu);
  le::put32(nk + 0x2C, 0xFFFFFFFFu);
  le::put32(nk + 0x30, skAt);
  le::put32(nk + 0x34, 0xFFFFFFFFu);
  le::put16(nk + 0x4C, 4);
  Mem::copy(nk + 0x50, "ROOT", 4);
  const u32 freeAt = nkAt + nkBytes;
  le::put32(bin + freeAt, 4096 - freeAt);
  // The header block: versions 1.3, the root key's offset, the bins' length, the checksum.
  Mem::copy(base, "regf", 4);
  le::put32(base + 4, 1);
  le::put32(base + 8, 1);
  le::put32(base + 0x14, 1);
  le::put32(base + 0x18, 3);
  le::put32(base + 0x20, 1);
  le::put32(base + 0x24, nkAt);
  le::put32(base + 0x28, 4096);
  le::put32(base + 0x2C, 1);
  // The checksum is the XOR of the 127 words before it, so it has to be computed after the last
  // header field is set.
  u32 sum = 0;
  for (u32 i = 0; i < 508; i += 4) sum ^= le::get32(base + i);
  le::put32(base + 508, sum);
  return h;
}

namespace {
std::string hexList(const std::vector<u8>& bytes) {
  std::string s;
  for (size_t i = 0; i < bytes.size(); ++i) s.append(i ? "," : "").append(hex2(bytes[i]));
  return s;
}

std::vector<u8> recordData(u32 signature, u64 offset) {
  std::vector<u8> d(88, 0);
  le::put32(&d[0x10], 6);
  le::put32(&d[0x18], 0x48);
  le::put64(&d[0x20], offset);
  le::put32(&d[0x34], 1);
  le::put32(&d[0x38], signature);
  return d;
}
}  // namespace

bool buildHive(const std::string& path, const std::vector<DeviceRecord>& records, u32 bigValueBytes) {
  if (!writeFile(path, minimalHive())) return false;
  std::ostringstream reg;
  reg << "Windows Registry Editor Version 5.00\n\n";
  std::vector<std::string> made;
  // Writes a section for each level of the key, outermost first. After the last backslash find
  // returns npos, so substr yields the whole key and the loop ends. made prevents a second section
  // for parents that several records share.
  auto keyWithParents = [&](const std::string& key) {
    for (size_t at = key.find('\\', 1);; at = key.find('\\', at + 1)) {
      std::string k = key.substr(0, at);
      bool seen = false;
      for (const std::string& m : made) seen = seen || m == k;
      if (!seen) {
        reg << "[" << k << "]\n\n";
        made.push_back(k);
      }
      if (at == std::string::npos) break;
    }
  };
  if (bigValueBytes) {
    keyWithParents("\\Description");
    reg << "[\\Description]\n\"Big\"=hex:" << hexList(std::vector<u8>(bigValueBytes, 0xAB)) << "\n\n";
  }
  for (const DeviceRecord& r : records) {
    keyWithParents(r.key);
    reg << "[" << r.key << "]\n\"Element\"=hex:" << hexList(recordData(r.signature, r.offset)) << "\n\n";
  }
  std::string regPath = path + ".reg";
  {
    std::ofstream f(regPath);
    f << reg.str();
  }
  int rc = run("/usr/bin/hivexregedit --merge " + q(path) + " " + q(regPath));
  std::remove(regPath.c_str());
  return rc == 0;
}

bool readRecord(const std::string& hive, const std::string& key, u32* signature, u64* offset) {
  std::string out;
  if (run("/usr/bin/hivexget " + q(hive) + " " + q(key) + " Element", &out) != 0 || out.size() < 0x40) return false;
  const u8* d = reinterpret_cast<const u8*>(out.data());
  *signature = le::get32(d + 0x38);
  *offset = le::get64(d + 0x20);
  return true;
}

::testing::AssertionResult recordIs(const std::string& hive, const std::string& key, u32 signature, u64 offset) {
  u32 s = 0;
  u64 o = 0;
  if (!readRecord(hive, key, &s, &o)) return ::testing::AssertionFailure() << "hivexget cannot read " << key;
  // std::hex holds for the rest of the message, so offsets appear in hex too: 63 * 512 = 32256 is
  // shown as 7e00.
  if (s != signature || o != offset)
    return ::testing::AssertionFailure() << key << ": signature " << std::hex << s << ", offset " << o << "; expected "
                                         << signature << ", " << offset;
  return ::testing::AssertionSuccess();
}

std::string exportHive(const std::string& hive) {
  std::string out;
  run("/usr/bin/hivexregedit --export " + q(hive) + " '\\'", &out);
  return out;
}

bool hivexshOpens(const std::string& hive) {
  std::string out;
  // hivexsh takes its commands from standard input, and as the last command of the pipe it
  // supplies the exit status.
  return run("echo ls | /usr/bin/hivexsh " + q(hive), &out) == 0;
}

std::vector<u8> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool writeFile(const std::string& path, const std::vector<u8>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

}  // namespace fixup
