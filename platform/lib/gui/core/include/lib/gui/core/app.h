// The window system's application object and its lock. The lock serialises everything that
// touches the user interface and the state shared with it; background jobs take it around their
// changes. It is re-entrant: a thread that holds it may take it again (each lock needs its
// unlock). There is one lock for the process, whichever App object stands for the application.
//
// The window system's event thread runs every listener and timer while it holds this lock; any
// other thread that touches a window (a background job's completion, a worker's progress) takes
// it around its changes, and the event thread repaints what changed after the lock's last
// release on that thread.
//
// The rest of the window system (frames, components, events, timers) builds on this object.
#pragma once
#include "basekit/basekit.h"

class App : public Object {
 public:
  // The application object: the one installed, else a plain one made on first use.
  static Ref<App> getApp();
  // Makes app the application object (a program's own App); false when app is null.
  static bool install(const Ref<App>& app);

  void lock();
  void unlock();
  // Whether the calling thread holds the lock.
  bool isLockedByCurrent() const;

 protected:
  App() = default;
};

// Holds the application lock for a scope.
class AppLock {
 public:
  AppLock() : app_(App::getApp()) { app_->lock(); }
  ~AppLock() { app_->unlock(); }
  AppLock(const AppLock&) = delete;
  AppLock& operator=(const AppLock&) = delete;

 private:
  Ref<App> app_;
};
