/*
 * Serves requests that publish the host's drives and volumes, mount shadow copies and tell where a
 * published volume lies on its disks. main creates the service with its channel and starts a
 * thread; run takes one message at a time, and serve carries it out and replies. Services,
 * devices, names and host paths sit in four parallel arrays where one index means one published
 * entry, so publish and withdraw change them together. shutdown closes the channel and then waits
 * for the thread.
 */
#include "adminservice.h"

#include <cstring>
#include <mutex>

#include "textio/stdio.h"
#include "textio/strconv.h"

namespace {
constexpr u32 kPhysicalDrives = 100;
constexpr u32 kLetters = 26;
constexpr const char* kShadowPathPrefix = "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy";

void log(const Ref<String>& line) { StdIO::stdOutPrinter()->print(line)->newline(); }

// Serves processes of this user alone: the channel hands out raw access to the host's drives.
class SameUserOnly : public Object, public virtual ConMan {
 public:
  bool accept() override { return false; }
  bool acceptPeer(const PeerInfo& peer) override {
    if (peer.known && peer.sameUser) return true;
    log(S("W32BlockDevAdmin: refused a client of user ")->append(StrConv::str(peer.uid)));
    return false;
  }
  void closed() override {}
};

// A shadow-copy device path of the host: the prefix and a decimal number.
bool isShadowPath(const Ref<String>& path) {
  if (!path || !path->startsWith(kShadowPathPrefix)) return false;
  u32 n = static_cast<u32>(std::strlen(kShadowPathPrefix));
  // One to ten digits have to follow the prefix: a path ending in ShadowCopy12 passes, while the
  // bare prefix, or a backslash after the number, does not.
  if (path->length() == n || path->length() > n + 10) return false;
  for (u32 i = n; i < path->length(); ++i)
    if (path->charAt(i) < '0' || path->charAt(i) > '9') return false;
  return true;
}

std::mutex gServiceLock;
Ref<W32BlockDevAdminService> gService;
}  // namespace

Ref<W32BlockDevAdminService> W32BlockDevAdminService::create() {
  Ref<W32BlockDevAdminService> s(new (std::nothrow) W32BlockDevAdminService());
  if (!s) return nullptr;
  s->channel_ = Chn::create(makeRef<SameUserOnly>(), S(kW32BlockDevAdminChannel));
  if (!s->channel_) return nullptr;
  return s;
}

W32BlockDevAdminService::~W32BlockDevAdminService() {
  if (channel_) channel_->close();
}

bool W32BlockDevAdminService::start() {
  thread_ = Thd::create(Ref<Exec>(this), Thd::kDefaultPriority, Thd::kDefaultStack, "W32BlockDevAdmin");
  return thread_ && thread_->start();
}

void W32BlockDevAdminService::run() {
  while (Ref<InMsg> m = channel_->receive()) serve(m);
}

void W32BlockDevAdminService::shutdown() {
  // Closing comes first: run returns only when receive yields no more messages, and waiting with
  // the channel still open would block.
  channel_->close();
  wait();
}

void W32BlockDevAdminService::wait() {
  if (thread_) thread_->wait();
}

void W32BlockDevAdminService::serve(const Ref<InMsg>& m) {
  Ref<OutMsg> r = OutMsg::create();
  if (!r) return;  // dropped requests are answered empty
  switch (m->code()) {
    case kAdminPublishAll:
      publishAll();
      break;
    case kAdminWithdrawAll:
      unpublishAll();
      break;
    case kAdminMount: {
      Ref<String> path = String::create(*m->input(), kAdminMaxText);
      Ref<String> name = path ? String::create(*m->input(), kAdminMaxText) : nullptr;
      r->setResult(path && name && mount(path, name) ? 1 : 0);
      break;
    }
    case kAdminLocation: {
      Ref<String> name = String::create(*m->input(), kAdminMaxText);
      Ref<W32VolumeLocations> v = name ? location(name) : nullptr;
      // An unknown name, a device without locations and a list longer than kAdminMaxLocations are
      // all answered with a count of 0, and v is not read again.
      u32 n = v && v->count() <= kAdminMaxLocations ? v->count() : 0;
      u8 b[kAdminLocationRecord];
      le::put32(b, n);
      writeFully(*r->output(), b, 4);
      for (u32 i = 0; i < n; ++i) {
        Ref<W32VolumeLocation> l = v->get(i);
        // Fields of a record: disk number at byte 0, first block at 4, block count at 12, ending
        // at byte 20. The 4-byte count went out once, ahead of the records.
        le::put32(b, l->diskNumber);
        le::put64(b + 4, l->firstBlock);
        le::put64(b + 12, l->blockCount);
        writeFully(*r->output(), b, kAdminLocationRecord);
      }
      break;
    }
    default:
      break;  // an empty reply
  }
  m->reply(r);
}

bool W32BlockDevAdminService::publish(const Ref<W32DriveDevice>& dev, const Ref<String>& name,
                                      const Ref<String>& hostPath) {
  Ref<BlockdevService> svc = BlockdevService::create2(name, Ref<BlockDevice>(dev));
  if (!svc) {
    log(S("W32BlockDevAdmin: not published: ")->append(name));
    return false;
  }
  (void)services_.append(svc);
  (void)names_.append(name);
  (void)devices_.append(dev);
  (void)paths_.append(hostPath);
  return true;
}

