// The hosted runtime's drive functions found by name, the library service, KERNEL32 and SETUPAPI
// over the emulated host.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstring>
#include <thread>
#include <vector>

#include "hostfixture.h"
#include "w32/runtime.h"
#include "w32/setupapi.h"

namespace {
// Drive-letter indexes, counted from 0 for A.
constexpr u32 C = 2, D = 3;

// Turns the number that Sys::command answers into a function pointer of type F. The answer 0 for
// an unknown name becomes null, which Runtime::all() detects.
template <class F>
F entry(const char* name) {
  return reinterpret_cast<F>(Sys::command(Sys::kHostEntryPoint, S(name)));
}

// The functions are looked up when an object is built, so hosted mode has to be on by then;
// otherwise the pointers are null. Tests check all() before the first call.
struct Runtime {
  W32DriveOpenFn open = entry<W32DriveOpenFn>("w32DriveOpen");
  W32DriveOpenByNameFn openByName = entry<W32DriveOpenByNameFn>("w32DriveOpenByName");
  W32DriveCloseFn close = entry<W32DriveCloseFn>("w32DriveClose");
  W32DriveReadLongFn read = entry<W32DriveReadLongFn>("w32DriveReadLong");
  W32DriveWriteLongFn write = entry<W32DriveWriteLongFn>("w32DriveWriteLong");
  W32DriveBlockSizeFn blockSize = entry<W32DriveBlockSizeFn>("w32DriveBlockSize");
  W32DriveBlockCountLongFn blockCount = entry<W32DriveBlockCountLongFn>("w32DriveBlockCountLong");
  W32DriveGetInfoFn getInfo = entry<W32DriveGetInfoFn>("w32DriveGetInfo");
  W32DriveSetLockFn setLock = entry<W32DriveSetLockFn>("w32DriveSetLock");
  W32DriveUpdateFn update = entry<W32DriveUpdateFn>("w32DriveUpdate");
  W32DriveDismountFn dismount = entry<W32DriveDismountFn>("w32DriveDismount");
  W32DriveTypeFn type = entry<W32DriveTypeFn>("w32DriveType");
  W32FreeSpaceFn freeSpace = entry<W32FreeSpaceFn>("w32FreeSpace");
  W32DriveHandleFn handle = entry<W32DriveHandleFn>("w32DriveHandle");
  bool all() const {
    return open && openByName && close && read && write && blockSize && blockCount && getInfo &&
           setLock && update && dismount && type && freeSpace && handle;
  }
  std::string info(u32 h, u32 i, u32 size = 1024) {
    // Filled with 'x' so that the text's end has to come from the zero that getInfo writes, not
    // from memory that happened to be clear.
    std::vector<char> b(size + 1, 'x');
    getInfo(h, i, b.data(), size);
    return b.data();
  }
};

// Switches hosted mode by hand, without the Host fixture, because both states are under test. It
// turns the mode off at the end so that later tests start from there.
TEST(HostEntries, FoundByNameOnlyWhenHostedAndOnlyTheRuntimesOwn) {
  Sys::setHostedForTest(false);
  // Taken before the first lookup and compared at the end, so it covers the failed lookups as well
  // as the found ones.
  u32 recorded = Sys::commandCountForTest();
  EXPECT_EQ(Sys::command(Sys::kHostEntryPoint, S("w32DriveOpen")), 0u) << "natively there is no host";
  Sys::setHostedForTest(true);
  EXPECT_NE(Sys::command(Sys::kHostEntryPoint, S("w32DriveOpen")), 0u);
  EXPECT_TRUE(Runtime().all());
  // Functions of the C library, an unknown name with the right prefix, near misses of a real name
  // with a space or newline, and a KERNEL32 function, which the library service finds but this
  // entry point must not.
  for (const char* bad : {"system", "malloc", "w32Nothing", "w32Drive Open", "w32DriveOpen\n", "", "CreateFileA"})
    EXPECT_EQ(Sys::command(Sys::kHostEntryPoint, S(bad)), 0u) << bad;
  EXPECT_EQ(Sys::command(Sys::kHostEntryPoint, nullptr), 0u);
  EXPECT_EQ(Sys::commandCountForTest(), recorded) << "questions are not recorded as commands";
  Sys::setHostedForTest(false);
}

// The service exists in hosted mode only. A library is found by its Windows name, and a lookup in
// it must be limited to the functions it defines itself.
TEST(LibraryService, LoadsTheHostLibrariesAndFindsOnlyTheirOwnFunctions) {
  Sys::setHostedForTest(false);
  EXPECT_FALSE(W32ServiceDirectory::createLibraryService());
  Sys::setHostedForTest(true);
  Ref<W32LibraryService> libs = W32ServiceDirectory::createLibraryService();
  ASSERT_TRUE(libs);
  Ref<W32Library> k = libs->load("KERNEL32.DLL");
  ASSERT_TRUE(k);
  // Compared with the address this test is linked to: the service must hand out the very same
  // function, not one from a second copy of the library with its own handle table and error
  // values.
  EXPECT_EQ(k->lookup("DeviceIoControl"), reinterpret_cast<void*>(&DeviceIoControl));
  EXPECT_EQ(k->lookup("GetLastError"), reinterpret_cast<void*>(&GetLastError));
  EXPECT_EQ(k->lookup("GetDiskFreeSpaceA"), reinterpret_cast<void*>(&GetDiskFreeSpaceA));
  EXPECT_EQ(k->lookup("malloc"), nullptr) << "a function of a library it uses";
  // A real function, but of SETUPAPI: one host library must not answer for another.
  EXPECT_EQ(k->lookup("SetupDiGetClassDevsA"), nullptr);
  EXPECT_EQ(k->lookup(nullptr), nullptr);
  // Small letters and a missing extension are accepted too.
  EXPECT_TRUE(libs->load("kernel32"));
  Ref<W32Library> s = libs->load("setupapi.dll");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->lookup("SetupDiGetClassDevsA"), reinterpret_cast<void*>(&SetupDiGetClassDevsA));
  // A library the host doesn't offer, a path, the bare name of the Linux file, an empty name and a
  // doubled extension.
  for (const char* bad : {"USER32.DLL", "../lib/libw32kernel32.so", "libw32kernel32.so", "", "KERNEL32.DLL.DLL"})
    EXPECT_FALSE(libs->load(bad)) << bad;
  EXPECT_FALSE(libs->load(nullptr));
  Sys::setHostedForTest(false);
}

