/*
 * Maps a fixed set of Windows library names to shared objects and hands out their functions by
 * name. load normalises the name, finds its file in kLibraries and opens it, first beside this
 * library and then through the loader's usual search. W32Library::lookup and hostEntry both go
 * through ownSymbol, which accepts a function only if the opened library defines it itself.
 * hostEntry opens the runtime library once and keeps it. Both hostEntry and the creation of the
 * library service need the hosted flag.
 */
#include "basekit/w32services.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <mutex>
#include <string>

#include "basekit/sys.h"

namespace {
// The Windows libraries the host has, and the files that stand for them.
struct HostLibrary {
  // Upper case without ".DLL", the form to which load brings a request before it compares.
  const char* name;
  const char* file;
};
constexpr HostLibrary kLibraries[] = {
    {"KERNEL32", "libw32kernel32.so"},
    {"SETUPAPI", "libw32setupapi.so"},
};
constexpr const char* kRuntimeFile = "libw32runtime.so";

// The folder of this library: the host libraries are built beside it.
std::string ownFolder() {
  Dl_info info;
  // The address of a function in this library leads dladdr to the path the library was loaded
  // from.
  if (!dladdr(reinterpret_cast<void*>(&ownFolder), &info) || !info.dli_fname) return {};
  std::string f = info.dli_fname;
  size_t slash = f.rfind('/');
  // Without a slash there is no folder to search, and openFile falls back to the plain name.
  return slash == std::string::npos ? std::string() : f.substr(0, slash);
}

void* openFile(const char* file) {
  std::string dir = ownFolder();
  void* h = nullptr;
  // RTLD_NOW makes unresolved functions fail here instead of at their first call; RTLD_LOCAL keeps
  // the symbols out of the lookups of libraries loaded later.
  if (!dir.empty()) h = dlopen((dir + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) h = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    std::string msg = std::string("w32: host library ").append(file).append(" not loaded: ");
    const char* e = dlerror();
    msg.append(e ? e : "?").append("\n");
    Debug::out(msg.c_str());
  }
  return h;
}

std::string loadedPath(void* handle) {
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return {};
  // ownSymbol compares this with dli_fname, so it has to be the loader's own path and not one
  // rebuilt from folder and file.
  return map->l_name;
}

// The symbol when the library at path defines it itself.
void* ownSymbol(void* handle, const std::string& path, const char* name) {
  if (!handle || !name || !*name) return nullptr;
  // dlsym also searches the dependencies of the library, so "malloc" could be found in the C
  // library; dladdr then shows that another file holds it.
  void* p = dlsym(handle, name);
  if (!p) return nullptr;
  Dl_info info;
  if (!dladdr(p, &info) || !info.dli_fname || path != info.dli_fname) return nullptr;
  return p;
}

bool plainIdentifier(const char* s) {
  if (!s || !*s) return false;
  for (const char* p = s; *p; ++p) {
    char c = *p;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    // The index may reach 64, so names of up to 65 characters pass.
    if (!ok || p - s > 64) return false;
  }
  return true;
}
}  // namespace

void* W32Library::lookup(const char* function) {
  if (!plainIdentifier(function)) return nullptr;
  return ownSymbol(handle_, file_ ? file_->chars() : "", function);
}

W32Library::~W32Library() = default;  // the host's libraries stay loaded, as on the host

Ref<W32Library> W32LibraryService::load(const char* name) {
  if (!name) return nullptr;
  std::string n = name;
  for (char& c : n)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // "kernel32.dll" is "KERNEL32.DLL" by now and becomes "KERNEL32"; a bare ".DLL" stays as it is.
  if (n.size() > 4 && n.compare(n.size() - 4, 4, ".DLL") == 0) n.resize(n.size() - 4);
  for (const HostLibrary& lib : kLibraries) {
    if (n != lib.name) continue;
    void* h = openFile(lib.file);
    if (!h) return nullptr;
    Ref<W32Library> l(new (std::nothrow) W32Library());
    if (!l) return nullptr;
    l->handle_ = h;
    l->file_ = String::create(loadedPath(h).c_str());
    return l;
  }
  return nullptr;
}

Ref<W32LibraryService> W32ServiceDirectory::createLibraryService() {
  if (Sys::info(40) == 0) return nullptr;
  return Ref<W32LibraryService>(new (std::nothrow) W32LibraryService());
}

namespace w32services_detail {
void* hostEntry(const Ref<String>& name) {
  if (Sys::info(40) == 0 || !name || !name->startsWith("w32") || !plainIdentifier(name->chars()))
    return nullptr;
  static std::mutex lock;
  static void* runtime = nullptr;
  static std::string path;
  // The lock covers opening the library and setting path, so callers see both or neither.
  std::lock_guard<std::mutex> g(lock);
  if (!runtime) {
    runtime = openFile(kRuntimeFile);
    // A failed open is not remembered, so the next call tries again.
    if (!runtime) return nullptr;
    path = loadedPath(runtime);
  }
  return ownSymbol(runtime, path, name->chars());
}
}  // namespace w32services_detail
