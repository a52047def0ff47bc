#include "engine/image/filters.h"

#include <cstdio>

#include "engine/image/format.h"
#include "imagelog.h"

Ref<MemInStream> InFilterBase::getData(u32 maximum) {
  if (locked_) {
    imagelog::line(kLogWarning, "Call to InFilterBase::getData while locked!");
    return nullptr;
  }
  locked_ = true;
  return getDataImpl(maximum);
}

void InFilterBase::consume(u32 count) {
  if (!locked_) {
    imagelog::line(kLogWarning, "Call to InFilterBase::consume while not locked");
    return;
  }
  consumeImpl(count);
  locked_ = false;
}

u32 InFilterBase::read(void* buf, u32 len) {
  if (locked_) {
    imagelog::line(kLogWarning, "Call to InFilterBase::read while locked!");
    return 0;
  }
  return readImpl(buf, len);
}

u32 InFilterBase::readImpl(void* buf, u32 len) {
  if (!buf || len == 0) return 0;
  Ref<MemInStream> d = getDataImpl(len);
  if (!d) return 0;
  u32 n = d->remaining() < len ? d->remaining() : len;
  if (n) Mem::copy(buf, d->current(), n);
  consumeImpl(n);
  return n;
}

Ref<MemOutStream> OutFilterBase::getBuffer() {
  if (locked_) {
    char text[80];
    std::snprintf(text, sizeof text, "Call to OutFilterBase::getBuffer while locked: %llX",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)));
    imagelog::line(kLogWarning, text);
    return nullptr;
  }
  locked_ = true;
  return getBufferImpl();
}

u32 OutFilterBase::commit(u32 count) {
  if (!locked_) {
    imagelog::line(kLogWarning, "Call to OutFilterBase::commit while not locked");
    return 0;
  }
  u32 n = commitImpl(count);
  locked_ = false;
  return n;
}

void OutFilterBase::eof() {
  if (locked_) {
    imagelog::line(kLogWarning, "Call to eof OutFilterBase::eof while locked!");
    return;
  }
  eofImpl();
}

u32 OutFilterBase::write(const void* buf, u32 len) {
  if (locked_) {
    imagelog::line(kLogWarning, "Call to OutFilterBase::write while locked!");
    return 0;
  }
  return writeImpl(buf, len);
}

u32 OutFilterBase::writeImpl(const void* buf, u32 len) {
  if (len == 0) {
    eofImpl();
    return 0;
  }
  if (!buf) return 0;
  Ref<MemOutStream> b = getBufferImpl();
  if (!b) return 0;
  u32 n = b->room() < len ? b->room() : len;
  if (n == 0) return 0;
  Mem::copy(b->address() + b->written(), buf, n);
  return commitImpl(n);
}

bool FilterFactory::writeDescriptor(const Ref<OutStrm>& out) {
  if (!out) return false;
  u8 t[4];
  le::put32(t, tag());
  return writeFully(*out, t, 4) == 4;
}

Ref<ZlibFilterFactory> ZlibFilterFactory::create() {
  return Ref<ZlibFilterFactory>(new (std::nothrow) ZlibFilterFactory());
}

Ref<InStrm> ZlibFilterFactory::create(const Ref<InStrm>&) {
  imagelog::line(kLogError, "ZLib support disabled");
  return nullptr;
}

u32 ZlibFilterFactory::tag() { return imgfmt::kFilterZlib; }