// Follows one drive and its volume C through the whole life of a handle: open, transfer, texts,
// lock, KERNEL32 handle, close. The order matters, since the lock steps need c to be the volume's
// only user and the last part counts handle numbers.
TEST(Runtime, DriveFunctionsOverTheHostsDrives) {
  w32fx::Host host("runtime");
  w32fx::Host::Disk d = host.standardDisk("disk0.img");
  ASSERT_TRUE(d.ok);
  // Built after the Host, which has turned hosted mode on; the lookups happen in this line.
  Runtime rt;
  ASSERT_TRUE(rt.all());
  u32 p = rt.open(0);
  // Bit 31 asks for a volume, so this opens \\.\C:, while the plain 0 above opens
  // \\.\PhysicalDrive0.
  u32 c = rt.open(kW32VolumeBit | C);
  ASSERT_NE(p, 0u);
  ASSERT_NE(c, 0u);
  EXPECT_NE(p, c);
  EXPECT_EQ(rt.open(7), 0u) << "no drive 7";
  EXPECT_EQ(rt.open(kW32VolumeBit | 25), 0u) << "no volume Z:";
  // One past Z. It is turned away by the range check before a path is made; 'A' + 26 would be '['.
  EXPECT_EQ(rt.open(kW32VolumeBit | 26), 0u);
  EXPECT_EQ(rt.blockSize(c), 512u);
  EXPECT_EQ(rt.blockCount(c), d.count[0]);
  // 128 MiB at 2048 sectors of 512 bytes to the MiB, 262144 in all.
  EXPECT_EQ(rt.blockCount(p), 128u * 2048);
  // What the volume reads is the drive's partition.
  std::vector<u8> a(3 * 512), b(3 * 512), w(3 * 512, 0x5A);
  ASSERT_EQ(rt.read(c, 100, 3, a.data()), 3u);
  // Partition 1 starts at sector 2048, so block 100 of the volume is block 2148 of the drive.
  ASSERT_EQ(rt.read(p, d.start[0] + 100, 3, b.data()), 3u);
  EXPECT_EQ(a, b);
  // Written through the volume and read back through the drive, so the two handles must share the
  // same data, not hold copies.
  ASSERT_EQ(rt.write(c, 100, 3, w.data()), 3u);
  ASSERT_EQ(rt.read(p, d.start[0] + 100, 3, b.data()), 3u);
  EXPECT_EQ(b, w);
  // Starts at the last block, 81919 of 81920, so one of the three blocks asked for is left.
  EXPECT_EQ(rt.read(c, d.count[0] - 1, 3, a.data()), 1u) << "cut at the end";
  // Texts.
  EXPECT_EQ(rt.info(p, 0), "disk0.img");
  EXPECT_EQ(rt.info(p, 2), "SCSI/0/0/0/0/0/0");
  EXPECT_EQ(rt.info(p, 8), "\\\\.\\PhysicalDrive0");
  EXPECT_EQ(rt.info(c, 8), "C:\\");
  EXPECT_EQ(rt.info(c, 9), "0");
  EXPECT_EQ(rt.info(c, 11), "CVOL");
  EXPECT_EQ(rt.info(c, 12), "FAT32");
  EXPECT_EQ(rt.info(c, 10).rfind("\\\\?\\Volume{", 0), 0u);
  // Three bytes hold two letters and the zero.
  EXPECT_EQ(rt.info(c, 11, 3), "CV") << "cut to the buffer, with its terminating zero";
  EXPECT_EQ(rt.info(c, 13), "");
  // No such handle is open. The answer is an empty text because the buffer is emptied before the
  // lookup.
  EXPECT_EQ(rt.info(9999, 0), "");
  EXPECT_EQ(rt.type(c), 3u);
  EXPECT_EQ(rt.type(p), 0u);
  // Both start at 1, so a call that leaves them alone would not pass as a result of 0.
  u64 freeBytes = 1, total = 1;
  rt.freeSpace(c, &freeBytes, &total);
  DWORD spc, bps, fc, tc;
  ASSERT_TRUE(GetDiskFreeSpaceA("C:\\", &spc, &bps, &fc, &tc));
  // The runtime answers in bytes and KERNEL32 in whole clusters, rounded down. The two agree
  // because the free space and the total are whole numbers of clusters.
  EXPECT_EQ(freeBytes, u64{fc} * spc * bps);
  EXPECT_EQ(total, u64{tc} * spc * bps);
  // The lock: refused while another handle uses the volume.
  u32 c2 = rt.open(kW32VolumeBit | C);
  ASSERT_NE(c2, 0u);
  // c2 was opened for transfers and so uses the volume; once it is closed below, the same request
  // succeeds.
  EXPECT_EQ(rt.setLock(c, 1), 0u);
  rt.close(c2);
  EXPECT_NE(rt.setLock(c, 1), 0u);
  EXPECT_EQ(rt.open(kW32VolumeBit | C), 0u) << "a locked volume opens for nobody else";
  // 0 here means that the lock is no longer held, not that the call failed. The open that follows
  // proves it.
  EXPECT_EQ(rt.setLock(c, 0), 0u);
  u32 c3 = rt.open(kW32VolumeBit | C);
  EXPECT_NE(c3, 0u);
  rt.close(c3);
  // No answer to check: these two calls only have to leave c usable, as the device query further
  // down shows.
  rt.update(c);
  rt.dismount(c);
  // The KERNEL32 handle of the same volume.
  HANDLE wh = rt.handle(c);
  ASSERT_NE(wh, INVALID_HANDLE_VALUE);
  EXPECT_EQ(rt.handle(c), wh) << "one per drive handle";
  u8 out[1024];
  DWORD got = 0;
  ASSERT_TRUE(DeviceIoControl(wh, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, out, sizeof out, &got, nullptr));
  EXPECT_EQ(le::get32(out), 1u);
  // The extent starts at byte 8 of the record and its offset field 8 bytes further on. The value
  // is in bytes: sector 2048 times 512 is 1048576.
  EXPECT_EQ(le::get64(out + 16), d.start[0] * 512);
  // Taken while wh is open, so closing c has to bring the count down by exactly one, without a
  // CloseHandle here.
  std::size_t open = W32Kernel32::openHandles();
  rt.close(c);
  EXPECT_EQ(W32Kernel32::openHandles(), open - 1) << "closed with its drive handle";
  EXPECT_EQ(rt.read(c, 0, 1, a.data()), 0u) << "a closed handle reads nothing";
  EXPECT_EQ(rt.blockSize(c), 0u);
  u32 again = rt.open(kW32VolumeBit | C);
  // Opens counted p + 1 for c, then p + 2 and p + 3 for c2 and c3, and p + 4 for this one. The
  // refused opens in between took no number.
  EXPECT_GT(again, c) << "handles are never handed out twice";
  EXPECT_EQ(rt.openByName("\\\\.\\C:"), again + 1);
  // A real file, but not a device path of the host, so it must not open.
  EXPECT_EQ(rt.openByName("/etc/passwd"), 0u);
  EXPECT_EQ(rt.openByName(nullptr), 0u);
}

