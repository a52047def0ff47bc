/*
 * Turns a host drive handle into a block device. Both create functions copy the host's function
 * table, open the handle and run setUp, which reads the texts and sizes once. Reads and writes
 * then go to the host through that handle, into the caller's buffer or into the memory given by
 * setMemory. firmware joins the stored texts, while location asks the host anew at each call.
 */
#include "w32drivedevice.h"

#include <cstring>
#include <vector>

#include "textio/stdio.h"
#include "textio/strconv.h"
#include "w32/setupapi.h"

namespace {
constexpr DWORD kExtentsBuffer = 1024;
constexpr u32 kDetailLimit = 1024;
constexpr u32 kPropertyBuffer = 4096;

void log(const Ref<String>& line) { StdIO::stdOutPrinter()->print(line)->newline(); }
void log(const char* line) { log(S(line)); }

bool spaceLike(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool lineBreak(char c) { return c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Bytes rounded up to MiB, as the low 32 bits of the count.
Ref<String> mebibytes(u64 bytes) {
  // The remainder is tested apart, so no sum can wrap: 19088743 bytes are 18 whole MiB and a rest,
  // which gives 19.
  u64 mib = (bytes >> 20) + ((bytes & 0xFFFFF) != 0 ? 1 : 0);
  return StrConv::str(static_cast<u32>(mib));
}

// Found when the device behind the interface has number d: its device instance.
bool interfaceOfDrive(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* iface, u32 d, DWORD* instance) {
  DWORD need = 0;
  // Asks for the size alone: without a buffer the call fails but leaves the bytes needed in need.
  SetupDiGetDeviceInterfaceDetailA(set, iface, nullptr, 0, &need, nullptr);
  if (need == 0 || need > kDetailLimit) return false;
  std::vector<u8> buf(need);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buf.data());
  // SetupAPI wants the size of the fixed structure here, not that of the buffer.
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  if (!SetupDiGetDeviceInterfaceDetailA(set, iface, detail, need, nullptr, &info)) return false;
  buf[need - 1] = 0;
  HANDLE h = CreateFileA(detail->DevicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // Three 32-bit fields: device type, device number, partition number. The number compared with d
  // is therefore at byte 4.
  u8 number[12] = {};
  DWORD got = 0;
  bool ok = DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, number, sizeof number,
                            &got, nullptr) &&
            got >= sizeof number;
  CloseHandle(h);
  if (!ok || le::get32(number + 4) != d) return false;
  *instance = info.DevInst;
  return true;
}
}  // namespace

Ref<String> trimHostText(const Ref<String>& text) {
  if (!text) return String::create("");
  u32 end = text->length();
  while (end > 0 && spaceLike(text->charAt(end - 1))) --end;
  u32 start = 0;
  while (start < end && spaceLike(text->charAt(start))) ++start;
  return text->substring(start, end - start);
}

// The parts around a break are joined without a space: 2.5, a line feed and rc1 become 2.5rc1. It
// also drops the vertical tab, which trimHostText leaves at the ends.
Ref<String> oneLine(const Ref<String>& text) {
  if (!text) return String::create("");
  std::string s;
  for (u32 i = 0; i < text->length(); ++i)
    if (!lineBreak(text->charAt(i))) s.push_back(text->charAt(i));
  return String::create(s.data(), static_cast<u32>(s.size()));
}

// Takes two passes, because the interface leads to a device number while the location is a
// property of the device. The first finds the disk interface with number d and notes its device
// instance; the second looks for that instance among the present devices. An interface that cannot
// be opened or queried is passed over.
Ref<String> locationCheck(u32 d) {
  HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVINTERFACE_DISK, nullptr, nullptr,
                                      DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return nullptr;
  DWORD instance = 0;
  bool found = false;
  SP_DEVICE_INTERFACE_DATA iface{};
  iface.cbSize = sizeof iface;
  for (DWORD i = 0; !found && SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_DISK, i, &iface); ++i)
    found = interfaceOfDrive(set, &iface, d, &instance);
  SetupDiDestroyDeviceInfoList(set);
  if (!found) return nullptr;
  set = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return nullptr;
  Ref<String> text;
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i) {
    if (info.DevInst != instance) continue;
    // One zero byte more than the call may fill, so the text ends even when the value takes the
    // whole buffer.
    std::vector<u8> buf(kPropertyBuffer + 1, 0);
    DWORD type = 0;
    if (SetupDiGetDeviceRegistryPropertyA(set, &info, SPDRP_LOCATION_INFORMATION, &type, buf.data(),
                                          kPropertyBuffer, nullptr))
      text = String::create(reinterpret_cast<const char*>(buf.data()));
    break;
  }
  SetupDiDestroyDeviceInfoList(set);
  return text;
}

