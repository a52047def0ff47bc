// Path operations of FATFileSystem: walking directories by name and the open-object table.
#include <string>
#include <vector>

#include "fat_log.h"
#include "fs/fat/fat_file.h"

namespace {
// Splits a '/'-separated path into its components. One leading '/' is allowed; an empty
// component (from "//" or a trailing '/'), "." and ".." are refused: they never name entries.
bool splitPath(const Ref<String>& path, std::vector<Ref<String>>& out) {
  out.clear();
  if (!path) return false;
  u32 len = path->length(), i = 0;
  if (len && path->charAt(0) == '/') i = 1;
  if (i >= len) return true;
  while (i <= len) {
    u32 j = path->indexOf('/', i);
    if (j == 0xFFFFFFFFu) j = len;
    Ref<String> c = path->substring(i, j - i);
    if (!c || c->length() == 0 || c->equals(".") || c->equals("..")) {
      fat::log(4, "Invalid path component");
      return false;
    }
    out.push_back(c);
    i = j + 1;
  }
  return true;
}
}  // namespace

void FATFileSystem::forgetOpen(const std::string& key, FATFile* f) {
  MonLock l(*mon_);
  auto it = open_.find(key);
  if (it == open_.end()) return;
  Ref<FATFile> live = it->second->get();
  if (!live || live.get() == f) open_.erase(it);
}

Ref<FATFile> FATFileSystem::openPathLocked(const Ref<String>& path, u32 mode, bool wantDir,
                                           bool allowCreate) {
  std::vector<Ref<String>> parts;
  if (!splitPath(path, parts) || parts.empty() || !root_) return nullptr;
  Ref<FATDirBase> dir = root_;
  for (size_t k = 0; k < parts.size(); ++k) {
    bool last = k + 1 == parts.size();
    bool asDir = !last || wantDir;
    bool ro = last ? !(mode & kFatWritable) : true;
    Ref<FATDirEntry> entry = dir->lookup(parts[k]);
    bool created = false;
    if (!entry) {
      if (!last || !allowCreate || !(mode & kFatCreate) || readOnly_) return nullptr;
      entry = dir->create(parts[k], asDir);
      if (!entry) return nullptr;
      created = true;
    }
    if (entry->isDirectory() != asDir) {
      fat::log(4, asDir ? "Not a directory" : "Is a directory");
      return nullptr;
    }
    // Objects are shared by their entry's place: the directory's first cluster and the entry's
    // index, so that two names of one entry give one object and equal names in two directories
    // never do.
    std::string key = std::to_string(dir->getFirstCluster()) + ":" + std::to_string(entry->index());
    Ref<FATFile> f;
    auto it = open_.find(key);
    if (it != open_.end()) {
      f = it->second->get();
      if (!f) open_.erase(it);
    }
    if (!f) {
      f = FATFile::create(this, entry, ro && !asDir);
      if (!f) return nullptr;
      f->key_ = key;
      open_[key] = std::make_unique<FatWeak<FATFile>>(f.get());
    } else if (!ro && f->readOnly_ && !readOnly_ && f->entry_ && !asDir) {
      f->readOnly_ = false;
    }
    if (created && asDir) {
      // A new directory gets its first cluster and its "." and ".." entries at once.
      Ref<FATDir> sub = FATDir::create(this, f, false);
      u8 zero[32] = {};
      if (!sub || !sub->writeEntry(0, zero) || !entry->writeDot(Ref<FATDirBase>(sub))) {
        fat::log(4, "Couldn't create directory");
        return nullptr;
      }
    }
    if (last) return f;
    dir = FATDir::create(this, f, false);
    if (!dir) return nullptr;
  }
  return nullptr;
}

Ref<FATFile> FATFileSystem::openFile(const Ref<String>& path, u32 mode) {
  MonLock l(*mon_);
  return openPathLocked(path, mode, false, true);
}

Ref<FATDirBase> FATFileSystem::openDir(const Ref<String>& path, u32 mode) {
  MonLock l(*mon_);
  std::vector<Ref<String>> parts;
  if (!splitPath(path, parts)) return nullptr;
  if (parts.empty()) return root_;
  Ref<FATFile> f = openPathLocked(path, mode, true, true);
  if (!f) return nullptr;
  return FATDir::create(this, f, false);
}
