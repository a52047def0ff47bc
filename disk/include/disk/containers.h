// The system's generic containers: TVector (short arrays of references), TList (a doubly linked
// list with a position cursor), TArray (a plain value record of a count and a block) and the small
// value records PairU32, PairU8 and QuadU32.
//
// These are header-only and free of build options on purpose: the interactive program, lib.lumora
// and logsave hand them to each other, so every build must see one layout and one behaviour.
// Equality of references is object identity (Ref's operator==); value elements compare with ==.
// A container is not locked: one thread at a time, or the owner's lock.
#pragma once
#include <new>
#include <utility>

#include "basekit/object.h"

namespace containers_detail {
// Replaces a heap array by one of n value-initialised elements that takes over the first
// min(n, count) elements. False (and nothing changed) when memory runs out.
template <class T>
bool regrow(T*& items, u32& count, u32 n) {
  if (n == count) return true;
  T* fresh = nullptr;
  if (n) {
    fresh = new (std::nothrow) T[n]();
    if (!fresh) return false;
    u32 keep = n < count ? n : count;
    for (u32 i = 0; i < keep; ++i) fresh[i] = std::move(items[i]);
  }
  delete[] items;
  items = fresh;
  count = n;
  return true;
}
}  // namespace containers_detail

template <class T>
class TIndexedInt : public virtual RefCount {
 public:
  virtual void resize(u32 n) = 0;
  virtual u32 count() = 0;
  virtual T get(u32 i) = 0;
  virtual void set(u32 i, T v) = 0;
};

template <class T>
class TCollectionInt : public virtual RefCount {
 public:
  virtual u32 count() = 0;
  virtual void append(T v) = 0;
  virtual void remove(T v) = 0;
  virtual bool contains(T v) = 0;
};

// An array that is reallocated on every change of size: meant for short lists (the partitions of
// one disk, the lines of a label).
template <class T>
class TVector : public Object, public virtual TIndexedInt<T>, public virtual TCollectionInt<T> {
 public:
  TVector() = default;
  ~TVector() override { delete[] items_; }
  TVector(const TVector&) = delete;
  TVector& operator=(const TVector&) = delete;

  // Null when memory runs out.
  static Ref<TVector> create(u32 n = 0) {
    Ref<TVector> v = makeRef<TVector>();
    if (v && n && !v->resizeTo(n)) return nullptr;
    return v;
  }

  void resize(u32 n) override { (void)resizeTo(n); }
  // As resize; false (and nothing changed) when memory runs out.
  bool resizeTo(u32 n) { return containers_detail::regrow(items_, count_, n); }
  u32 count() override { return count_; }
  T get(u32 i) override { return i < count_ ? items_[i] : T{}; }
  void set(u32 i, T v) override {
    if (i < count_) items_[i] = std::move(v);
  }
  void append(T v) override {
    if (resizeTo(count_ + 1)) items_[count_ - 1] = std::move(v);
  }
  void insertAt(u32 i, T v) {
    if (i > count_ || !resizeTo(count_ + 1)) return;
    for (u32 k = count_ - 1; k > i; --k) items_[k] = std::move(items_[k - 1]);
    items_[i] = std::move(v);
  }
  void removeAt(u32 i) {
    if (i >= count_) return;
    for (u32 k = i; k + 1 < count_; ++k) items_[k] = std::move(items_[k + 1]);
    items_[count_ - 1] = T{};
    if (!resizeTo(count_ - 1)) --count_;  // the tail slot is already cleared
  }
  void remove(T v) override {
    for (u32 i = 0; i < count_; ++i) {
      if (items_[i] == v) {
        removeAt(i);
        return;
      }
    }
  }
  bool contains(T v) override {
    for (u32 i = 0; i < count_; ++i)
      if (items_[i] == v) return true;
    return false;
  }

 private:
  u32 count_ = 0;
  T* items_ = nullptr;
};

// A doubly linked list. It remembers the last position reached, so that a walk get(0), get(1), ...
// costs one step per element and both ends are reached at once.
template <class T>
class TList : public Object, public virtual TCollectionInt<T>, public virtual TIndexedInt<T> {
 public:
  TList() = default;
  ~TList() override {
    while (count_) removeAt(0);
  }
  TList(const TList&) = delete;
  TList& operator=(const TList&) = delete;

  static Ref<TList> create() { return makeRef<TList>(); }

  u32 count() override { return count_; }
  T get(u32 i) override {
    Node* n = nodeAt(i);
    return n ? n->value : T{};
  }
  void set(u32 i, T v) override {
    if (Node* n = nodeAt(i)) n->value = std::move(v);
  }
  // False when i is beyond the end or memory runs out.
  bool insertAt(u32 i, T v) {
    if (i > count_) return false;
    Node* fresh = new (std::nothrow) Node{nullptr, nullptr, std::move(v)};
    if (!fresh) return false;
    if (i < count_) {
      Node* at = nodeAt(i);
      fresh->next = at;
      fresh->prev = at->prev;
      if (at->prev) at->prev->next = fresh;
      else first_ = fresh;
      at->prev = fresh;
    } else {
      fresh->prev = last_;
      if (last_) last_->next = fresh;
      else first_ = fresh;
      last_ = fresh;
    }
    ++count_;
    resetCursor();
    return true;
  }
  void append(T v) override { (void)insertAt(count_, std::move(v)); }
  void removeAt(u32 i) {
    Node* n = nodeAt(i);
    if (!n) return;
    if (n->prev) n->prev->next = n->next;
    else first_ = n->next;
    if (n->next) n->next->prev = n->prev;
    else last_ = n->prev;
    delete n;
    --count_;
    resetCursor();
  }
  void remove(T v) override {
    u32 i = 0;
    for (Node* n = first_; n; n = n->next, ++i) {
      if (n->value == v) {
        removeAt(i);
        return;
      }
    }
    resetCursor();
  }
  bool contains(T v) override {
    resetCursor();
    for (Node* n = first_; n; n = n->next)
      if (n->value == v) return true;
    return false;
  }
  void resize(u32 n) override {
    while (count_ < n)
      if (!insertAt(count_, T{})) return;
    while (count_ > n) removeAt(count_ - 1);
  }

