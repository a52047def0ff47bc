// The partition-handling chooser (keep, fit proportionally or set by hand the sizes of the
// source's data partitions on the targets) and the list-selection dialog (one data partition of
// an image's area list). Each opener replaces its dialog of the last call.
//
// Threads: the event thread.
#pragma once
#include "app/core/listeners.h"
#include "disk/containers.h"
#include "engine/areas/AreaInfo.h"
#include "lib/gui/core/frame.h"

// targetSectors: the sectors of every target. The answer is TarvikApp::setResizeChoice: (true,
// the areas with a target size per target appended to every data partition, false) to resize,
// (false, null, false) to copy without resizing, (false, null, true) to go back.
void openPartitionHandlingDialog(const Ref<Frame>& frame, const Ref<TList<AreaInfo>>& areas,
                                 const TArray<u64>& targetSectors, u32 targetCount);
// The answer is listener->selectSrcImageElement: the ordinal of the chosen data partition and
// its area, or -1 when cancelled or closed.
void openElementChoiceDialog(const Ref<Frame>& frame, const Ref<TList<AreaInfo>>& areas,
                             const Ref<ElementChoiceListener>& listener);
