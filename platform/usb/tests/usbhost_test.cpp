// The host stack with a recording class driver: addresses, the interface handed over with its
// pipes, registrations, and the end of every service when the device goes; the libusb back end's
// selectors and its check for devices the host system is using.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "svc/disk/devices.h"
#include "usb/libusbhost.h"
#include "usb/simstick.h"

// Simulated sticks are attached to the host stack, which loads a test driver, and the tests
// compare what that driver recorded with what the stack reports. The record lives in the driver
// module, so it is fetched through a symbol of the copy already loaded, after an attach has loaded
// it. The libusb checks work on strings, a scratch folder tree and a selector meant to match
// nothing, so no real device is needed. The last test spawns the built usbhost program with this
// environment and looks only at its exit code.
extern char** environ;

namespace {
// One unit is configured whatever maxLun says. The test driver goes by the Get Max LUN answer
// alone, so maxLun 2 still yields three services.
Ref<UsbSimStick> stick(u8 maxLun = 0, u8 iface = 0) {
  UsbSimConfig c;
  c.maxLun = maxLun;
  c.interfaceNumber = iface;
  c.luns.resize(1);
  c.luns[0].medium = MemBlockDev::create(512, 16);
  c.serial = S("ABC123");
  return UsbSimStick::create(c);
}

// The ASSERT macros return from this helper only, not from the calling test, and then leave both
// outputs unchanged.
void driverRecord(std::vector<std::string>* lines, u32* stops) {
  std::string path = std::string(usbLibraryFolder()->chars()) + "/usbtest.driver.so";
  // RTLD_NOLOAD yields a handle only when the module is already in the process, so this cannot
  // bring in a fresh copy with an empty record.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_TRUE(lib) << "the stack has not loaded the test driver";
  auto fn = reinterpret_cast<void (*)(std::vector<std::string>*, u32*)>(
      dlsym(lib, "usbTestDriverRecord"));
  ASSERT_TRUE(fn);
  fn(lines, stops);
  // This gives back just the reference taken above; the stack's own keeps the module loaded.
  dlclose(lib);
}
}  // namespace

TEST(UsbHostStack, HandsTheBulkOnlyInterfaceToItsDriverWithPipesAndAddress) {
  Ref<UsbHostStack> stack = UsbHostStack::create(S("usbtest.driver"));
  ASSERT_TRUE(stack);
  Ref<UsbHostController> hc = stack->controller(S("EHCI"), 3);
  ASSERT_TRUE(hc);
  EXPECT_TRUE(sameObject(hc, stack->controller(S("EHCI"), 3)));
  EXPECT_FALSE(stack->controller(S("XHCI"), 0));
  Ref<UsbSimStick> s = stick(2, 1);
  Ref<UsbAttachedDevice> d = stack->attach(hc, s);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->address(), 1);
  EXPECT_EQ(d->createResults(), (std::vector<u32>{kUsbServiceCreated}));
  // The driver registers units 0 to 2 and activates once for each, hence three of both.
  EXPECT_EQ(d->serviceCount(), 3u);
  EXPECT_EQ(d->activations(), 3u);
  std::vector<std::string> lines;
  u32 stops = 0;
  driverRecord(&lines, &stops);
  ASSERT_FALSE(lines.empty());
  // Each pipe reads as number, direction and transfer type, where 0 is control and 2 is bulk. The
  // ending 1:2 means one byte was read and its value was 2.
  EXPECT_EQ(lines.back(),
            "interface 1 address 1 EHCI3 serial ABC123 pipes 0out/0 1in/2 2out/2 maxlun 1:2");

  // The next device gets the next free address; a taken one is refused.
  Ref<UsbAttachedDevice> d2 = stack->attach(hc, stick());
  ASSERT_TRUE(d2);
  EXPECT_EQ(d2->address(), 2);
  EXPECT_FALSE(stack->attach(hc, stick(), 2));
  // USB device addresses end at 127.
  EXPECT_FALSE(stack->attach(hc, stick(), 128));
  // The stop count belongs to the whole process and is never reset, so only its growth is
  // compared.
  u32 before = stops;
  EXPECT_TRUE(stack->detach(d, 1000));
  driverRecord(&lines, &stops);
  EXPECT_EQ(stops, before + 3);
  EXPECT_FALSE(stack->detach(d));  // once only
  // The address is free again, and the pulled stick answers nothing any more.
  Ref<UsbAttachedDevice> d3 = stack->attach(hc, stick(), 1);
  EXPECT_TRUE(d3);
  u8 b;
  EXPECT_EQ(s->control(0xA1, 0xFE, 0, 1, &b, 1), kUsbNoDevice);
  stack->detachAll();
  EXPECT_TRUE(stack->devices().empty());
}

TEST(UsbHostStack, RefusesPluginNamesThatAreNoPlainFileNames) {
  // The name becomes part of the module's file path, as in driverRecord, so a separator in it
  // could lead out of the library folder.
  EXPECT_FALSE(UsbHostStack::create(S("../evil")));
  EXPECT_FALSE(UsbHostStack::create(S("a/b")));
  EXPECT_FALSE(UsbHostStack::create(S("")));
  Ref<UsbHostStack> missing = UsbHostStack::create(S("no.such.driver"));
  // A well-formed name is enough to create the stack; the absent module shows only when a device
  // is attached.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->attach(missing->controller(S("OHCI"), 0), stick()));
}