 private:
  struct Node {
    Node* next;
    Node* prev;
    T value;
  };
  static constexpr u32 kNoCursor = 0xFFFFFFFFu;

  void resetCursor() {
    cursor_ = first_;
    cursorIndex_ = first_ ? 0 : kNoCursor;
  }
  // The node at i through the cursor; null when i is not below the count.
  Node* nodeAt(u32 i) {
    if (i >= count_) return nullptr;
    if (cursorIndex_ == kNoCursor || !cursor_) {
      cursor_ = first_;
      cursorIndex_ = 0;
    }
    if (i == cursorIndex_) return cursor_;
    if (i == 0) {
      cursor_ = first_;
    } else if (i == count_ - 1) {
      cursor_ = last_;
    } else if (i > cursorIndex_) {
      for (u32 k = cursorIndex_; k < i; ++k) cursor_ = cursor_->next;
    } else {
      for (u32 k = i; k < cursorIndex_; ++k) cursor_ = cursor_->prev;
    }
    cursorIndex_ = i;
    return cursor_;
  }

  Node* first_ = nullptr;
  Node* last_ = nullptr;
  Node* cursor_ = nullptr;
  u32 cursorIndex_ = kNoCursor;
  u32 count_ = 0;
};

// A plain value record {count, elements}, used as a member of other records. Copies are deep.
template <class T>
class TArray {
 public:
  TArray() = default;
  explicit TArray(u32 n) { (void)resize(n); }
  // A copy of count elements from items (empty when items is null or memory runs out).
  TArray(const T* items, u32 count) {
    if (!items || !resize(count)) return;
    for (u32 i = 0; i < count_; ++i) items_[i] = items[i];
  }
  TArray(const TArray& o) { copyFrom(o); }
  TArray& operator=(const TArray& o) {
    // Freeing our block first would free the source too when both are one array.
    if (this != &o) {
      clear();
      copyFrom(o);
    }
    return *this;
  }
  TArray(TArray&& o) noexcept : count_(o.count_), items_(o.items_) {
    o.count_ = 0;
    o.items_ = nullptr;
  }
  TArray& operator=(TArray&& o) noexcept {
    if (this != &o) {
      clear();
      std::swap(count_, o.count_);
      std::swap(items_, o.items_);
    }
    return *this;
  }
  ~TArray() { clear(); }

  // False (and nothing changed) when memory runs out. New elements are value-initialised (zero,
  // null references).
  bool resize(u32 n) { return containers_detail::regrow(items_, count_, n); }
  u32 count() const { return count_; }
  // i must be below the count.
  T& at(u32 i) { return items_[i]; }
  const T& at(u32 i) const { return items_[i]; }
  T* data() { return items_; }
  const T* data() const { return items_; }
  bool append(T v) {
    if (!resize(count_ + 1)) return false;
    items_[count_ - 1] = std::move(v);
    return true;
  }
  // A new array of at most count elements from first on; empty when first is not below the
  // count.
  TArray slice(u32 first, u32 count) const {
    if (first >= count_) return TArray();
    const u32 n = count < count_ - first ? count : count_ - first;
    return TArray(items_ + first, n);
  }
  // Every element from first on.
  TArray slice(u32 first) const { return slice(first, count_); }
  bool operator==(const TArray& o) const {
    if (count_ != o.count_) return false;
    for (u32 i = 0; i < count_; ++i)
      if (!(items_[i] == o.items_[i])) return false;
    return true;
  }

 private:
  void clear() {
    delete[] items_;
    items_ = nullptr;
    count_ = 0;
  }
  void copyFrom(const TArray& o) {
    if (!o.count_ || !resize(o.count_)) return;
    for (u32 i = 0; i < count_; ++i) items_[i] = o.items_[i];
  }

  u32 count_ = 0;
  T* items_ = nullptr;
};

struct PairU32 {
  u32 a = 0;
  u32 b = 0;
  PairU32() = default;
  PairU32(u32 x, u32 y) : a(x), b(y) {}
  explicit PairU32(u32 both) : a(both), b(both) {}
  bool operator==(const PairU32&) const = default;
};

struct PairU8 {
  u8 a = 0;
  u8 b = 0;
  PairU8() = default;
  PairU8(u8 x, u8 y) : a(x), b(y) {}
  bool operator==(const PairU8&) const = default;
};

struct QuadU32 {
  u32 a = 0;
  u32 b = 0;
  u32 c = 0;
  u32 d = 0;
  QuadU32() = default;
  QuadU32(u32 w, u32 x, u32 y, u32 z) : a(w), b(x), c(y), d(z) {}
  bool operator==(const QuadU32&) const = default;
};