Ref<W32DriveDevice> W32DriveDevice::create(u32 number) {
  Ref<W32DriveDevice> d(new (std::nothrow) W32DriveDevice());
  if (!d) return nullptr;
  d->api_ = HostDriveApi::current();
  // Set before setUp, which branches on it. The host gets the number with bit 31 still on;
  // driveNumber_ keeps the index alone, 2 for volume C.
  d->isVolume_ = (number & kW32VolumeBit) != 0;
  d->hostHandle_ = d->api_.open(number);
  d->driveNumber_ = number & ~kW32VolumeBit;
  d->setUp();
  // A block size of 0 would be published and later divide; the host's 4096-byte drives are
  // left to the host.
  if (d->hostHandle_ == 0 || d->blockSize_ != 512) return nullptr;
  return d;
}

Ref<W32DriveDevice> W32DriveDevice::create(const Ref<String>& path) {
  // A path with a zero byte inside would open something else than it says.
  if (!path || std::strlen(path->chars()) != path->length()) return nullptr;
  Ref<W32DriveDevice> d(new (std::nothrow) W32DriveDevice());
  if (!d) return nullptr;
  d->api_ = HostDriveApi::current();
  d->isVolume_ = true;
  std::string copy(path->chars(), path->length());
  d->hostHandle_ = d->api_.openByName(copy.c_str());
  // A path has no drive number; firmware writes this one as 4294967295.
  d->driveNumber_ = 0xFFFFFFFFu;
  d->setUp();
  if (d->hostHandle_ == 0 || d->blockSize_ != 512) return nullptr;
  return d;
}

// Runs also when create turns down an opened drive, such as one with 4096-byte blocks, so that
// handle is closed too.
W32DriveDevice::~W32DriveDevice() {
  if (hostHandle_) api_.close(hostHandle_);
}

// The buffer is shared by all indexes. info empties it before asking, so a text the host does not
// give comes out empty instead of repeating the one before.
Ref<String> W32DriveDevice::infoText(u32 index, bool trimmed) {
  api_.info(hostHandle_, index, infoBuffer_, kInfoSize);
  infoBuffer_[kInfoSize - 1] = 0;
  Ref<String> t = String::create(infoBuffer_);
  return trimmed ? trimHostText(t) : (t ? t : String::create(""));
}

void W32DriveDevice::setUp() {
  if (hostHandle_ == 0) return;
  location_ = String::create("");
  if (!isVolume_) {
    log("check location");
    if (Ref<String> where = locationCheck(driveNumber_)) {
      location_ = where;
      log(S("check device location = ")->append(where));
    } else {
      log("check device location failed");
    }
  }
  // The position in this list is the host's text index, from 0 for the name to 7 for the firmware,
  // so reordering it would mix up the texts.
  Ref<String>* trimmed[] = {&name_, &serial_, &controller_, &channel_, &device_, &lun_, &vendor_, &firmware_};
  for (u32 i = 0; i < 8; ++i) *trimmed[i] = infoText(i, true);
  info8_ = infoText(8, false);
  info9_ = infoText(9, false);
  info10_ = infoText(10, false);
  info11_ = infoText(11, true);
  info12_ = infoText(12, true);
  // A physical drive is not asked, so its type and both sizes stay 0 in the description.
  if (isVolume_) {
    driveType_ = api_.type(hostHandle_);
    freeBytes_ = 0;
    totalBytes_ = 0;
    api_.space(hostHandle_, &freeBytes_, &totalBytes_);
  }
  blockCount_ = api_.blockCount(hostHandle_);
  blockSize_ = api_.blockSize(hostHandle_);
}

