// The Windows host's services as the hosted runtime offers them: the library service, which
// loads a host library ("KERNEL32.DLL", "SETUPAPI.DLL") and finds its functions by name, and the
// file service, which makes and writes files at the host's own paths.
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

// Files of the host by the host's own paths (on Linux: Linux paths, relative ones from the
// working folder). Handles are numbers, never 0 and never handed out twice. Used by one thread at
// a time.
class W32FileService : public Object {
 public:
  // A handle of the existing regular file at path, open for reading; 0 when it does not open.
  u32 open(const char* path);
  // A handle of a new, empty file at path, open for writing; 0 when it cannot be made, and
  // always when anything of that name exists already (a file is never replaced, a link never
  // followed).
  u32 create(const char* path);
  // Ends the handle; later writes through it answer 0.
  void close(u32 handle);
  // Writes count bytes at the end of what was written; answers the bytes written (0 for an
  // unknown handle, fewer when the host refused the rest).
  u32 write(u32 handle, const void* bytes, u32 count);
  ~W32FileService() override;

 private:
  friend class W32ServiceDirectory;
  W32FileService() = default;
  struct Open;
  Open* files_ = nullptr;
};

class W32ServiceDirectory {
 public:
  // Null when not hosted on Windows.
  static Ref<W32LibraryService> createLibraryService();
  static Ref<W32FileService> createFileService();
};

namespace w32services_detail {
// The runtime entry point behind Sys::command(Sys::kHostEntryPoint, name).
void* hostEntry(const Ref<String>& name);
}  // namespace w32services_detail
