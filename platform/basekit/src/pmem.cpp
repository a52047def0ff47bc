/*
 * Shares blocks of memory between processes through POSIX shared memory objects named after the
 * user id and a random 32-bit handle. create makes a new object; open derives the same name from
 * the handle and maps the same pages. A mapping outlives its descriptor, so both close the
 * descriptor at once. Only the creating PMem removes the name when it is destroyed; mappings that
 * exist by then stay usable.
 */
#include "basekit/pmem.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {
void shmName(u32 handle, char* out, size_t n) {
  std::snprintf(out, n, "/tarvik-pmem-%u-%08X", static_cast<unsigned>(getuid()), handle);
}
}  // namespace

u32 PMem::maxSize() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long page = sysconf(_SC_PAGESIZE);
  // sysconf can return -1; half then stays 0 and the 1 GiB cap applies alone.
  u64 half = (pages > 0 && page > 0) ? static_cast<u64>(pages) * static_cast<u64>(page) / 2 : 0;
  u64 cap = u64{1} << 30;
  if (half && half < cap) cap = half;
  return static_cast<u32>(cap);
}

Ref<PMem> PMem::create(u32 size, bool contiguous, u32 align) {
  (void)contiguous;
  if (size == 0 || size > maxSize()) return nullptr;
  long page = sysconf(_SC_PAGESIZE);
  // mmap returns page-aligned addresses, so a power-of-two alignment up to the page size is met
  // without extra work.
  if (align > static_cast<u32>(page)) return nullptr;
  Ref<PMem> m(new (std::nothrow) PMem());
  if (!m) return nullptr;
  char name[64];
  int fd = -1;
  u32 handle = 0;
  for (int tries = 0; tries < 16 && fd < 0; ++tries) {
    if (getrandom(&handle, sizeof handle, 0) != static_cast<ssize_t>(sizeof handle)) return nullptr;
    // open refuses handle 0, so it is never handed out; drawing it still uses up one of the 16
    // tries.
    if (handle == 0) continue;
    shmName(handle, name, sizeof name);
    // O_EXCL makes a name already in use fail, and the loop then draws another handle instead of
    // sharing that block.
    fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0600);
  }
  if (fd < 0) return nullptr;
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    close(fd);
    shm_unlink(name);
    return nullptr;
  }
  void* a = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (a == MAP_FAILED) {
    shm_unlink(name);
    return nullptr;
  }
  m->addr_ = static_cast<u8*>(a);
  m->size_ = size;
  m->mapped_ = size;
  m->handle_ = handle;
  m->owner_ = true;
  return m;
}

Ref<PMem> PMem::open(u32 handle) {
  if (handle == 0) return nullptr;
  char name[64];
  shmName(handle, name, sizeof name);
  int fd = shm_open(name, O_RDWR, 0600);
  if (fd < 0) return nullptr;
  struct stat st;
  // The size is read from the object and checked before it is narrowed to u32.
  if (fstat(fd, &st) != 0 || st.st_size <= 0 || static_cast<u64>(st.st_size) > maxSize()) {
    close(fd);
    return nullptr;
  }
  u32 size = static_cast<u32>(st.st_size);
  void* a = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (a == MAP_FAILED) return nullptr;
  Ref<PMem> m(new (std::nothrow) PMem());
  if (!m) {
    munmap(a, size);
    return nullptr;
  }
  m->addr_ = static_cast<u8*>(a);
  m->size_ = size;
  m->mapped_ = size;
  m->handle_ = handle;
  m->owner_ = false;
  return m;
}

PMem::~PMem() {
  if (addr_) munmap(addr_, static_cast<size_t>(mapped_));
  if (owner_) {
    char name[64];
    shmName(handle_, name, sizeof name);
    shm_unlink(name);
  }
}
