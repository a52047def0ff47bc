/*
 * Maps a language code to an embedded keyboard layout and runs program start: wait for a service's
 * log file, redirect standard output, then create and start the global app object.
 */
#include "app/core/startup.h"

#include "app/core/tarvikapp.h"
#include "app/host.h"
#include "lib/logsink/filelog.h"
#include "svc/vfs/file.h"
#include "textio/stdio.h"

Ref<String> keyboardLayoutFor(const Ref<String>& language) {
  if (!language) return nullptr;
  if (language->equals("de")) return S("/emb/de.klayout");
  if (language->equals("en") || language->equals("pl")) return S("/emb/us.klayout");
  if (language->equals("pt")) return S("/emb/pt.klayout");
  if (language->equals("it")) return S("/emb/it.klayout");
  return nullptr;
}

bool waitForInputService() {
  if (isW32Host()) return false;
  bool seen = false;
  // Outside W32 the sleeps add up to 2.5 or 3.5 seconds: one or two one-second rounds until the
  // log opens, then 1.5 seconds in either case.
  for (int round = 0; round < 2 && !seen; ++round) {
    Thd::sleep(1000);
    seen = File::open("/logs/svc.hid.init.log") != nullptr;
  }
  Thd::sleep(1500);
  return seen;
}

int tarvikMain(const WindowPorts& ui, const Ref<EnginePort>& engine) {
  waitForInputService();
  if (Ref<OutStrm> log = FileLog::out("tarvik.log", false, 0x20000)) StdIO::stdOut(log);
  StdIO::stdOutPrinter()->print(" main = ")->hex()->print(reinterpret_cast<const void*>(&tarvikMain))->newline();
  theApp = makeRef<TarvikApp>(ui, engine);
  theApp->start();
  return 0;
}
