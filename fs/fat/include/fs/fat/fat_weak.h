// FatWeak: a weak back-reference (a directory or file to its volume). The volume does not stay
// alive for it; get() answers null once the volume is gone.
#pragma once
#include "basekit/object.h"

template <class T>
class FatWeak {
 public:
  FatWeak() = default;
  explicit FatWeak(T* p) { set(p); }
  FatWeak(const FatWeak&) = delete;
  FatWeak& operator=(const FatWeak&) = delete;
  ~FatWeak() { clear(); }

  void set(T* p) {
    clear();
    p_ = p;
    if (p_) p_->insWeakRef(&entry_);
  }
  void clear() {
    if (p_ && Object::lockWeakRef(&entry_)) {
      p_->delWeakRef(&entry_);
      p_->decRef();
    }
    p_ = nullptr;
  }
  Ref<T> get() {
    if (!p_ || !Object::lockWeakRef(&entry_)) return nullptr;
    Ref<T> r(p_);
    p_->decRef();  // the count taken by lockWeakRef; r holds its own
    return r;
  }

 private:
  WeakRefEntry entry_;
  T* p_ = nullptr;
};
