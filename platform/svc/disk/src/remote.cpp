// The block-device service protocol over basekit channels.
//
// Server: one thread per published device receives the requests of every client and answers
// them one at a time, calling the device. Each connection has its own attached memory (kept as
// the connection's data), so that two clients of one device never transfer through each other's
// memory; readMem/writeMem move the data between that memory and the device with read/write.
//
// Client: every BlockDev operation is one request (reads and writes that carry their data in the
// messages are split into requests of at most kMaxMessageData). Every reply field is checked before
// use: a reply without a result, with a result larger than asked, or with a payload that does
// not match its result counts as a failure.
#include "remote.h"

#include <atomic>
#include <cstring>
#include <vector>

namespace blockdev_remote {
namespace {
using namespace blockdev_proto;

constexpr u32 kMaxBlockSize = 1u << 20;

bool validBlockSize(u32 bs) { return bs >= 512 && bs <= kMaxBlockSize && (bs & (bs - 1)) == 0; }

// ---- server ----

class ConnectionMemory : public Object {
 public:
  Ref<PMem> mem;
};

class Server : public Object, public virtual Exec {
 public:
  Ref<Chn> chn;
  Ref<BlockDevice> dev;
  Ref<Thd> thd;

  void run() override {
    while (Ref<InMsg> m = chn->receive()) handle(m);
  }

 private:
  static bool args(const Ref<InMsg>& m, u8* buf, u32 n) {
    return m->payloadSize() >= n && readFully(*m->input(), buf, n) == n;
  }

  Ref<PMem> memoryOf(const Ref<InMsg>& m) {
    Ref<ConnectionMemory> c = m->connectionData().cast<ConnectionMemory>();
    return c ? c->mem : nullptr;
  }

  // Blocks of count that fit in mem from offset (a request is cut to them).
  static u32 fit(const Ref<PMem>& mem, u32 bs, u32 count, u32 offset) {
    u64 room = mem ? blocksInMemory(mem->size(), offset, bs) : 0;
    return room < count ? static_cast<u32>(room) : count;
  }

  void handle(const Ref<InMsg>& m) {
    Ref<OutMsg> r = OutMsg::create();
    if (!r) return;  // the request is answered empty when it is dropped
    OutStrm& out = *r->output();
    u8 a[kMemArgsSize];
    switch (m->code()) {
      case kReqBlockCount: {
        u64 n = dev->blockCount();
        if (n) {
          le::put64(a, n);
          writeFully(out, a, 8);
        }
        r->setResult(n ? 1 : 0);
        break;
      }
      case kReqBlockSize:
        r->setResult(dev->blockSize());
        break;
      case kReqRead: {
        if (m->payloadSize() != kTransferArgsSize || !args(m, a, kTransferArgsSize)) break;
        TransferArgs t = getTransfer(a);
        u64 lba = t.first;
        u32 count = t.count;
        u32 bs = dev->blockSize();
        if (lba == kIdentifyBlock) {
          if (count == 0 || !validBlockSize(bs)) {
            r->setResult(0);
            break;
          }
          std::vector<u8> id(bs, 0);
          u32 got = dev->read(lba, 1, id.data());
          writeFully(out, id.data(), kIdentifyBytes);
          r->setResult(got ? 1 : 0);
          break;
        }
        if (count == 0 || !validBlockSize(bs)) {
          r->setResult(0);
          break;
        }
        u32 n = count < kMaxMessageData / bs ? count : kMaxMessageData / bs;
        std::vector<u8> buf(u64{n} * bs);
        u32 got = dev->read(lba, n, buf.data());
        if (got > n) got = 0;  // a device that claims more than asked moved nothing we trust
        writeFully(out, buf.data(), got * bs);
        r->setResult(got);
        break;
      }
      case kReqWrite: {
        if (!args(m, a, kTransferArgsSize)) break;
        TransferArgs t = getTransfer(a);
        u64 lba = t.first;
        u32 count = t.count;
        u32 bs = dev->blockSize();
        // The data must be exactly count blocks: anything else is refused and nothing written.
        if (lba == kIdentifyBlock || count == 0 || !validBlockSize(bs) ||
            !writeCarriesData(m->payloadSize(), count, bs)) {
          r->setResult(0);
          break;
        }
        std::vector<u8> buf(u64{count} * bs);
        if (readFully(*m->input(), buf.data(), static_cast<u32>(buf.size())) != buf.size()) {
          r->setResult(0);
          break;
        }
        u32 got = dev->write(lba, count, buf.data());
        r->setResult(got > count ? 0 : got);
        break;
      }
      case kReqInfo: {
        Ref<String> texts[kInfoTextCount] = {dev->controller(), dev->channel(), dev->device(), dev->lun(),
                                dev->name(),       dev->serial(),  dev->vendor(), dev->firmware()};
        Ref<String> empty = String::create("");
        for (Ref<String>& t : texts) (t ? t : empty)->write(out);
        r->setResult(1);
        break;
      }
      case kReqSetMemory: {
        if (m->payloadSize() != kValueArgSize || !args(m, a, kValueArgSize)) break;
        u32 handle = le::get32(a);
        Ref<ConnectionMemory> c = makeRef<ConnectionMemory>();
        if (!c) break;
        c->mem = handle ? PMem::open(handle) : nullptr;
        m->setConnectionData(c);
        r->setResult(c->mem ? 1 : 0);
        break;
      }
      case kReqReadMem:
      case kReqWriteMem: {
        if (m->payloadSize() != kMemArgsSize || !args(m, a, kMemArgsSize)) break;
        MemArgs t = getMem(a);
        u64 lba = t.first;
        u32 count = t.count;
        u32 offset = t.offset;
        Ref<PMem> mem = memoryOf(m);
        u32 bs = dev->blockSize();
        u32 n = validBlockSize(bs) ? fit(mem, bs, count, offset) : 0;
        if (lba == kIdentifyBlock && n > 1) n = 1;
        u32 got = 0;
        if (n) {
          u8* p = mem->address() + offset;
          got = m->code() == kReqReadMem ? dev->read(lba, n, p) : dev->write(lba, n, p);
          if (got > n) got = 0;
        }
        r->setResult(got);
        break;
      }
      case kReqFlags:
        r->setResult(dev->flags());
        break;
      case kReqSetFlags:
        if (m->payloadSize() != kValueArgSize || !args(m, a, kValueArgSize)) break;
        r->setResult(dev->setFlags(le::get32(a)));
        break;
      case kReqFlagMask:
        r->setResult(dev->flagMask());
        break;
      case kReqMaxTransfer:
        r->setResult(dev->maxTransfer());
        break;
      case kReqServiceFlag:
        r->setResult(dev->serviceFlag());
        break;
      default:
        break;  // unknown request: a reply without result
    }
    m->reply(r);
  }
};

// ---- client ----

class RemoteDev : public Object, public virtual BlockDev {
 public:
  Ref<Con> con;

