// A fixed workload over whatever a device holds: mount, count, enumerate, list, read and write.
// Used by the mutation tests and the fuzzer; it must end, and it must not crash, on any input.
#pragma once
#include <string>

#include "fs/fat/fat_file.h"

namespace fattest {

// Runs the workload; answers whether the device mounted. Every range the enumerator returns is
// checked to lie inside the volume (a violation answers through *bad).
inline bool runWorkload(const Ref<BlockDev>& dev, bool* bad) {
  Ref<FATFileSystem> v = FATFileSystem::mount(dev, false);
  if (!v) return false;
  const u64 total = v->getTotalBlocks();
  if (v->getFreeBlocks() > total) *bad = true;
  (void)v->getLabel();
  v->reset(true);
  BlockRange r;
  for (u32 n = 0; n < 100000 && v->next(r); ++n)
    if (r.first > r.last || r.last >= total) *bad = true;
  Ref<FATDirBase> root = v->openDir(S(""), 0);
  if (root) {
    FATDirInfo info;
    for (u32 i = 0; i < 64 && root->getEntryInfo(i, &info); ++i) {
      if (!info.name) continue;
      Ref<FATFile> f = v->openFile(info.name, 0);
      if (f) {
        char buf[4096];
        for (u32 k = 0; k < 64 && f->read(buf, sizeof buf) > 0; ++k) {
        }
      }
      Ref<FATDirBase> d = v->openDir(info.name, 0);
      FATDirInfo sub;
      if (d) (void)d->getEntryInfo(3, &sub);
    }
  }
  Ref<FATFile> w = v->openFile(S("fuzz output.bin"), kFatWritable | kFatCreate);
  if (w) {
    char data[3000] = {1, 2, 3};
    (void)w->write(data, sizeof data);
    w->seek(100, false);
    (void)w->truncate();
    (void)w->write(data, sizeof data);
  }
  (void)v->openDir(S("fuzz dir/x"), kFatWritable | kFatCreate);
  (void)v->openDir(S("fuzz dir"), kFatWritable | kFatCreate);
  (void)v->getResizeShift(total * 2);
  (void)v->sync();
  return true;
}

}  // namespace fattest