// Asks a volume and a physical drive the same two questions, checks the error of each refusal, and
// then the handle, error and memory functions around them.
TEST(Kernel32, DeviceIoControlAnswersTheTwoCodes) {
  w32fx::Host host("ioctl");
  w32fx::Host::Disk d = host.standardDisk("disk0.img");
  ASSERT_TRUE(d.ok);
  // Access 0 makes this a handle for questions. It stays open until near the end, while the volume
  // is locked through another handle.
  HANDLE v = CreateFileA("\\\\.\\D:", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(v, INVALID_HANDLE_VALUE);
  STORAGE_DEVICE_NUMBER n{};
  DWORD got = 0;
  ASSERT_TRUE(DeviceIoControl(v, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &n, sizeof n, &got, nullptr));
  // Three 4-byte fields.
  EXPECT_EQ(got, 12u);
  EXPECT_EQ(n.DeviceType, FILE_DEVICE_DISK);
  EXPECT_EQ(n.DeviceNumber, 0u);
  // D is the NTFS volume on partition 2 of the standard disk.
  EXPECT_EQ(n.PartitionNumber, 2u);
  u8 out[1024];
  // 32 bytes is the exact size for one extent, 8 + 24, so a size check that is off by one would
  // fail here.
  ASSERT_TRUE(DeviceIoControl(v, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, out, 32, &got, nullptr));
  EXPECT_EQ(got, 32u);
  EXPECT_EQ(le::get32(out), 1u);
  EXPECT_EQ(le::get32(out + 8), 0u);
  // Partition 2 starts at 41 MiB, so the offset is 42991616 bytes; its length on the next line is
  // 16777216.
  EXPECT_EQ(le::get64(out + 16), d.start[1] * 512);
  EXPECT_EQ(le::get64(out + 24), d.count[1] * 512);
  // 16 bytes can't hold even the fixed record, so the call fails before it writes a count. That is
  // a different error from the one for too many extents.
  EXPECT_FALSE(DeviceIoControl(v, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, out, 16, &got, nullptr));
  EXPECT_EQ(GetLastError(), W32Error::kInsufficientBuffer);
  EXPECT_FALSE(DeviceIoControl(v, 0x70000, nullptr, 0, out, sizeof out, &got, nullptr)) << "another code";
  EXPECT_EQ(GetLastError(), W32Error::kInvalidFunction);
  // A handle for questions does not use the volume.
  u32 e;
  Ref<W32Host::Handle> h = W32Host::Handle::openVolume(D, true, true, &e);
  ASSERT_TRUE(h);
  // Succeeds although v is still open on the same volume.
  EXPECT_TRUE(h->lock());
  // Drops the reference, and with it the hold on D.
  h = nullptr;
  HANDLE p = CreateFileA("\\\\.\\PhysicalDrive0", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(p, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(DeviceIoControl(p, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &n, sizeof n, &got, nullptr));
  // Partition 0 stands for the whole drive.
  EXPECT_EQ(n.PartitionNumber, 0u);
  // Extents are a question for volumes; a physical drive refuses it in the same way as an unknown
  // code.
  EXPECT_FALSE(DeviceIoControl(p, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, out, sizeof out, &got, nullptr));
  EXPECT_EQ(GetLastError(), W32Error::kInvalidFunction);
  EXPECT_TRUE(CloseHandle(p));
  EXPECT_TRUE(CloseHandle(v));
  // The number left the table with the first close and is not given out again, so the second one
  // can't hit a newer handle.
  EXPECT_FALSE(CloseHandle(v));
  EXPECT_EQ(GetLastError(), W32Error::kInvalidHandle);
  // The handle is checked before the code, so a known code on a closed handle still gives
  // kInvalidHandle.
  EXPECT_FALSE(DeviceIoControl(v, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &n, sizeof n, &got, nullptr));
  EXPECT_EQ(GetLastError(), W32Error::kInvalidHandle);
  // Exists on Linux, but only the host's own device paths are found.
  EXPECT_EQ(CreateFileA("/dev/null", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), W32Error::kFileNotFound);
  // The path is good; the creation disposition alone is refused, before the open is tried.
  EXPECT_EQ(CreateFileA("\\\\.\\C:", GENERIC_READ, 0, nullptr, 2, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), W32Error::kInvalidParameter);
  // One error per thread.
  SetLastError(77);
  // A new thread starts with error 0, and its 5 must not replace the 77 set here. The join comes
  // first, so the check below runs after the other thread has written.
  std::thread([] { EXPECT_EQ(GetLastError(), 0u); SetLastError(5); }).join();
  EXPECT_EQ(GetLastError(), 77u);
  auto* z = static_cast<u8*>(LocalAlloc(LMEM_ZEROINIT, 4096));
  ASSERT_TRUE(z);
  for (u32 i = 0; i < 4096; ++i) ASSERT_EQ(z[i], 0);
  EXPECT_EQ(LocalFree(z), nullptr);
  EXPECT_EQ(LocalAlloc(0x2, 16), nullptr) << "movable memory is not offered";
}

// Checks the geometry and cluster counts against an independent source: the ext4 tools for a
// volume, and statvfs for a letter that stands for a Linux folder.
TEST(Kernel32, FreeSpaceOfVolumesAndFolders) {
  w32fx::Host host("free");
  std::string folder = host.dir + "/files";
  ASSERT_TRUE(w32fx::run("mkdir -p " + w32fx::shq(folder)));
  // The extra line goes in front of the disk and volume lines, so letter K is the folder and C to
  // F are the volumes.
  w32fx::Host::Disk d = host.standardDisk("disk0.img", 512, 0, "folder K " + folder + "\n");
  ASSERT_TRUE(d.ok);
  // Gets a partition entry of sectors 2048 to 6143, but no file system is made in it.
  std::string img = host.image("blank.img", 8192, "label: dos\nstart=2048, size=4096, type=7\n");
  // configure replaces the whole file, so the present lines are read and passed in again with the
  // new ones. The capture ends before the file is opened for writing.
  host.configure(std::string(w32fx::capture("cat " + w32fx::shq(host.config))) + "disk 1 " + img + "\nvolume M 1 1 NTFS\n");
  DWORD spc = 0, bps = 0, fc = 0, tc = 0;
  ASSERT_TRUE(GetDiskFreeSpaceA("E:\\", &spc, &bps, &fc, &tc));
  // E is entry 2 of the disk. dumpe2fs expects the file system at the start of its file, so the
  // partition is copied out first.
  std::string out = w32fx::capture("dumpe2fs -h " + w32fx::shq(host.extract(d, 2, "e.part")));
  // Only the product is compared: the host's cluster is the ext4 block, however it is split into
  // sectors.
  EXPECT_EQ(u64{spc} * bps, static_cast<u64>(w32fx::numberAfter(out, "Block size:")));
  EXPECT_EQ(fc, static_cast<u64>(w32fx::numberAfter(out, "Free blocks:")));
  EXPECT_EQ(tc, static_cast<u64>(w32fx::numberAfter(out, "Block count:")));
  // A small letter and no backslash: both forms are allowed.
  ASSERT_TRUE(GetDiskFreeSpaceA("k:", &spc, &bps, &fc, &tc));
  struct statvfs st;
  ASSERT_EQ(statvfs(folder.c_str(), &st), 0);
  EXPECT_EQ(u64{spc} * bps, st.f_frsize);
  // The call pins counts at 32 bits, so the expected value is cut in the same way. Free blocks are
  // not compared, as other programs can change them between the two calls.
  EXPECT_EQ(tc, std::min<u64>(st.f_blocks, 0xFFFFFFFFu));
  // The configuration calls M an NTFS volume, but the answer has to come from what is on the disk.
  EXPECT_FALSE(GetDiskFreeSpaceA("M:\\", &spc, &bps, &fc, &tc)) << "no file system on it";
  EXPECT_EQ(GetLastError(), W32Error::kUnrecognizedVolume);
  // Q is neither a folder nor a volume in the configuration; the host's "file not found" arrives
  // here as a missing path.
  EXPECT_FALSE(GetDiskFreeSpaceA("Q:\\", &spc, &bps, &fc, &tc));
  EXPECT_EQ(GetLastError(), W32Error::kPathNotFound);
  // No letter, no colon, text after the root, a digit for a letter, and a device path, which
  // CreateFileA takes but this call doesn't.
  for (const char* bad : {"", "C", "C:\\x", "1:\\", "\\\\.\\C:"}) EXPECT_FALSE(GetDiskFreeSpaceA(bad, &spc, &bps, &fc, &tc)) << bad;
  EXPECT_FALSE(GetDiskFreeSpaceA(nullptr, &spc, &bps, &fc, &tc));
}

// The walk that finds a physical drive's location: its disk interface by device number, then its
// device's location property.
std::string locationOf(u32 drive) {
  // This first set holds the disk interfaces. They lead to a device number, while the location is
  // a property of the device, so a second set is needed further down.
  HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVINTERFACE_DISK, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return "no set";
  DWORD instance = 0;
  bool found = false;
  for (DWORD i = 0; !found; ++i) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_DISK, i, &data)) break;
    DWORD need = 0;
    // Meant to fail: without a buffer the call reports in need how many bytes the path takes.
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &need, nullptr));
    EXPECT_EQ(GetLastError(), W32Error::kInsufficientBuffer);
    // Passes over an answer that is empty or too large to be believed.
    if (need == 0 || need > 1024) continue;
    std::vector<u8> buf(need);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buf.data());
    // The size of the fixed record, not of the buffer, which is longer because the path follows in
    // it.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    // The second call fills in the path and also names the device that owns the interface.
    if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, need, nullptr, &info)) continue;
    // Opened with access 0, since only its device number is wanted.
    HANDLE h = CreateFileA(detail->DevicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    STORAGE_DEVICE_NUMBER n{};
    DWORD got;
    if (DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &n, sizeof n, &got, nullptr) && n.DeviceNumber == drive) {
      instance = info.DevInst;
      found = true;
    }
    // Closed on a match and on a miss alike; the SETUPAPI test counts open handles after these
    // walks.
    CloseHandle(h);
  }
  // The set can go now: instance is a plain number, and it is looked for again in the next set.
  SetupDiDestroyDeviceInfoList(set);
  if (!found) return "none";
  set = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  std::string text = "none";
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i) {
    // Matches the device by the instance number found through its interface.
    if (info.DevInst != instance) continue;
    std::vector<u8> buf(4096);
    DWORD type = 0;
    // On failure text stays "none", the same answer as for a drive that was not found.
    if (SetupDiGetDeviceRegistryPropertyA(set, &info, SPDRP_LOCATION_INFORMATION, &type, buf.data(), 4096, nullptr))
      text = reinterpret_cast<char*>(buf.data());
    break;
  }
  SetupDiDestroyDeviceInfoList(set);
  return text;
}

