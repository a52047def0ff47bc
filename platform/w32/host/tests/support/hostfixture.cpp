/*
 * Gives a test a private emulated Windows host and, where needed, a second process to contend
 * with. Host's constructor makes a folder, points the environment into it and turns hosted mode
 * on; its destructor undoes this. standardDisk runs the whole chain: it computes a layout, has
 * image() or a hand-written table lay it down, fills the partitions through format() and publishes
 * the result with configure(). The environment and the hosted flag belong to the process, so one
 * Host should live at a time. Peer starts this same binary again over two pipes, and peerRole,
 * answer and waitForEnd are used at the far end.
 */
#include "hostfixture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace w32fx {

// A command killed by a signal or a shell that can't start also gives a non-zero status, so both
// count as failure.
bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// The exit status is dropped: a failed command shows only in its text, and a pipe that can't be
// opened gives an empty string.
std::string capture(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::string shq(const std::string& s) {
  std::string o = "'";
  for (char c : s) {
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
    // and a new one opened: it's becomes 'it'\''s'.
    if (c == '\'') o += "'\\''";
    else o += c;
  }
  return o + "'";
}

// Skips whatever stands between label and number, line ends and a minus sign included: "Block
// size:   4096" gives 4096, but "x: -5" gives 5.
long long numberAfter(const std::string& text, const std::string& label) {
  size_t at = text.find(label);
  if (at == std::string::npos) return -1;
  at += label.size();
  while (at < text.size() && (text[at] < '0' || text[at] > '9')) ++at;
  if (at >= text.size()) return -1;
  return std::strtoll(text.c_str() + at, nullptr, 10);
}

Host::Host(const char* tag) {
  const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
  // Outside a running test there is no test info, hence "none".
  std::string name = t ? std::string(t->test_suite_name()) + "." + t->name() : "none";
  // Names of parameterised tests contain slashes, which would split the folder name into levels.
  for (char& c : name)
    if (c == '/') c = '_';
  // The process id keeps test processes that run side by side out of each other's folders.
  dir = std::string(TARVIK_BINARY_DIR) + "/w32fx/" + tag + "-" + name + "-" + std::to_string(getpid());
  run("rm -rf " + shq(dir) + " && mkdir -p " + shq(dir));
  config = dir + "/w32host.conf";
  configure("");
  // A root of its own: the shadow-copy store and the record of this test's host.
  const char* root = std::getenv("TARVIK_ROOT");
  // An unset variable and an empty one are both kept as "", and the destructor unsets the variable
  // in either case.
  oldRoot = root ? root : "";
  ::setenv("TARVIK_ROOT", (dir + "/root").c_str(), 1);
  // And a runtime folder of its own: the channels of this test's services never meet another's.
  const char* runFolder = std::getenv("TARVIK_RUN");
  oldRun = runFolder ? runFolder : "";
  ::setenv("TARVIK_RUN", (dir + "/run").c_str(), 1);
  Sys::setHostedForTest(true);
}

Host::~Host() {
  Sys::setHostedForTest(false);
  ::unsetenv("TARVIK_W32_CONFIG");
  if (oldRoot.empty()) ::unsetenv("TARVIK_ROOT");
  else ::setenv("TARVIK_ROOT", oldRoot.c_str(), 1);
  if (oldRun.empty()) ::unsetenv("TARVIK_RUN");
  else ::setenv("TARVIK_RUN", oldRun.c_str(), 1);
  run("rm -rf " + shq(dir));
}

std::string Host::image(const std::string& name, u64 sectors, const std::string& script,
                        u32 sectorSize) {
  std::string path = dir + "/" + name;
  // truncate only sets the length, so the image takes almost no room: 262144 sectors of 512 bytes
  // make a 134217728-byte file.
  std::string cmd = "truncate -s " + std::to_string(sectors * sectorSize) + " " + shq(path);
  if (!run(cmd)) return {};
  if (!script.empty()) {
    std::string s = "printf %s " + shq(script) + " | sfdisk --no-reread --no-tell-kernel -q" +
                    (sectorSize != 512 ? " --sector-size " + std::to_string(sectorSize) : std::string()) +
                    " " + shq(path);
    if (!run(s)) return {};
  }
  return path;
}

bool Host::format(const std::string& image, u64 start, u64 count, const std::string& fs,
                  const std::string& label, u32 sectorSize) {
  // The file system is built in a scratch file of exactly the partition's size, so the mkfs tool
  // can't reach the sectors around it.
  std::string part = image + ".part";
  u64 bytes = count * sectorSize;
  if (!run("rm -f " + shq(part) + " && truncate -s " + std::to_string(bytes) + " " + shq(part)))
    return false;
  std::string ss = std::to_string(sectorSize);
  bool ok;
  if (fs == "fat32" || fs == "fat16" || fs == "fat")
    ok = run("mkfs.vfat " + (fs == "fat" ? std::string() : "-F " + fs.substr(3)) + " -S " + ss +
             " -n " + shq(label) + " " + shq(part));
  else if (fs == "ext4")
    ok = run("mke2fs -q -F -t ext4 -L " + shq(label) + " " + shq(part));
  else if (fs == "ntfs")
    ok = run("mkntfs -F -Q -q -s " + ss + " -L " + shq(label) + " " + shq(part));
  else
    ok = false;
  // seek counts in units of bs, so start stays in sectors. notrunc keeps the image beyond the
  // partition; sparse skips blocks of zeros, which relies on the target sectors still being zero.
  ok = ok && run("dd if=" + shq(part) + " of=" + shq(image) + " bs=" + ss + " seek=" +
                 std::to_string(start) + " conv=notrunc,sparse status=none");
  run("rm -f " + shq(part));
  return ok;
}

void Host::configure(const std::string& lines) {
  // The temporary stream closes at the end of this statement, so the lines are in the file before
  // the next step.
  std::ofstream(config) << lines;
  ::setenv("TARVIK_W32_CONFIG", config.c_str(), 1);
}

namespace {
void entry(std::vector<u8>& sec, u32 slot, u8 type, u64 start, u64 count) {
  // MBR entries start at byte 446 and take 16 bytes, so slot 1 is at 462. Type, first sector and
  // count go to offsets 4, 8 and 12; the cylinder-head-sector bytes stay zero.
  u8* e = sec.data() + 446 + 16 * slot;
  e[4] = type;
  le::put32(e + 8, static_cast<u32>(start));
  le::put32(e + 12, static_cast<u32>(count));
  sec[510] = 0x55;
  sec[511] = 0xAA;
}

// Writes the MBR and a chain of two extended boot records, one for each logical partition. With
// 4096-byte sectors mib is 256, so ext is sector 14592 and ebr2 is sector 16896.
bool writeStandardTable(const std::string& path, u32 ss, const Host::Disk& d) {
  u64 mib = 1048576 / ss;
  u64 ext = 57 * mib, ebr2 = 66 * mib;
  std::vector<u8> mbr(ss), e1(ss), e2(ss);
  entry(mbr, 0, 0x0C, d.start[0], d.count[0]);
  entry(mbr, 1, 0x07, d.start[1], d.count[1]);
  entry(mbr, 2, 0x05, ext, 71 * mib);
  entry(e1, 0, 0x83, d.start[2] - ext, d.count[2]);
  // A logical partition's start counts from its own boot record, but the link to the next record
  // counts from the extended partition: 66 - 57 = 9 MiB. The link spans record and partition, 67 +
  // 8 - 66 = 9 MiB.
  entry(e1, 1, 0x05, ebr2 - ext, d.start[3] + d.count[3] - ebr2);
  entry(e2, 0, 0x06, d.start[3] - ebr2, d.count[3]);
  // Opening for both reading and writing keeps the image's length; output alone would truncate it.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  for (auto [at, sec] : {std::pair<u64, std::vector<u8>*>{0, &mbr}, {ext, &e1}, {ebr2, &e2}}) {
    f.seekp(static_cast<std::streamoff>(at * ss));
    f.write(reinterpret_cast<const char*>(sec->data()), ss);
  }
  return bool(f);
}
}  // namespace

