// Publishing devices under names, and opening them by name. In this process a published device
// is reached through a client object of its own (each client has its own attached memory);
// other processes reach it over the service protocol (remote.cpp).
#include <map>
#include <mutex>
#include <string>

#include "remote.h"
#include "svc/disk/forwarder.h"

namespace {
std::mutex& regLock() {
  static std::mutex m;
  return m;
}
std::map<std::string, Ref<BlockDevice>>& registry() {
  static auto* r = new std::map<std::string, Ref<BlockDevice>>();
  return *r;
}

// A client of a device published in this process, with attached memory of its own.
class LocalClient : public BlockDevForwarder {
 public:
  explicit LocalClient(const Ref<BlockDevice>& dev) : BlockDevForwarder(dev) {}
  u32 readMem(u64 lba, u32 count, u32 offset) override {
    u8* p;
    Ref<PMem> keep;
    u32 n = fit(count, offset, &p, &keep);
    return n ? base_->read(lba, n, p) : 0;
  }
  u32 writeMem(u64 lba, u32 count, u32 offset) override {
    u8* p;
    Ref<PMem> keep;
    u32 n = fit(count, offset, &p, &keep);
    return n ? base_->write(lba, n, p) : 0;
  }
  bool setMemory(const Ref<PMem>& mem) override {
    std::lock_guard<std::mutex> g(lock_);
    mem_ = mem;
    return true;
  }

 private:
  u32 fit(u32 count, u32 offset, u8** where, Ref<PMem>* keep) {
    std::lock_guard<std::mutex> g(lock_);
    *keep = mem_;
    *where = nullptr;
    u64 room = mem_ ? blockdev_proto::blocksInMemory(mem_->size(), offset, base_->blockSize()) : 0;
    if (room == 0) return 0;
    *where = mem_->address() + offset;
    return room < count ? static_cast<u32>(room) : count;
  }
  std::mutex lock_;
  Ref<PMem> mem_;
};
}  // namespace

Ref<BlockDev> BlockDev::create(const Ref<String>& name) {
  if (!isValidServiceName(name)) return nullptr;
  {
    std::lock_guard<std::mutex> g(regLock());
    auto it = registry().find(name->chars());
    if (it != registry().end()) return Ref<BlockDev>(new (std::nothrow) LocalClient(it->second));
  }
  return blockdev_remote::open(name);
}

Ref<BlockdevService> BlockdevService::create2(const Ref<String>& name,
                                              const Ref<BlockDevice>& dev) {
  if (!dev || !isValidServiceName(name)) return nullptr;
  Ref<BlockdevService> s(new (std::nothrow) BlockdevService());
  if (!s) return nullptr;
  {
    std::lock_guard<std::mutex> g(regLock());
    if (registry().count(name->chars())) return nullptr;
    registry()[name->chars()] = dev;
  }
  s->name_ = name;
  s->impl_ = blockdev_remote::serve(name, dev);
  if (!s->impl_) {
    // Served by another process already (or no socket to be had): not published.
    std::lock_guard<std::mutex> g(regLock());
    registry().erase(name->chars());
    return nullptr;
  }
  s->published_ = true;
  return s;
}

void BlockdevService::withdraw() {
  if (!published_) return;
  published_ = false;
  Ref<Object> impl = impl_;
  impl_ = nullptr;
  blockdev_remote::stop(impl);
  std::lock_guard<std::mutex> g(regLock());
  registry().erase(name_->chars());
}

BlockdevService::~BlockdevService() { withdraw(); }