// i must be below the count. The entries after it move down one place: with four entries and i =
// 1, entry 2 goes to 1, 3 goes to 2, and the last slot is cut off. The others keep their order.
void W32BlockDevAdminService::withdraw(u32 i) {
  services_.at(i)->withdraw();
  auto erase = [i](auto& a) {
    for (u32 k = i; k + 1 < a.count(); ++k) a.at(k) = a.at(k + 1);
    (void)a.resize(a.count() - 1);
  };
  erase(services_);
  erase(devices_);
  erase(names_);
  erase(paths_);
}

void W32BlockDevAdminService::publishAll() {
  if (published_) return;
  published_ = true;
  const HostDriveApi api = HostDriveApi::current();
  for (u32 n = 0; n < kPhysicalDrives; ++n)
    if (u32 h = api.open(n)) api.close(h);
  u32 k = 0;
  for (u32 v = 0; v < kLetters; ++v) {
    Ref<W32DriveDevice> dev = W32DriveDevice::create(v | kW32VolumeBit);
    if (!dev) continue;
    // k counts the volumes that opened, not the letters: if only indexes 2 and 4 open, they get
    // the suffixes 0 and 1. A number is used up even when publishing fails.
    publish(dev, S("W32_VOL_BD")->append(StrConv::str(k++, 16)));
  }
  k = 0;
  for (u32 p = 0; p < kPhysicalDrives; ++p) {
    Ref<W32DriveDevice> dev = W32DriveDevice::create(p);
    if (!dev) continue;
    publish(dev, S("W32_PHYS_BD")->append(StrConv::str(k++, 16)));
  }
}

void W32BlockDevAdminService::unpublishAll() {
  if (!published_) return;
  // Mounted shadow copies are in the same arrays and go too. The services are withdrawn before
  // their references are dropped.
  for (u32 i = 0; i < services_.count(); ++i) services_.at(i)->withdraw();
  services_ = TArray<Ref<BlockdevService>>();
  devices_ = TArray<Ref<W32DriveDevice>>();
  names_ = TArray<Ref<String>>();
  paths_ = TArray<Ref<String>>();
  published_ = false;
}

bool W32BlockDevAdminService::mount(const Ref<String>& hostPath, const Ref<String>& serviceName) {
  // Only the host's shadow copies, and only under a name of their own: a client cannot publish
  // an arbitrary path, nor pose as one of the host's drives.
  if (!isShadowPath(hostPath) || !isShadowServiceName(serviceName)) {
    log(S("W32BlockDevAdmin: mount refused: ")->append(hostPath)->append(" as ")->append(serviceName));
    return false;
  }
  // A newer shadow copy of the volume takes the place of the one mounted before (released by
  // now, so nothing reads from it); the same copy twice is refused.
  for (u32 i = 0; i < names_.count(); ++i) {
    // Refused only when name and path both match. publishAll gives no path for its entries, hence
    // the null check.
    if (names_.at(i)->compare(*serviceName) != 0 || !paths_.at(i) || paths_.at(i)->compare(*hostPath) != 0) continue;
    log(S("W32BlockDevAdmin: published already: ")->append(serviceName));
    return false;
  }
  // The new device is created before the old entry is withdrawn, so a copy that cannot be opened
  // leaves the mounted one in place.
  Ref<W32DriveDevice> dev = W32DriveDevice::create(hostPath);
  if (!dev) return false;
  for (u32 i = 0; i < names_.count(); ++i)
    if (names_.at(i)->compare(*serviceName) == 0) {
      withdraw(i);
      break;
    }
  return publish(dev, serviceName, hostPath);
}

Ref<W32VolumeLocations> W32BlockDevAdminService::location(const Ref<String>& serviceName) {
  for (u32 i = 0; i < names_.count(); ++i)
    if (names_.at(i)->compare(*serviceName) == 0) return devices_.at(i)->location();
  return nullptr;
}

// Names come in order of publishing; a shadow copy that replaced an older one stands at the end.
std::vector<std::string> W32BlockDevAdminService::publishedNames() const {
  std::vector<std::string> out;
  for (u32 i = 0; i < names_.count(); ++i) out.push_back(names_.at(i)->chars());
  return out;
}

namespace HostDisk {
i32 main() {
  StdIO::stdOut(Debug::stream());
  // Missing functions are only logged; startup goes on.
  if (!HostDriveApi::bind()) log(S("hostdisk: the host's drive functions are not all there"));
  Ref<W32BlockDevAdminService> s = W32BlockDevAdminService::create();
  if (!s) {
    log(S("hostdisk: the channel W32BlockDevAdmin is served already"));
    return 1;
  }
  {
    std::lock_guard<std::mutex> g(gServiceLock);
    gService = s;
  }
  if (!s->start()) {
    log(S("hostdisk: the administration thread did not start"));
    return 1;
  }
  // Returning does not stop the service: its thread keeps serving, and service() hands out the
  // object for a later shutdown or wait.
  return 0;
}

// Null until main has created the service.
Ref<W32BlockDevAdminService> service() {
  std::lock_guard<std::mutex> g(gServiceLock);
  return gService;
}
}  // namespace HostDisk
