// The disk speed test of the drive, partition and image screens: ten seconds of sequential
// reading of one device, or of several in lock-step, on a thread of its own, then the result in
// MB/s.
//
// Threads: the openers on the event thread; the measurement takes the application lock only to
// show its result.
#pragma once
#include "disk/containers.h"
#include "disk/disk.h"

// title heads the panels (text 208, a blank and the device entry; for several the disk list).
void openSpeedTest(const Ref<Disk>& device, const Ref<String>& title);
void openMultiSpeedTest(const TArray<Ref<Disk>>& devices, const Ref<String>& title);
