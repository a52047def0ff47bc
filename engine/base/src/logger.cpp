#include "engine/base/logger.h"

#include "basekit/sys.h"
#include "basekit/thd.h"

Ref<Logger> Logger::instance() {
  // Made once even when several threads log for the first time together; kept for the process
  // so that threads still logging at exit find it.
  // It lives in static storage and is never destroyed, so it cannot be missing either.
  alignas(Logger) static unsigned char storage[sizeof(Logger)];
  static Logger* const logger = [] {
    Logger* l = new (storage) Logger();
    l->incRef();
    l->printer_ = CharPrinter::createShared(CharWriter::create(Debug::stream()));
    return l;
  }();
  return Ref<Logger>(logger);
}

Ref<CharPrinter> Logger::log(u32 level) { return instance()->printPrefix(level); }

bool Logger::setLevel(u32 level) {
  instance()->maxLevel_.store(level, std::memory_order_relaxed);
  return true;
}

u32 Logger::level() { return instance()->maxLevel_.load(std::memory_order_relaxed); }

bool Logger::setOutput(u32 selector, const Ref<OutStrm>& stream) {
  if (selector != 0 || !stream) return false;
  Ref<Logger> l = instance();
  Ref<CharPrinter> p = CharPrinter::createShared(CharWriter::create(stream));
  if (!p) return false;
  Ref<CharPrinter> old;
  {
    std::lock_guard<std::mutex> g(l->lock_);
    old = l->printer_;
    l->printer_ = p;
  }
  return true;  // the old printer goes when its last line is done, outside the lock
}

const char* Logger::levelName(u32 level) {
  switch (level) {
    case kLogInfo: return "INFO";
    case kLogFatal: return "FATAL";
    case kLogError: return "ERROR";
    case kLogWarning: return "WARNING";
    case kLogTrace: return "TRACE";
    default: return nullptr;
  }
}

Ref<CharPrinter> Logger::output() {
  std::lock_guard<std::mutex> g(lock_);
  return printer_;
}

Ref<CharPrinter> Logger::printPrefix(u32 level) {
  if (level > maxLevel_.load(std::memory_order_relaxed)) return NullPrinter::create();
  Ref<CharPrinter> p = output();
  if (!p) return NullPrinter::create();
  const char* name = levelName(level);
  if (name) {
    p->print('[')->print(Sys::info(0))->print(' ')->hex()->print(Proc::current())->print(':');
    p->hex()->print(Thd::currentId())->print(' ')->print(name)->print("] ");
  }
  return p;
}

Ref<CharPrinter> NullPrinter::create() {
  // Stateless, so one serves every dropped line; in static storage, never destroyed.
  alignas(NullPrinter) static unsigned char storage[sizeof(NullPrinter)];
  static NullPrinter* const shared = [] {
    NullPrinter* n = new (storage) NullPrinter();
    n->incRef();
    return n;
  }();
  return Ref<CharPrinter>(shared);
}
