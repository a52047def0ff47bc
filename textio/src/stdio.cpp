#include "textio/stdio.h"

#include "basekit/sync.h"
#include "charprinter_impl.h"

namespace {

// A standard stream: forwards each transfer to the current target under its monitor, which is
// held for exactly that one call so that a redirection waits for a transfer in progress.
template <class Strm>
class StdProxy : public Object {
 public:
  // A proxy is never its own target: its transfers would call themselves without end.
  void setTarget(const Ref<Strm>& target) {
    if (sameObject(target, Ref<Object>(this))) return;
    MonLock g(mon_);
    target_ = target;
  }

 protected:
  bool init() {
    mon_ = Mon::create();
    return bool(mon_);
  }
  // 0 without a target: output is discarded, input is at its end.
  template <class Call>
  u32 transfer(Call call) {
    MonLock g(mon_);
    return target_ ? call(*target_) : 0;
  }

 private:
  Ref<Strm> target_;  // guarded by mon_
  Ref<Mon> mon_;
};

class StdInProxy final : public StdProxy<InStrm>, public virtual InStrm {
 public:
  static Ref<StdInProxy> create() {
    Ref<StdInProxy> p = makeRef<StdInProxy>();
    return p && p->init() ? p : nullptr;
  }
  u32 read(void* buf, u32 len) override {
    return transfer([&](InStrm& t) { return t.read(buf, len); });
  }
};

class StdOutProxy final : public StdProxy<OutStrm>, public virtual OutStrm {
 public:
  static Ref<StdOutProxy> create() {
    Ref<StdOutProxy> p = makeRef<StdOutProxy>();
    return p && p->init() ? p : nullptr;
  }
  u32 write(const void* buf, u32 len) override {
    return transfer([&](OutStrm& t) { return t.write(buf, len); });
  }
};

// The process-wide objects, made together on first use and never released, so that they serve
// other static initialisers and destructors alike.
struct StdObjects {
  Ref<StdInProxy> in = StdInProxy::create();
  Ref<StdOutProxy> out = StdOutProxy::create();
  Ref<StdOutProxy> err = StdOutProxy::create();
  Ref<CharReader> inReader = CharReader::create(in);
  Ref<CharScanner> inScanner = CharScanner::create(inReader);
  Ref<CharWriter> outWriter = CharWriter::create(out);
  Ref<CharPrinter> outPrinter = CharPrinter::createShared(outWriter);
  Ref<CharWriter> errWriter = CharWriter::create(err);
  Ref<CharPrinter> errPrinter = CharPrinter::createShared(errWriter);
};

const StdObjects& objects() {
  static const StdObjects* o = new (std::nothrow) StdObjects();
  static const StdObjects kEmpty{};  // only when the heap had nothing at start
  return o ? *o : kEmpty;
}

// Made when the library loads, like the system's standard streams.
[[maybe_unused]] const bool gMadeAtLoad = (objects(), true);

}  // namespace

Ref<InStrm> StdIO::stdIn() { return objects().in; }
Ref<OutStrm> StdIO::stdOut() { return objects().out; }
Ref<OutStrm> StdIO::stdErr() { return objects().err; }

void StdIO::stdIn(const Ref<InStrm>& target) {
  if (objects().in) objects().in->setTarget(target);
}
void StdIO::stdOut(const Ref<OutStrm>& target) {
  if (objects().out) objects().out->setTarget(target);
}
void StdIO::stdErr(const Ref<OutStrm>& target) {
  if (objects().err) objects().err->setTarget(target);
}

Ref<CharReader> StdIO::stdInReader() { return objects().inReader; }
Ref<CharScanner> StdIO::stdInScanner() { return objects().inScanner; }
Ref<CharWriter> StdIO::stdOutWriter() { return objects().outWriter; }
Ref<CharWriter> StdIO::stdErrWriter() { return objects().errWriter; }
Ref<CharPrinter> StdIO::stdOutPrinter() { return objects().outPrinter; }
Ref<CharPrinter> StdIO::stdErrPrinter() { return objects().errPrinter; }
