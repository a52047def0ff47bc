/*
 * Exercises reference counting: strong references, casts between bases, pinning and weak
 * references. Counted raises a global count when built and lowers it when destroyed, so a test can
 * tell from outside whether an object is still there. Weak joins an entry registered with the
 * object to a plain pointer, which is used only after the entry has been locked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "basekit/basekit.h"

namespace {
// Atomic because in the concurrent test the last reference may be dropped, and the object
// destroyed, on a worker thread.
std::atomic<int> gAlive{0};

class Counted : public Object {
 public:
  Counted() { ++gAlive; }
  ~Counted() override { --gAlive; }
  int value = 7;
};

class Iface : public virtual RefCount {
 public:
  virtual int answer() = 0;
};

class Impl : public Object, public virtual Iface {
 public:
  int answer() override { return 42; }
};

// A minimal weak reference over the runtime's entries, as the disk model builds its own.
template <class T>
class Weak {
 public:
  explicit Weak(const Ref<T>& t) : raw_(t.get()) { t->insWeakRef(&entry_); }
  ~Weak() {
    // The strong reference keeps the object alive while the entry is taken off it. If the lock
    // fails, the object is gone and there is nothing to unregister.
    Ref<T> t = lock();
    if (t) t->delWeakRef(&entry_);
  }
  Ref<T> lock() {
    if (!Object::lockWeakRef(&entry_)) return nullptr;
    Ref<T> r(raw_);
    // A successful lockWeakRef has already added a reference. It is given back only after r holds
    // its own, so the count cannot touch zero in between.
    raw_->decRef();
    return r;
  }

 private:
  WeakRefEntry entry_;
  T* raw_;
};
}  // namespace

TEST(Ref, CountsAndDeletesAtZero) {
  {
    Ref<Counted> a = makeRef<Counted>();
    EXPECT_EQ(a->counterRef(), 1u);
    Ref<Counted> b = a;
    EXPECT_EQ(a->counterRef(), 2u);
    b = nullptr;
    EXPECT_EQ(gAlive.load(), 1);
  }
  EXPECT_EQ(gAlive.load(), 0);
}

TEST(Ref, SelfAssignmentKeepsObjectAlive) {
  Ref<Counted> a = makeRef<Counted>();
  Ref<Counted>& alias = a;
  // The count is 1 here, so releasing the old object before taking the new one would delete it.
  a = alias;
  ASSERT_TRUE(a);
  EXPECT_EQ(a->value, 7);
  EXPECT_EQ(a->counterRef(), 1u);
}

TEST(Ref, UpCastToVirtualBaseAndIdentity) {
  Ref<Impl> i = makeRef<Impl>();
  Ref<Iface> f = i;
  EXPECT_EQ(f->answer(), 42);
  EXPECT_TRUE(f == i);
  Ref<Impl> back = f.cast<Impl>();
  EXPECT_TRUE(back == i);
  Ref<Counted> none = f.cast<Counted>();
  EXPECT_FALSE(none);
}

TEST(Ref, LockRefPinsDuringConstruction) {
  Ref<Counted> keep;
  {
    Counted* raw = new Counted();
    raw->lockRef();
    { Ref<Counted> tmp(raw); }  // a reference handed out and dropped during "construction"
    EXPECT_EQ(gAlive.load(), 1);
    // Takes the pin away without deleting, although no Ref holds the object yet; keep then becomes
    // its only owner.
    raw->unlockRef();
    keep = Ref<Counted>(raw);
  }
  EXPECT_EQ(keep->counterRef(), 1u);
  keep = nullptr;
  EXPECT_EQ(gAlive.load(), 0);
}

TEST(WeakRef, LockFailsAfterLastRelease) {
  Ref<Counted> a = makeRef<Counted>();
  Weak<Counted> w(a);
  EXPECT_TRUE(w.lock());
  a = nullptr;
  EXPECT_EQ(gAlive.load(), 0);
  EXPECT_FALSE(w.lock());
  EXPECT_FALSE(w.lock());
}

TEST(WeakRef, ConcurrentLockAndReleaseNeverResurrects) {
  for (int round = 0; round < 200; ++round) {
    Ref<Counted> a = makeRef<Counted>();
    auto* w = new Weak<Counted>(a);
    std::atomic<bool> go{false};
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t) {
      ts.emplace_back([&] {
        while (!go) {
        }
        for (int k = 0; k < 50; ++k) {
          Ref<Counted> r = w->lock();
          if (r) {
            EXPECT_EQ(r->value, 7);
          }
        }
      });
    }
    go = true;
    // Races with the workers' locks: each lock gives either a whole object or null. The last
    // release may come from here or from a worker.
    a = nullptr;
    for (auto& t : ts) t.join();
    // Only after the joins, since the workers use w until they end.
    delete w;
    EXPECT_EQ(gAlive.load(), 0);
  }
}
