// WeakRef: a non-owning reference that answers null once its target has died. A partition holds
// its disk through one, so that the disk's list of partitions forms no cycle.
//
// One WeakRef is used by one thread at a time; the target may die on any thread meanwhile.
#pragma once
#include "basekit/object.h"

template <class T>
class WeakRef {
 public:
  WeakRef() = default;
  WeakRef(const Ref<T>& target) { *this = target; }
  WeakRef(const WeakRef& o) { *this = o.lock(); }
  WeakRef& operator=(const WeakRef& o) {
    if (this != &o) *this = o.lock();
    return *this;
  }
  ~WeakRef() { detach(); }

  // A counted reference to the target while it lives; null after it has died.
  Ref<T> lock() const {
    if (!target_) return nullptr;
    if (!Object::lockWeakRef(&entry_)) {
      target_ = nullptr;
      return nullptr;
    }
    Ref<T> r(target_);
    target_->decRef();  // the lock's own count; r holds one now
    return r;
  }

  WeakRef& operator=(const Ref<T>& target) {
    detach();
    target_ = target.get();
    if (target_) target_->insWeakRef(&entry_);
    return *this;
  }

 private:
  void detach() {
    Ref<T> alive = lock();
    if (alive) alive->delWeakRef(&entry_);
    target_ = nullptr;
  }

  mutable WeakRefEntry entry_;
  mutable T* target_ = nullptr;
};
