#include "basekit/object.h"

#include <mutex>

namespace {
// One lock for every weak-reference list and entry. Weak references are few (a partition to its
// disk, listeners), so one lock costs nothing measurable and makes the dying path simple.
std::mutex& weakLock() {
  static std::mutex m;
  return m;
}
}  // namespace

Object::~Object() = default;

void Object::incRef() { count_.fetch_add(1, std::memory_order_relaxed); }

void Object::decRef() {
  if (count_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (hasWeak_.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> g(weakLock());
    for (WeakRefEntry* e = weakList_; e;) {
      WeakRefEntry* n = e->next;
      e->target = nullptr;
      e->next = e->prev = nullptr;
      e = n;
    }
    weakList_ = nullptr;
  }
  delete this;
}

void Object::lockRef() { count_.fetch_add(1, std::memory_order_relaxed); }

void Object::unlockRef() { count_.fetch_sub(1, std::memory_order_acq_rel); }

u32 Object::counterRef() { return count_.load(std::memory_order_acquire); }

void Object::insWeakRef(WeakRefEntry* entry) {
  if (!entry) return;
  std::lock_guard<std::mutex> g(weakLock());
  entry->target = this;
  entry->prev = nullptr;
  entry->next = weakList_;
  if (weakList_) weakList_->prev = entry;
  weakList_ = entry;
  hasWeak_.store(true, std::memory_order_release);
}

void Object::delWeakRef(WeakRefEntry* entry) {
  if (!entry) return;
  std::lock_guard<std::mutex> g(weakLock());
  if (entry->target != static_cast<RefCount*>(this)) return;
  if (entry->prev) entry->prev->next = entry->next;
  else weakList_ = entry->next;
  if (entry->next) entry->next->prev = entry->prev;
  entry->next = entry->prev = nullptr;
  entry->target = nullptr;
}

bool Object::lockWeakRef(WeakRefEntry* entry) {
  if (!entry) return false;
  std::lock_guard<std::mutex> g(weakLock());
  RefCount* t = entry->target;
  if (!t) return false;
  // The target cannot be deleted while we hold the lock: its dying decRef waits for it to clear
  // the entries. Take a count only when the object has not started dying.
  Object* o = t->obj();
  u32 c = o->count_.load(std::memory_order_acquire);
  while (c != 0) {
    if (o->count_.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel)) return true;
  }
  return false;
}
