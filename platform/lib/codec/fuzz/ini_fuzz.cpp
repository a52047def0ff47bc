// libFuzzer target: the INI reader and the keyboard layout reader (both read text lines).
#include "lib/cfgfile/inifile.h"
#include "svc/hid/keyboard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* t = reinterpret_cast<const char*>(data);
  Ref<IniFile> f = IniFile::parse(t, static_cast<u32>(size));
  if (f) {
    Ref<TVector<Ref<IniSection>>> s = f->sections();
    for (u32 i = 0; i < s->count(); ++i) (void)s->get(i)->get("en");
  }
  (void)Keyboard::loadMapText(t, static_cast<u32>(size));
  return 0;
}
