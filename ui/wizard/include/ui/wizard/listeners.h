// The wizard's own listener interfaces. The window system's ComponentSource (a screen or panel
// hands out its component, lib/gui/core/comp.h) and EventListener (lib/gui/core/event.h) serve
// beside them.
#pragma once
#include "basekit/object.h"

// The selection screens report a changed choice to the wizard window, which then enables its
// next button by the screen's hasSelectableRow or hasValidSelection.
class SelectionListener : public virtual RefCount {
 public:
  virtual void selectionChanged() = 0;

 protected:
  ~SelectionListener() override = default;
};

// The drive-information worker (app/core/workers.h) tells the wizard window that its estimates
// are in; called on the worker's thread under the application lock.
class DriveInfoListener : public virtual RefCount {
 public:
  virtual void driveInfoReady() = 0;

 protected:
  ~DriveInfoListener() override = default;
};
