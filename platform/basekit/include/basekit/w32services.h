// The Windows host's services as the hosted runtime offers them: the library service, which
// loads a host library ("KERNEL32.DLL", "SETUPAPI.DLL") and finds its functions by name.
//
// On Linux the host libraries are this platform's own emulations of them (shared libraries of the
// build's lib folder: libw32kernel32.so, libw32setupapi.so); only those names load. A function is
// found only when the library itself defines it (never one of the libraries it uses). Natively
// (Sys::info(40) is 0) there is no library service.
#pragma once
#include "basekit/string.h"

class W32Library : public Object {
 public:
  // The address of the library's function of that name; null when it has none.
  void* lookup(const char* function);
  ~W32Library() override;

 private:
  friend class W32LibraryService;
  W32Library() = default;
  void* handle_ = nullptr;
  Ref<String> file_;  // the loaded file, to tell its own functions from those it uses
};

class W32LibraryService : public Object {
 public:
  // Loads a host library by its Windows name (case ignored, ".DLL" may be left out); null when
  // the host has no library of that name.
  Ref<W32Library> load(const char* name);

 private:
  friend class W32ServiceDirectory;
  W32LibraryService() = default;
};

class W32ServiceDirectory {
 public:
  // Null when not hosted on Windows.
  static Ref<W32LibraryService> createLibraryService();
};

namespace w32services_detail {
// The runtime entry point behind Sys::command(Sys::kHostEntryPoint, name).
void* hostEntry(const Ref<String>& name);
}  // namespace w32services_detail
