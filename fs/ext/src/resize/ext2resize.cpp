#include "fs/ext/ext2resize.h"

#include <algorithm>
#include <atomic>

#include "engine/base/logger.h"
#include "fs/ext/ext2filesystem.h"
#include "svc/launch/binary.h"
#include "textio/strconv.h"

bool EXT2FileSystem::resizeExternal(u64 newSize, u32* done, u32* total, const Ref<String>& device,
                                    u64 offset) {
  return Ext2Resize::run(newSize, done, total, device, offset, sectorSize_);
}

bool Ext2Resize::deviceTextSafe(const Ref<String>& device) {
  if (!device || device->length() == 0 || device->charAt(0) == '-') return false;
  for (u32 i = 0; i < device->length(); ++i) {
    unsigned char c = static_cast<unsigned char>(device->charAt(i));
    if (c < 0x20 || c == 0x7F || c == '?') return false;
  }
  return true;
}

Ref<String> Ext2Resize::uniqueChannelName() {
  static std::atomic<u32> counter{0};
  Ref<String> name = S("Resize2FSProgress-");
  name = name->append(StrConv::str(Proc::current(), 16u));
  name = name->append("-");
  name = name->append(StrConv::str(counter.fetch_add(1) + 1));
  name = name->append("-");
  return name->append(StrConv::str(Clock::tick(), 16u));
}

namespace {

void logLine(u32 level, const char* text, const Ref<String>& detail = nullptr) {
  Ref<CharPrinter> p = Logger::log(level)->print(text);
  if (detail) p = p->print(detail);
  p->newline();
}

// Connects to the program's channel; gives up when the program ends first or the wait is over.
Ref<Con> connect(const Ref<String>& name, u32 id) {
  u64 start = Clock::tick();
  for (;;) {
    if (Ref<Con> con = Con::create(name, 0)) return con;
    if (Binary::wait(id, 100, nullptr)) return Con::create(name, 0);  // ended: one last try
    if (Clock::tick() - start >= kResizeChannelWaitMs) return nullptr;
  }
}

}  // namespace

bool Ext2Resize::run(u64 newSize, u32* done, u32* total, const Ref<String>& device, u64 offset,
                     u32 sectorSize) {
  if (!device) return false;
  if (!deviceTextSafe(device)) {
    logLine(kLogError, "resize2fs refused for device text ", device);
    return false;
  }
  Ref<String> channel = uniqueChannelName();
  Ref<String> args[5] = {device, StrConv::str(newSize),
                         S("offset=")->append(StrConv::str(offset)),
                         S("sectorsize=")->append(StrConv::str(sectorSize)),
                         S("channel=")->append(channel)};
  Ref<String> line = S("Calling resize2fs ");
  for (u32 i = 0; i < 5; ++i) line = line->append(i ? " " : "")->append(args[i]);
  logLine(kLogInfo, line->chars());

  u32 progressTotal = static_cast<u32>(std::min<u64>(newSize, kResizeMaxTotal));
  if (total) *total = progressTotal;
  if (done) *done = 0;

  u32 id = Binary::create("resize2fs.exe", 16, args, 5);
  Logger::log(kLogInfo)->print("Call result: ")->hex()->print(id)->newline();
  if (id == 0) {
    logLine(kLogError, "resize2fs did not start");
    return false;
  }
  bool finished = false, failed = false;
  Ref<Con> con = connect(channel, id);
  if (!con) {
    logLine(kLogError, "resize2fs offered no progress channel");
  } else {
    Ref<OutMsg> request = OutMsg::create();
    while (request) {
      request->setCode(0);
      Ref<InMsg> reply = con->call(request, kResizeChannelWaitMs);
      if (!reply) break;  // the program has gone
      u32 state = reply->result();
      u32 percent = std::min<u32>(state & 0xFFFF, 100);
      // The total is reached only once the whole call has succeeded (below): a program that
      // reports 100 percent may still fail or end wrongly.
      u32 below = progressTotal ? progressTotal - 1 : 0;
      if (done) *done = std::min<u32>(percent * progressTotal / 100, below);
      if (state & kResizeFinished) {
        finished = true;
        failed = (state & kResizeFailed) != 0 || percent != 100;
        break;
      }
      Clock::sleep(kResizePollMs);
    }
    con->close();
  }
  // The resize is over only when the program has ended: it may still write the target. Once its
  // channel is closed it has nothing left but to end; one that does not is taken as failed.
  i32 code = -1;
  if (!Binary::wait(id, kResizeEndWaitMs, &code)) {
    logLine(kLogError, "resize2fs did not end after closing its channel");
    return false;
  }
  Logger::log(kLogInfo)->print("resize2fs ended with status ")->print(code)->newline();
  bool ok = finished && !failed && code == 0;
  if (!ok) {
    logLine(kLogError, finished ? "resize2fs reported a failed resize"
                                : "resize2fs ended without finishing the resize");
    return false;
  }
  if (done) *done = progressTotal;
  return true;
}