// On a drive of 100 blocks, 5 blocks from 98 become 2, and from 100 none. Comparing with the room
// left avoids lba + count, which could wrap.
u32 W32DriveDevice::onDrive(u64 lba, u32 count) const {
  if (lba >= blockCount_) return 0;
  u64 room = blockCount_ - lba;
  return room < count ? static_cast<u32>(room) : count;
}

// keep holds a reference to the memory, because the caller uses the address after the lock is
// released and setMemory may replace the memory meanwhile. With 4096 bytes shared and offset 1024,
// 3072 bytes remain, so at most 6 blocks of 512 fit.
u32 W32DriveDevice::inMemory(u32 count, u32 offset, u8** where, Ref<PMem>* keep) {
  std::lock_guard<std::mutex> g(memoryLock_);
  *keep = sharedMemory_;
  *where = nullptr;
  if (!sharedMemory_ || blockSize_ == 0 || offset >= sharedMemory_->size()) return 0;
  u64 room = (sharedMemory_->size() - offset) / blockSize_;
  *where = sharedMemory_->address() + offset;
  return room < count ? static_cast<u32>(room) : count;
}

template <class Buf, class Call>
u32 W32DriveDevice::transfer(u64 lba, u32 count, Buf* buf, Call host) {
  // A page-aligned buffer goes to the host whole; the host cuts it at the end of the drive.
  if (reinterpret_cast<std::uintptr_t>(buf) % 4096 == 0) {
    u32 got = host(lba, count, buf);
    // More blocks than were asked for cannot be a true count, so it is taken as a failure.
    return got <= count ? got : 0;
  }
  count = onDrive(lba, count);
  u32 done = 0;
  // 600 blocks go as 256, 256 and 88. After a short piece the loop goes on from where the host
  // stopped; a piece that moves nothing ends it, and the blocks moved before are still reported.
  while (done < count) {
    u32 n = count - done < kPiece ? count - done : kPiece;
    // The byte offset needs 64 bits: 8388608 blocks of 512 bytes already make 4 GiB.
    u32 got = host(lba + done, n, buf + u64{done} * blockSize_);
    if (got == 0 || got > n) break;
    done += got;
  }
  return done;
}

u32 W32DriveDevice::read(u64 lba, u32 count, void* buf) {
  if (!buf) return 0;
  if (lba == kIdentifyBlock) {
    // The host has no identification block: zeros, and nothing read.
    if (count) std::memset(buf, 0, kIdentifyBytes);
    return 0;
  }
  return transfer(lba, count, static_cast<u8*>(buf),
                  [this](u64 at, u32 n, u8* p) { return api_.read(hostHandle_, at, n, p); });
}

u32 W32DriveDevice::write(u64 lba, u32 count, const void* buf) {
  if (!buf || lba == kIdentifyBlock) return 0;
  return transfer(lba, count, static_cast<const u8*>(buf),
                  [this](u64 at, u32 n, const u8* p) { return api_.write(hostHandle_, at, n, p); });
}

u32 W32DriveDevice::readMem(u64 lba, u32 count, u32 offset) {
  u8* where;
  Ref<PMem> keep;
  if (lba == kIdentifyBlock) {
    // Zeros where the caller asked for them, and only where they fit.
    if (count && inMemory(1, offset, &where, &keep) == 1) std::memset(where, 0, kIdentifyBytes);
    return 0;
  }
  // Cut first to the drive and then to the shared memory, so the host is not asked for more than
  // fits in either.
  u32 n = inMemory(onDrive(lba, count), offset, &where, &keep);
  if (n == 0) return 0;
  u32 got = api_.read(hostHandle_, lba, n, where);
  return got <= n ? got : 0;
}

