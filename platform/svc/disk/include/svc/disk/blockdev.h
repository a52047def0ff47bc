// Block devices. BlockDev is the client interface that every disk, partition, area and layered
// device implements. Sector numbers are 64-bit; counts are 32-bit; every transfer answers the
// sectors it moved (0 on failure, fewer when it stopped early). Nothing is ever transferred past
// a device's end or past the attached memory.
#pragma once
#include <mutex>

#include "basekit/basekit.h"
#include "svc/disk/protocol.h"

class BlockDev : public virtual RefCount {
 public:
  // Opens the block-device service of that name: one published in this process or served by
  // another over the service protocol. Null at once when nobody serves the name or the name is
  // not a plain single component.
  static Ref<BlockDev> create(const Ref<String>& name);

  virtual u32 blockSize() = 0;
  virtual u64 blockCount() = 0;
  // Transfers between the device and the attached memory at a byte offset.
  virtual u32 readMem(u64 lba, u32 count, u32 offset) = 0;
  virtual u32 read(u64 lba, u32 count, void* buf) = 0;
  virtual u32 writeMem(u64 lba, u32 count, u32 offset) = 0;
  virtual u32 write(u64 lba, u32 count, const void* buf) = 0;
  // Attaches the shared memory used by readMem/writeMem (null detaches); true when attached.
  virtual bool setMemory(const Ref<PMem>& mem) = 0;
  virtual Ref<String> controller() = 0;
  virtual Ref<String> channel() = 0;
  virtual Ref<String> device() = 0;
  virtual Ref<String> lun() = 0;
  virtual Ref<String> name() = 0;
  virtual Ref<String> serial() = 0;
  virtual Ref<String> vendor() = 0;
  virtual Ref<String> firmware() = 0;
  virtual u32 flagMask() = 0;
  virtual u32 flags() = 0;
  virtual u32 setFlags(u32 value) = 0;
  virtual u32 maxTransfer() = 0;
  virtual u32 serviceFlag() = 0;
};

// The service side of a block device: the same operations plus a 32-bit block count.
class BlockDevice : public virtual BlockDev {
 public:
  virtual u32 blockCount32() {
    u64 n = blockCount();
    return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(n);
  }
};

// A published device. The name is withdrawn by withdraw() or when the last reference goes.
class BlockdevService : public Object {
 public:
  // Publishes dev under name, in this process and over the service protocol for other
  // processes. Null when the name is invalid or already published (here or by another process).
  static Ref<BlockdevService> create2(const Ref<String>& name, const Ref<BlockDevice>& dev);
  void withdraw();
  Ref<String> serviceName() const { return name_; }
  ~BlockdevService() override;

 private:
  friend class BlockdevServiceImpl;
  BlockdevService() = default;
  Ref<String> name_;
  Ref<Object> impl_;
  bool published_ = false;
};

// A convenient base for devices of this layer and of the system: holds the attached memory and
// does readMem/writeMem through read/write on it, with empty texts and no flags. Derived classes
// implement blockSize, blockCount, read and write.
class BlockDevBase : public Object, public virtual BlockDevice {
 public:
  u32 readMem(u64 lba, u32 count, u32 offset) override;
  u32 writeMem(u64 lba, u32 count, u32 offset) override;
  bool setMemory(const Ref<PMem>& mem) override;
  Ref<String> controller() override { return text(0); }
  Ref<String> channel() override { return text(1); }
  Ref<String> device() override { return text(2); }
  Ref<String> lun() override { return text(3); }
  Ref<String> name() override { return text(4); }
  Ref<String> serial() override { return text(5); }
  Ref<String> vendor() override { return text(6); }
  Ref<String> firmware() override { return text(7); }
  u32 flagMask() override { return 0; }
  u32 flags() override { return 0; }
  u32 setFlags(u32) override { return 0; }
  u32 maxTransfer() override { return 65536; }
  u32 serviceFlag() override { return 1; }

  // The eight texts in info order: controller, channel, device, lun, name, serial, vendor,
  // firmware. Unset texts are empty.
  void setText(u32 which, const Ref<String>& value);
  Ref<String> text(u32 which);

  // The attached memory (null when none).
  Ref<PMem> memory();

 protected:
  // How many of count blocks of this device fit in the attached memory from offset.
  u32 fitInMemory(u32 count, u32 offset, u8** where);

 private:
  std::mutex memLock_;
  Ref<PMem> mem_;
  Ref<String> texts_[kInfoTextCount];
};