  u32 blockSize() override {
    u32 bs = bs_.load();
    if (bs) return bs;
    u32 v;
    if (!ask(kReqBlockSize, nullptr, 0, &v) || !validBlockSize(v)) return 0;
    bs_.store(v);
    return v;
  }

  u64 blockCount() override {
    u32 v;
    Ref<InMsg> r = ask(kReqBlockCount, nullptr, 0, &v);
    if (!r || v != 1 || r->payloadSize() != 8) return 0;
    u8 b[8];
    if (readFully(*r->input(), b, 8) != 8) return 0;
    return le::get64(b);
  }

  u32 read(u64 lba, u32 count, void* buf) override {
    if (!buf || count == 0) return 0;
    u32 bs = blockSize();
    if (!bs) return 0;
    u8* dst = static_cast<u8*>(buf);
    u8 a[kTransferArgsSize];
    if (lba == kIdentifyBlock) {
      put(a, TransferArgs{lba, 1});
      u32 v;
      Ref<InMsg> r = ask(kReqRead, a, kTransferArgsSize, &v);
      if (!r || v > 1 || r->payloadSize() != kIdentifyBytes) return 0;
      u8 id[kIdentifyBytes];
      if (readFully(*r->input(), id, kIdentifyBytes) != kIdentifyBytes) return 0;
      u64 room = u64{count} * bs;
      std::memcpy(dst, id, room < kIdentifyBytes ? room : kIdentifyBytes);
      return v;
    }
    u32 per = kMaxMessageData / bs;
    u32 done = 0;
    while (done < count) {
      u64 at = lba + done;
      if (at < lba || at == kIdentifyBlock) break;  // never wraps round to block 0
      u32 n = count - done < per ? count - done : per;
      put(a, TransferArgs{at, n});
      u32 got;
      Ref<InMsg> r = ask(kReqRead, a, kTransferArgsSize, &got);
      if (!r || got > n || r->payloadSize() != u64{got} * bs) break;
      if (readFully(*r->input(), dst + u64{done} * bs, got * bs) != got * bs) break;
      done += got;
      if (got < n) break;
    }
    return done;
  }

  u32 write(u64 lba, u32 count, const void* buf) override {
    if (!buf || count == 0 || lba == kIdentifyBlock) return 0;
    u32 bs = blockSize();
    if (!bs) return 0;
    const u8* src = static_cast<const u8*>(buf);
    u32 per = kMaxMessageData / bs;
    u32 done = 0;
    while (done < count) {
      u64 at = lba + done;
      if (at < lba || at == kIdentifyBlock) break;
      u32 n = count - done < per ? count - done : per;
      u8 a[kTransferArgsSize];
      put(a, TransferArgs{at, n});
      u32 got;
      if (!ask(kReqWrite, a, kTransferArgsSize, &got, src + u64{done} * bs, n * bs) || got > n)
        break;
      done += got;
      if (got < n) break;
    }
    return done;
  }