u32 W32DriveDevice::writeMem(u64 lba, u32 count, u32 offset) {
  u8* where;
  Ref<PMem> keep;
  if (lba == kIdentifyBlock) return 0;
  u32 n = inMemory(count, offset, &where, &keep);
  if (n == 0) return 0;
  u32 got = api_.write(hostHandle_, lba, n, where);
  return got <= n ? got : 0;
}

// Null takes the memory away, and readMem and writeMem then move nothing. A transfer under way
// keeps the old memory until it ends.
bool W32DriveDevice::setMemory(const Ref<PMem>& mem) {
  std::lock_guard<std::mutex> g(memoryLock_);
  sharedMemory_ = mem;
  return true;
}

u32 W32DriveDevice::flags() { return locked_ ? static_cast<u32>(kFlagLock) : 0u; }

// Does one thing per call: the lock bit goes before update, and update before dismount. A value
// with none of the three releases the lock, so 0 unlocks. locked_ follows the host's answer, so a
// refused lock is not reported by flags.
u32 W32DriveDevice::setFlags(u32 value) {
  if (value & kFlagLock) {
    locked_ = api_.setLock(hostHandle_, 1) != 0;
  } else if (value & kFlagUpdate) {
    api_.update(hostHandle_);
  } else if (value & kFlagDismount) {
    api_.dismount(hostHandle_);
  } else {
    api_.setLock(hostHandle_, 0);
    locked_ = false;
  }
  return 0;
}

u32 W32DriveDevice::blockCount32() {
  return blockCount_ > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(blockCount_);
}

Ref<String> W32DriveDevice::firmware() {
  // The order is fixed by the parser and is not the index order: text 12, the file system, comes
  // before text 11, the label. A text that does not apply still takes its line, as the empty third
  // line of a physical drive does.
  Ref<String> lines[] = {
      oneLine(firmware_),
      S(isVolume_ ? "logical" : "physical"),
      isVolume_ ? oneLine(info9_) : S(""),
      StrConv::str(driveNumber_),
      oneLine(info8_),
      oneLine(info10_),
      oneLine(info12_),
      oneLine(info11_),
      mebibytes(freeBytes_),
      mebibytes(totalBytes_),
      StrConv::str(driveType_),
      oneLine(location_),
  };
  Ref<String> text = S("");
  for (const Ref<String>& l : lines) text = text->append(l)->append("\n");
  log(S("svc Firmware start = <")->append(text)->append(">Firmware end"));
  return text;
}

Ref<W32VolumeLocations> W32DriveDevice::location() {
  HANDLE h = api_.windowsHandle(hostHandle_);
  if (!api_.deviceIoControl || blockSize_ == 0) return nullptr;
  u8 buf[kExtentsBuffer] = {};
  DWORD got = 0;
  if (!api_.deviceIoControl(h, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buf, kExtentsBuffer,
                            &got, nullptr)) {
    if (api_.getLastError) (void)api_.getLastError();
    return nullptr;
  }
  u32 n = le::get32(buf);
  // The count must fit the buffer and what the host says it wrote.
  if (got > kExtentsBuffer || n > (kExtentsBuffer - 8) / 24 || (n && got < 8 + 24 * n)) return nullptr;
  Ref<W32VolumeLocations> v = W32VolumeLocations::create();
  if (!v) return nullptr;
  for (u32 i = 0; i < n; ++i) {
    const u8* e = buf + 8 + 24 * i;
    // An extent holds its disk number at byte 0, its start at 8 and its length at 16, the last two
    // in bytes. A start of 1048576 becomes block 2048.
    i64 start = static_cast<i64>(le::get64(e + 8)), length = static_cast<i64>(le::get64(e + 16));
    if (start < 0 || length < 0) return nullptr;
    Ref<W32VolumeLocation> l = W32VolumeLocation::create(le::get32(e), static_cast<u64>(start / blockSize_),
                                                         static_cast<u64>(length / blockSize_));
    if (!l) return nullptr;
    v->append(l);
  }
  // A list that came out short would pass for the whole volume, so it is answered as null.
  return v->count() == n ? v : nullptr;
}