TEST(LibusbHost, SelectorsNameDevicesByIdsOrPath) {
  EXPECT_TRUE(usbSelectorValid("all"));
  EXPECT_TRUE(usbSelectorValid("0781:5567"));
  EXPECT_TRUE(usbSelectorValid("1-2"));
  EXPECT_TRUE(usbSelectorValid("3-1.4.2"));
  for (const char* bad : {"", "0781", "0781:55670", "1-", "-2", "1-2.", "1-.2", "1-2;rm", "x-1"})
    EXPECT_FALSE(usbSelectorValid(bad)) << bad;
  EXPECT_TRUE(usbSelectorMatches("0781:5567", 0x0781, 0x5567, "1-2"));
  EXPECT_FALSE(usbSelectorMatches("0781:5567", 0x0781, 0x5568, "1-2"));
  EXPECT_TRUE(usbSelectorMatches("1-2", 1, 2, "1-2"));
  // A path must match as a whole: 1-2.1 is a device behind a hub at 1-2, not the device at 1-2
  // itself.
  EXPECT_FALSE(usbSelectorMatches("1-2", 1, 2, "1-2.1"));
  EXPECT_TRUE(usbSelectorMatches("all", 1, 2, "9-9"));
}

TEST(LibusbHost, ADeviceWithAMountedOrSwappedBlockDeviceIsInUse) {
  // A sysfs-like tree: the interface's SCSI disk sdz with one partition.
  std::string root = std::string(TARVIK_BINARY_DIR) + "/scratch/sysfs-" + std::to_string(getpid());
  std::string disk = root + "/host7/target7:0:0/7:0:0:0/block/sdz";
  ASSERT_EQ(system(("mkdir -p '" + disk + "/sdz1'").c_str()), 0);
  std::ofstream(disk + "/dev") << "8:240\n";
  std::ofstream(disk + "/sdz1/dev") << "8:241\n";
  std::ofstream(root + "/host7/dev") << "1:1\n";  // not below a block folder
  std::vector<std::string> devs = linuxBlockDevicesBelow(root);
  // Sorting keeps the comparison independent of the order in which folders are walked.
  std::sort(devs.begin(), devs.end());
  EXPECT_EQ(devs, (std::vector<std::string>{"8:240", "8:241"}));
  // The third field is the major:minor number. Only the partition 8:241 is mounted, and that is
  // enough for the whole device to count as in use.
  std::string mounted = "36 25 8:241 / /media/stick rw,relatime shared:1 - vfat /dev/sdz1 rw\n";
  std::string other = "36 25 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
  EXPECT_TRUE(linuxBlockDeviceInUse(devs, other + mounted, {}));
  EXPECT_FALSE(linuxBlockDeviceInUse(devs, other, {}));
  // The last argument lists swap devices by number; here the disk is in use without any mount.
  EXPECT_TRUE(linuxBlockDeviceInUse(devs, other, {"8:240"}));
  EXPECT_TRUE(linuxBlockDevicesBelow(root + "/nothing-here").empty());
  ASSERT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
}

TEST(LibusbHost, StartsAndLooksWithoutTakingAnythingUnnamed) {
  Ref<UsbHostStack> stack = UsbHostStack::create(S("usbtest.driver"));
  ASSERT_TRUE(stack);
  EXPECT_FALSE(LibusbHost::create(stack, {"1-2;x"}));
  // A selector that names no device here: nothing is attached, whatever the machine has.
  Ref<LibusbHost> host = LibusbHost::create(stack, {"ffff:fffe"});
  if (!host) GTEST_SKIP() << "libusb cannot start on this machine";
  EXPECT_EQ(host->poll(), 0u);
  EXPECT_TRUE(stack->devices().empty());
}

TEST(UsbHostProgram, RefusesBadCommandLinesAndEndsWhenNothingAttaches) {
  // Returns the program's exit code, or -1 when it could not be spawned or did not exit normally,
  // so a crash cannot pass for an expected code.
  auto exitOf = [](std::vector<std::string> argv) {
    argv.insert(argv.begin(), std::string(TARVIK_BINARY_DIR) + "/bin/usbhost");
    std::vector<char*> args;
    // The pointers refer to the strings in argv, so the program path must be inserted before this
    // loop and argv left unchanged until the spawn.
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int r = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    int st = 0;
    if (r != 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
    return WEXITSTATUS(st);
  };
  EXPECT_EQ(exitOf({}), 2);
  EXPECT_EQ(exitOf({"--sim"}), 2);
  EXPECT_EQ(exitOf({"--address", "128", "--sim", "x.img"}), 2);
  // The program rejects a leading minus itself, because strtoul would accept it and wrap the
  // value.
  EXPECT_EQ(exitOf({"--controller", "-1", "--sim", "x.img"}), 2);
  EXPECT_EQ(exitOf({"--libusb", "1-2;reboot"}), 2);
  EXPECT_EQ(exitOf({"--bogus", "1"}), 2);
  // The command line is valid but nothing attaches, which gives 1 instead of 2.
  EXPECT_EQ(exitOf({"--sim", "/nonexistent/disk.img"}), 1);
  // The kind is not checked during parsing, so an unknown one also ends in 1.
  EXPECT_EQ(exitOf({"--kind", "XHCI", "--sim", "/nonexistent/disk.img"}), 1);
}
