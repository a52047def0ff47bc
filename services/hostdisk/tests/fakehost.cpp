/*
 * Backs the host drive table with in-memory drives that a test fills in and can alter between
 * calls. A test calls install(), which empties the one shared Host and registers the functions
 * here, and then puts drives into numbers or paths. An open turns such an entry into a handle, and
 * later calls find the drive through that handle, so a changed field takes effect at the next
 * call. State is guarded by the host's one lock, and the calls that matter to tests are recorded
 * in order.
 */
#include "fakehost.h"

#include <cstring>

namespace fake {
namespace {
Host* gHost = new Host();  // lives for the process: service threads may still be in a call

// Call with the lock held. A closed or unknown handle gives null, and so does 0, because handles
// start at 1.
Drive* drive(u32 h) {
  auto it = gHost->open.find(h);
  return it == gHost->open.end() ? nullptr : it->second;
}

void record(const char* what, u32 h, u64 first = 0, u32 count = 0) {
  gHost->calls.push_back(Call{what, first, count, h});
}

// The stored pointer stays valid while other drives are added, since map nodes do not move.
// Assigning a new Drive to an existing number changes what its open handles see.
u32 opened(Drive* d) {
  u32 h = ++gHost->next;
  gHost->open[h] = d;
  return h;
}

u32 openNumber(u32 n) {
  std::lock_guard<std::mutex> g(gHost->lock);
  // Recorded before the lookup, so failed opens count too; the drive number goes into the count
  // field.
  record("open", 0, n);
  auto it = gHost->numbers.find(n);
  return it == gHost->numbers.end() ? 0 : opened(&it->second);
}

u32 openName(const char* path) {
  std::lock_guard<std::mutex> g(gHost->lock);
  record("openByName", 0);
  auto it = gHost->paths.find(path);
  return it == gHost->paths.end() ? 0 : opened(&it->second);
}

void closeDrive(u32 h) {
  std::lock_guard<std::mutex> g(gHost->lock);
  record("close", h);
  gHost->open.erase(h);
}

// One of in and out is null, which selects the direction. The call is recorded before any check,
// so refused transfers are visible to tests as well.
u32 transfer(const char* what, u32 h, u64 first, u32 count, u8* in, const u8* out) {
  std::lock_guard<std::mutex> g(gHost->lock);
  record(what, h, first, count);
  Drive* d = drive(h);
  if (!d || d->failTransfers || first >= d->blocks) return 0;
  if (d->data.empty()) {
    d->data.resize(d->blocks * d->blockSize);
    // The shift term makes neighbouring blocks differ: byte 512 is 6656 + 1, which is 1 as a byte,
    // while byte 0 is 0. With i * 13 alone the pattern would repeat every 256 bytes and misplaced
    // blocks could go unnoticed.
    for (u64 i = 0; i < d->data.size(); ++i) d->data[i] = static_cast<u8>(i * 13 + (i >> 9));
  }
  u64 n = std::min<u64>(count, d->blocks - first);
  if (d->most && n > d->most) n = d->most;
  if (in) std::memcpy(in, d->data.data() + first * d->blockSize, n * d->blockSize);
  if (out) std::memcpy(d->data.data() + first * d->blockSize, out, n * d->blockSize);
  // With answerTooMuch a request for 10 blocks answers 11, though no more than n blocks are
  // copied.
  return static_cast<u32>(d->answerTooMuch ? count + 1 : n);
}

u32 readLong(u32 h, u64 first, u32 count, void* buf) {
  return transfer("read", h, first, count, static_cast<u8*>(buf), nullptr);
}
u32 writeLong(u32 h, u64 first, u32 count, const void* buf) {
  return transfer("write", h, first, count, nullptr, static_cast<const u8*>(buf));
}

u32 blockSize(u32 h) {
  std::lock_guard<std::mutex> g(gHost->lock);
  Drive* d = drive(h);
  return d ? d->blockSize : 0;
}

u64 blockCount(u32 h) {
  std::lock_guard<std::mutex> g(gHost->lock);
  Drive* d = drive(h);
  return d ? d->blocks : 0;
}

void getInfo(u32 h, u32 index, char* buf, u32 size) {
  std::lock_guard<std::mutex> g(gHost->lock);
  Drive* d = drive(h);
  std::string t = d && index < 13 ? d->texts[index] : "";
  // Cuts the text to leave room for the final zero; size must be at least 1.
  u32 n = static_cast<u32>(std::min<size_t>(t.size(), size - 1));
  std::memcpy(buf, t.data(), n);
  buf[n] = 0;
}

u32 setLock(u32 h, u32 lock) {
  std::lock_guard<std::mutex> g(gHost->lock);
  record(lock ? "lock" : "unlock", h);
  Drive* d = drive(h);
  return d && lock ? d->lockAnswer : 0;
}

void update(u32 h) {
  std::lock_guard<std::mutex> g(gHost->lock);
  record("update", h);
}

void dismount(u32 h) {
  std::lock_guard<std::mutex> g(gHost->lock);
  record("dismount", h);
}

u32 driveType(u32 h) {
  std::lock_guard<std::mutex> g(gHost->lock);
  Drive* d = drive(h);
  return d ? d->type : 0;
}

void freeSpace(u32 h, u64* f, u64* t) {
  std::lock_guard<std::mutex> g(gHost->lock);
  if (Drive* d = drive(h)) {
    *f = d->freeBytes;
    *t = d->totalBytes;
  }
}

// The offset is taken off again in deviceIoControl: handle 3 becomes 0x10003 and back.
void* windowsHandle(u32 h) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x10000 + h)); }