// Runs the location walk for drives that are present and one that is not, then lists the devices
// directly and checks the sizes and errors that the walk depends on.
TEST(SetupApi, TheLocationCheckFindsEachDrive) {
  w32fx::Host host("setupapi");
  // Configured as drive 2, so the drive number differs from the position in the list.
  w32fx::Host::Disk d = host.standardDisk("disk0.img", 512, 2);
  ASSERT_TRUE(d.ok);
  // An empty script leaves out sfdisk: a 2 MiB image without a partition table.
  std::string other = host.image("other.img", 4096, "");
  // Reads the present configuration back, as configure would otherwise drop drive 2 and its
  // volumes. Drive 5 names a file that is never made.
  host.configure(std::string(w32fx::capture("cat " + w32fx::shq(host.config))) + "disk 0 " + other +
                 "\ndisk 5 " + host.dir + "/missing.img\n");
  EXPECT_EQ(locationOf(0), "Disk image other.img");
  EXPECT_EQ(locationOf(2), "Disk image disk0.img");
  EXPECT_EQ(locationOf(5), "none") << "a drive whose file is missing is not present";
  EXPECT_EQ(W32SetupApi::openSets(), 0u);
  // Three walks have run, so a set or handle left open on one of their paths would show up here.
  EXPECT_EQ(W32Kernel32::openHandles(), 0u);
  // Volumes are devices of their own class, without a location.
  HDEVINFO all = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  u32 drives = 0, volumes = 0;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(all, i, &info); ++i) {
    u8 buf[64];
    bool has = SetupDiGetDeviceRegistryPropertyA(all, &info, SPDRP_LOCATION_INFORMATION, nullptr, buf, sizeof buf, nullptr);
    // The class tells the two kinds apart: a volume must have no location, and other devices must
    // have one.
    if (std::memcmp(&info.ClassGuid, &GUID_DEVCLASS_VOLUME, sizeof(GUID)) == 0) {
      ++volumes;
      EXPECT_FALSE(has);
    } else {
      ++drives;
      EXPECT_TRUE(has);
    }
  }
  // The enumeration's last call is the one that failed, and this error says that it ran off the
  // end of the list, not that it broke down.
  EXPECT_EQ(GetLastError(), W32Error::kNoMoreItems);
  // Drives 0 and 2; drive 5 has no file and is left out. The four volumes are C to F of the
  // standard disk.
  EXPECT_EQ(drives, 2u);
  EXPECT_EQ(volumes, 4u);
  // A buffer too small says how much it takes.
  ASSERT_TRUE(SetupDiEnumDeviceInfo(all, 0, &info));
  DWORD need = 0;
  u8 small[4];
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(all, &info, SPDRP_LOCATION_INFORMATION, nullptr, small, 4, &need));
  EXPECT_EQ(GetLastError(), W32Error::kInsufficientBuffer);
  // The text has 20 characters and its closing zero counts too, so 21 bytes are needed. It also
  // shows that device 0 is drive 0, although its line comes last but one in the configuration.
  EXPECT_EQ(need, std::string("Disk image other.img").size() + 1);
  SP_DEVINFO_DATA wrong{};
  // Not the size of the record, so the call has to refuse it, even though device 0 exists.
  wrong.cbSize = 3;
  EXPECT_FALSE(SetupDiEnumDeviceInfo(all, 0, &wrong));
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(all));
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(all)) << "gone";
  // info is still a good record; the destroyed set alone makes this fail.
  EXPECT_FALSE(SetupDiEnumDeviceInfo(all, 0, &info));
  EXPECT_EQ(GetLastError(), W32Error::kInvalidHandle);
}

}  // namespace