// Any failure returns early with ok still false, so callers must check ok before they use the
// disk.
Host::Disk Host::standardDisk(const std::string& name, u32 ss, u32 number, const std::string& extra) {
  Disk d;
  d.sectorSize = ss;
  u64 mib = 1048576 / ss;
  const u64 startMiB[4] = {1, 41, 58, 67}, sizeMiB[4] = {40, 16, 8, 8};
  const char* fs[4] = {ss == 512 ? "fat32" : "fat", "ntfs", "ext4", "fat"};
  const char* configFs[4] = {ss == 512 ? "FAT32" : "FAT", "NTFS", "EXT4", "FAT"};
  std::string script = "label: dos\n";
  const char* types[4] = {"c", "7", "83", "6"};
  for (u32 i = 0; i < 4; ++i) {
    d.start[i] = startMiB[i] * mib;
    d.count[i] = sizeMiB[i] * mib;
    d.fileSystem[i] = configFs[i];
    // The extended partition (57 to 128 MiB) has to be in the script before the logical partitions
    // that lie inside it.
    if (i == 2)
      script += "start=" + std::to_string(57 * mib) + ", size=" + std::to_string(71 * mib) + ", type=5\n";
    script += "start=" + std::to_string(d.start[i]) + ", size=" + std::to_string(d.count[i]) +
              ", type=" + types[i] + "\n";
  }
  if (ss != 512) {
    // sfdisk writes tables of 512-byte sectors only: the same table in 4096-byte units by hand.
    d.path = image(name, 128 * mib, "", ss);
    if (d.path.empty() || !writeStandardTable(d.path, ss, d)) return d;
  } else {
    d.path = image(name, 128 * mib, script, ss);
  }
  if (d.path.empty()) return d;
  for (u32 i = 0; i < 4; ++i)
    if (!format(d.path, d.start[i], d.count[i], fs[i], d.label[i], ss)) return d;
  std::string lines = extra + "disk " + std::to_string(number) + " " + d.path + " " + std::to_string(ss) + "\n";
  const char letters[4] = {'C', 'D', 'E', 'F'};
  for (u32 i = 0; i < 4; ++i)
    lines += std::string("volume ") + letters[i] + " " + std::to_string(number) + " " +
             std::to_string(d.partition[i]) + " " + configFs[i] + "\n";
  // Reached only after the four file systems are in place, so a half-made disk is never
  // configured.
  configure(lines);
  d.ok = true;
  return d;
}