BOOL deviceIoControl(HANDLE wh, DWORD code, void*, DWORD, void* out, DWORD outSize, DWORD* got, void*) {
  std::lock_guard<std::mutex> g(gHost->lock);
  record("ioctl", 0, code);
  Drive* d = drive(static_cast<u32>(reinterpret_cast<std::uintptr_t>(wh) - 0x10000));
  if (!d || d->extentsFail || code != IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS) return 0;
  u8* o = static_cast<u8*>(out);
  std::memset(o, 0, outSize);
  le::put32(o, static_cast<u32>(d->extents.size()));
  // Writes the extents that fit, 8 bytes of header and 24 for each: 80 bytes hold three. The count
  // and *got still tell of all of them, so a caller can see that the list was cut.
  for (size_t i = 0; i < d->extents.size() && 8 + 24 * (i + 1) <= outSize; ++i) {
    le::put32(o + 8 + 24 * i, std::get<0>(d->extents[i]));
    le::put64(o + 16 + 24 * i, static_cast<u64>(std::get<1>(d->extents[i])));
    le::put64(o + 24 + 24 * i, static_cast<u64>(std::get<2>(d->extents[i])));
  }
  *got = static_cast<DWORD>(8 + 24 * d->extents.size());
  return 1;
}

DWORD lastError() {
  std::lock_guard<std::mutex> g(gHost->lock);
  ++gHost->lastErrorAsked;
  return 1;
}
}  // namespace

std::vector<Call> Host::of(const std::string& what) {
  std::lock_guard<std::mutex> g(lock);
  std::vector<Call> out;
  for (const Call& c : calls)
    if (c.what == what) out.push_back(c);
  return out;
}

void Host::clearCalls() {
  std::lock_guard<std::mutex> g(lock);
  calls.clear();
}

Host& host() { return *gHost; }

Host& install() {
  {
    // The open handles point into numbers and paths, so all are emptied under one lock. The handle
    // counter goes on, which keeps an old handle from matching a new drive.
    std::lock_guard<std::mutex> g(gHost->lock);
    gHost->numbers.clear();
    gHost->paths.clear();
    gHost->calls.clear();
    gHost->open.clear();
    gHost->lastErrorAsked = 0;
  }
  HostDriveApi a;
  a.driveOpen = openNumber;
  a.driveOpenByName = openName;
  a.driveClose = closeDrive;
  a.driveReadLong = readLong;
  a.driveWriteLong = writeLong;
  a.driveBlockSize = blockSize;
  a.driveBlockCountLong = blockCount;
  a.driveGetInfo = getInfo;
  a.driveSetLock = setLock;
  a.driveUpdate = update;
  a.driveDismount = dismount;
  a.driveType = driveType;
  a.freeSpace = freeSpace;
  a.driveHandle = windowsHandle;
  a.deviceIoControl = deviceIoControl;
  a.getLastError = lastError;
  HostDriveApi::install(a);
  return *gHost;
}

}  // namespace fake