  u32 readMem(u64 lba, u32 count, u32 offset) override {
    return memTransfer(kReqReadMem, lba, count, offset);
  }
  u32 writeMem(u64 lba, u32 count, u32 offset) override {
    return memTransfer(kReqWriteMem, lba, count, offset);
  }

  bool setMemory(const Ref<PMem>& mem) override {
    u8 a[kValueArgSize];
    le::put32(a, mem ? mem->handle() : 0);
    u32 v;
    Ref<InMsg> r = ask(kReqSetMemory, a, kValueArgSize, &v);
    std::lock_guard<std::mutex> g(lock_);
    // The memory is kept here while the service uses it (its handle opens while it lives).
    mem_ = (r && v == 1) ? mem : nullptr;
    return mem ? (r && v == 1) : bool(r);
  }

  Ref<String> controller() override { return text(kInfoController); }
  Ref<String> channel() override { return text(kInfoChannel); }
  Ref<String> device() override { return text(kInfoDevice); }
  Ref<String> lun() override { return text(kInfoLun); }
  Ref<String> name() override { return text(kInfoName); }
  Ref<String> serial() override { return text(kInfoSerial); }
  Ref<String> vendor() override { return text(kInfoVendor); }
  Ref<String> firmware() override { return text(kInfoFirmware); }
  u32 flagMask() override { return value(kReqFlagMask); }
  u32 flags() override { return value(kReqFlags); }
  u32 setFlags(u32 v) override {
    u8 a[kValueArgSize];
    le::put32(a, v);
    u32 res;
    return ask(kReqSetFlags, a, kValueArgSize, &res) ? res : 0;
  }
  u32 maxTransfer() override { return value(kReqMaxTransfer); }
  u32 serviceFlag() override { return value(kReqServiceFlag); }

 private:
  // Sends one request; the reply when it came with a result (stored in *result).
  Ref<InMsg> ask(u32 code, const u8* args, u32 n, u32* result, const u8* data = nullptr,
                 u32 dataLen = 0) {
    Ref<OutMsg> m = OutMsg::create(n + dataLen);
    if (!m) return nullptr;
    m->setCode(code);
    if (n && writeFully(*m->output(), args, n) != n) return nullptr;
    if (dataLen && writeFully(*m->output(), data, dataLen) != dataLen) return nullptr;
    Ref<InMsg> r = con->call(m);
    if (!r || !r->resultSet()) return nullptr;
    *result = r->result();
    return r;
  }

  u32 value(u32 code) {
    u32 v;
    return ask(code, nullptr, 0, &v) ? v : 0;
  }

  Ref<String> text(u32 which) {
    u32 v;
    Ref<InMsg> r = ask(kReqInfo, nullptr, 0, &v);
    Ref<String> t;
    if (r && v == 1) {
      for (u32 i = 0; i <= which; ++i) {
        t = String::create(*r->input(), kInfoTextMax);
        if (!t) break;
      }
    }
    return t ? t : String::create("");
  }

  u32 memTransfer(u32 code, u64 lba, u32 count, u32 offset) {
    Ref<PMem> mem;
    {
      std::lock_guard<std::mutex> g(lock_);
      mem = mem_;
    }
    u32 bs = blockSize();
    u64 room = mem ? blocksInMemory(mem->size(), offset, bs) : 0;
    if (room == 0 || count == 0) return 0;
    u8 a[kMemArgsSize];
    put(a, MemArgs{lba, count, offset});
    u32 got;
    if (!ask(code, a, kMemArgsSize, &got)) return 0;
    // More than asked, or more than fits, is a broken answer: nothing is taken as moved.
    return (got <= count && got <= room) ? got : 0;
  }

  std::atomic<u32> bs_{0};
  std::mutex lock_;
  Ref<PMem> mem_;
};
}  // namespace

Ref<BlockDev> open(const Ref<String>& name) {
  Ref<Con> con = Con::create(name, 0);
  if (!con) return nullptr;
  Ref<RemoteDev> d = makeRef<RemoteDev>();
  if (!d) return nullptr;
  d->con = con;
  return d;
}

Ref<Object> serve(const Ref<String>& name, const Ref<BlockDevice>& dev) {
  Ref<Server> s = makeRef<Server>();
  if (!s || !dev) return nullptr;
  s->dev = dev;
  // Raw disk access: only this user's processes are served.
  s->chn = Chn::create(ConMan::ownUserOnly(), name);
  if (!s->chn) return nullptr;
  std::string tn = "bd " + std::string(name->chars());
  s->thd = Thd::create(s, Thd::kDefaultPriority, Thd::kDefaultStack, tn.c_str());
  if (!s->thd || !s->thd->start()) {
    s->chn->close();
    return nullptr;
  }
  return s;
}

void stop(const Ref<Object>& server) {
  Ref<Server> s = server.cast<Server>();
  if (!s) return;
  s->chn->close();
  s->thd->wait();
}
}  // namespace blockdev_remote