std::string Host::extract(const Disk& d, u32 i, const std::string& name) {
  std::string out = dir + "/" + name;
  run("dd if=" + shq(d.path) + " of=" + shq(out) + " bs=" + std::to_string(d.sectorSize) +
      " skip=" + std::to_string(d.start[i]) + " count=" + std::to_string(d.count[i]) + " status=none");
  return out;
}

extern "C" char** environ;

Peer::Peer(const std::string& role) {
  int toPeer[2], fromPeer[2];
  if (::pipe(toPeer) != 0) return;
  if (::pipe(fromPeer) != 0) {
    ::close(toPeer[0]);
    ::close(toPeer[1]);
    return;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, toPeer[0], 0);
  posix_spawn_file_actions_adddup2(&fa, fromPeer[1], 1);
  // Were the peer to keep the write end of its own input, it would never see that input end.
  posix_spawn_file_actions_addclose(&fa, toPeer[1]);
  posix_spawn_file_actions_addclose(&fa, fromPeer[0]);
  std::vector<std::string> env;
  // An inherited role is left out, so a peer started from a peer finds just the new one.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "W32FX_PEER=", 11) != 0) env.push_back(*e);
  env.push_back("W32FX_PEER=" + role);
  // These pointers lead into the strings of env, so env must not grow after this point.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  pid_t p;
  if (posix_spawn(&p, "/proc/self/exe", &fa, nullptr, argv, envp.data()) == 0) pid = p;
  posix_spawn_file_actions_destroy(&fa);
  ::close(toPeer[0]);
  ::close(fromPeer[1]);
  in_ = toPeer[1];
  out_ = fromPeer[0];
  // Blocks until the ready line is complete or the peer ends. Reading byte by byte takes nothing
  // beyond the newline.
  char c;
  while (pid > 0 && ::read(out_, &c, 1) == 1 && c != '\n') line += c;
}

void Peer::kill() {
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  // Already reaped above; -1 keeps the destructor from waiting for the process again.
  pid = -1;
}

Peer::~Peer() {
  // The input must close before the wait: a peer in waitForEnd ends only on that, and waitpid
  // would otherwise block for good.
  if (in_ >= 0) ::close(in_);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  if (out_ >= 0) ::close(out_);
}

std::string peerRole() {
  const char* r = std::getenv("W32FX_PEER");
  return r ? r : "";
}

void answer(const std::string& line) {
  // The newline is what releases the Peer constructor in the test.
  std::string l = line + "\n";
  ssize_t n = ::write(1, l.data(), l.size());
  (void)n;
}

void waitForEnd() {
  char c;
  // Bytes that arrive are thrown away; end of input gives 0 and ends the loop.
  while (::read(0, &c, 1) > 0) {
  }
}

}  // namespace w32fx
