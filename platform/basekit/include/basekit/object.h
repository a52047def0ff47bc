// Reference counting: RefCount (the counting interface, always a virtual base), Object (the one
// implementation), Ref<T> (the counted pointer) and WeakRefEntry (the runtime's weak-reference
// registration). Counts are atomic; an object is deleted when its count drops to zero.
//
// An object starts with count 0; the first Ref takes it to 1. A constructor that hands out
// references to itself pins the object with lockRef() and releases the pin with unlockRef(),
// which never deletes.
#pragma once
#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

#include "basekit/types.h"

class Object;
class RefCount;

// One weak reference's registration with its target. The runtime clears `target` when the
// target dies; Object::lockWeakRef reads it under the runtime's weak-reference lock.
struct WeakRefEntry {
  RefCount* target = nullptr;
  WeakRefEntry* next = nullptr;
  WeakRefEntry* prev = nullptr;
};

class RefCount {
 public:
  virtual void incRef() = 0;
  virtual void decRef() = 0;
  virtual void lockRef() = 0;
  virtual void unlockRef() = 0;
  virtual u32 counterRef() = 0;
  virtual Object* obj() = 0;
  virtual void insWeakRef(WeakRefEntry* entry) = 0;
  virtual void delWeakRef(WeakRefEntry* entry) = 0;

 protected:
  virtual ~RefCount() = default;
};

class Object : public virtual RefCount {
 public:
  Object() = default;
  Object(const Object&) : Object() {}
  Object& operator=(const Object&) { return *this; }

  void incRef() override;
  void decRef() override;
  void lockRef() override;
  void unlockRef() override;
  u32 counterRef() override;
  Object* obj() override { return this; }
  void insWeakRef(WeakRefEntry* entry) override;
  void delWeakRef(WeakRefEntry* entry) override;

  // Takes one count on the entry's target when it is still alive: true, and the caller owns
  // that count (give it back with decRef). False when the target is gone; the entry's target is
  // then cleared.
  static bool lockWeakRef(WeakRefEntry* entry);

 protected:
  ~Object() override;

 private:
  std::atomic<u32> count_{0};
  std::atomic<bool> hasWeak_{false};
  WeakRefEntry* weakList_ = nullptr;  // guarded by the runtime's weak-reference lock
};

template <class T>
class Ref {
 public:
  Ref() noexcept = default;
  Ref(std::nullptr_t) noexcept {}
  Ref(T* p) : p_(p) {
    if (p_) p_->incRef();
  }
  Ref(const Ref& o) : p_(o.p_) {
    if (p_) p_->incRef();
  }
  Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(const Ref<U>& o) : p_(o.get()) {
    if (p_) p_->incRef();
  }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(Ref<U>&& o) noexcept : p_(o.release()) {}
  ~Ref() {
    if (p_) p_->decRef();
  }

  // The new object is counted before the old one is released, so self-assignment is harmless.
  Ref& operator=(const Ref& o) {
    T* n = o.p_;
    if (n) n->incRef();
    T* old = p_;
    p_ = n;
    if (old) old->decRef();
    return *this;
  }
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) {
      T* old = p_;
      p_ = o.p_;
      o.p_ = nullptr;
      if (old) old->decRef();
    }
    return *this;
  }
  Ref& operator=(std::nullptr_t) {
    T* old = p_;
    p_ = nullptr;
    if (old) old->decRef();
    return *this;
  }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  bool isNull() const noexcept { return p_ == nullptr; }

  // Gives up ownership without releasing the count.
  T* release() noexcept {
    T* p = p_;
    p_ = nullptr;
    return p;
  }

  // Checked down- or cross-cast; null when the object is not a U.
  template <class U>
  Ref<U> cast() const {
    return Ref<U>(p_ ? dynamic_cast<U*>(p_) : nullptr);
  }

 private:
  T* p_ = nullptr;
};

// Identity comparison: two references are equal when they reach the same object.
template <class A, class B>
inline bool sameObject(const Ref<A>& a, const Ref<B>& b) {
  const RefCount* x = a.get();
  const RefCount* y = b.get();
  if (!x || !y) return x == y;
  return const_cast<RefCount*>(x)->obj() == const_cast<RefCount*>(y)->obj();
}
template <class A, class B>
inline bool operator==(const Ref<A>& a, const Ref<B>& b) {
  return sameObject(a, b);
}
template <class A>
inline bool operator==(const Ref<A>& a, std::nullptr_t) {
  return a.get() == nullptr;
}

// Makes a new object with the non-throwing allocator; null when memory runs out.
template <class T, class... Args>
inline Ref<T> makeRef(Args&&... args) {
  return Ref<T>(new (std::nothrow) T(std::forward<Args>(args)...));
}
