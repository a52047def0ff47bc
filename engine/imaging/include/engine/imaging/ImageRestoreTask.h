// The image restore: the streams of one image of the container format written back onto one or
// more target media. A whole drive gets the partitions where the image holds them, or, with an
// area list, new partitions of the sizes the list asks for; a partition target gets one partition
// stream from its own first sector (and, when it lies in free space, a primary table entry).
//
// Phases: kStatePrepare (the restoration plan: which stream goes where on which target),
// kStateWrite (the streams decoded one buffer ahead and written to every target that receives
// them), kStateVerify (the same places read back and compared), kStatePost (partition tables,
// boot code, pruned entries and resized file systems, one thread per target), kStateDone.
//
// Every write lands inside the area the plan gave its stream on that target: blocks of an image
// that do not fit there (a target too small, an image whose block numbers point past its area)
// are counted as that target's write errors and never reach the next partition. After an abort,
// a damaged image or a target's failure nothing more is written to that target: the post steps
// only finish targets whose copy went through whole.
//
// Threads: created on the caller's thread; the body runs on the task's worker, with overlapped
// I/O on one thread pool per phase, and the post steps on one thread per target. The plan is
// written before the copy starts and only read afterwards.
#pragma once
#include <set>
#include <vector>

#include "disk/containers.h"
#include "disk/medium.h"
#include "engine/copy/CopySource.h"
#include "engine/devices/pmemslice.h"
#include "engine/imaging/ImageCopyTaskBase.h"
#include "engine/imaging/settings.h"
#include "engine/store/ImageAccessorFactory.h"
#include "parttool/PartMan.h"

class ImageReader;
class RestoreStreamFeeder;

class ImageRestoreTask : public ImageCopyTaskBase {
 public:
  // Where one stream goes on one target: inclusive sectors of the target device. A copied area
  // without room (sectors() 0) receives nothing: every block of its stream counts as a write error.
  struct RestoreTargetArea {
    u64 start = 0;
    u64 end = 0;
    bool copied = false;
    u64 sectors() const { return end - start + 1; }
  };

  // One image stream that goes to at least one target.
  struct RestorePlanEntry {
    u32 streamIndex = 0;
    u64 streamStart = 0;  // the source sector where the stream's area began
    u32 kind = 0;         // ImageStreamKind
    bool resize = false;  // the stream's file system is resized to its area
    std::vector<RestoreTargetArea> areas;  // one per target
  };

  struct RestoreTargetState {
    bool wholeDrive = false;
    // A whole drive whose partitions the plan lays out anew with the area list's sizes; false
    // when it receives the image's own layout.
    bool newLayout = false;
    Ref<PartMan> partMan;  // made when the plan first creates a partition on this target
    Ref<Medium> medium;
    // The entry the post step adds for a partition target in free space.
    bool createPrimary = false;
    u64 primaryStart = 0;
    u64 primarySectors = 0;
    u8 primaryType = 0;
    // Sectors of the target device the restore may write from its first sector on: a partition
    // target in free space ends before the next partition or table sector behind it.
    u64 room = 0;
  };

  // The image store holding the image, the target media, one transfer window per target (the
  // memory is attached to every target's device), the image source, the settings. Null when an
  // argument is missing or memory runs out.
  [[nodiscard]] static Ref<ImageRestoreTask> create(const Ref<ImageAccessorFactory>& store,
                                                    const Ref<TList<Ref<Medium>>>& targets,
                                                    const std::vector<Ref<PMemSlice>>& windows,
                                                    const Ref<CopySourceImage>& source,
                                                    const Ref<RestoreSettings>& settings);

  void run() override;
  bool verifyEnabled() override { return settings_ && settings_->getVerify(); }
  u32 bufferBytes() override { return settings_ ? settings_->getBufferSize() : 0; }

  // The phases (the worker runs them; public for the tests). plan answers false when nothing can
  // be restored (the image does not open or a stream of it is missing).
  bool plan();
  void copy();
  void verify();
  void runPostSteps();
  // Target j's post step: table, boot code, new entry and resizes. Always true.
  bool postStep(u32 target);

  // Raises every target size below its area's minimum to that minimum and takes the room from the
  // other areas of that target in list order, as far as their minimums allow. A target whose
  // areas cannot all get their minimum gets true in *short (when given) and keeps its sizes.
  static void trimTargetSizes(const Ref<TList<AreaInfo>>& areas, u32 targets,
                              std::vector<bool>* shortOfRoom);
  // Drops from a table (the 64 entry bytes of sector 0) every partition whose start is not in
  // keep; the logical partitions of an extended partition are pruned in its chain of extended
  // boot records on dev, whose walk is bounded. False when a record could not be read or written.
  static bool pruneTableEntries(const std::set<u64>& keep, u8* entries, const Ref<BlockDev>& dev);
  // Resizes the file system on the volume device to size sectors; ext through resize2fs on the
  // device named by text at offset. A volume that already has that size needs nothing (true).
  bool resizeArea(const Ref<BlockDev>& volume, u64 size, const Ref<String>& text, u64 offset);

  // For the tests: the plan and the target records as the plan phase left them.
  const std::vector<RestorePlanEntry>& restorePlan() const { return plan_; }
  const RestoreTargetState& targetState(u32 t) const { return states_[t]; }
  // The entry's stream could not be read whole (a missing or short piece, a damaged stream):
  // the restore failed with kCopyErrorImageDamaged.
  bool imageFailed() const { return imageFailed_.load(); }

  ~ImageRestoreTask() override;

 private:
  friend class RestoreStreamFeeder;
  ImageRestoreTask(u32 targets, u32 writeErrorLimit) : ImageCopyTaskBase(targets, writeErrorLimit) {}

  // The device area that plan entry e covers on target t: a writable (or read-only) slice, so
  // that nothing outside the area is ever reached. Null when the area is not copied.
  Ref<BlockDev> areaDevice(const RestorePlanEntry& e, u32 t, bool writable) const;
  // Takes target t out of the restore with that status: it receives nothing more.
  void excludeTarget(u32 t, u32 status);
  // The image's streams failed: every target that receives entry e fails with the code.
  void failImage(u32 code);
  // Whether target t's copy went through whole, so that its post step may write.
  bool targetWhole(u32 t);
  void placePartitionTarget(u32 t);
  // The plan of every stream on every target; false when a stream does not open. *again is set
  // (and the plan left unfinished) when a target's new layout cannot give a partition the room
  // its file system needs: that target then gets the image's own layout, and the plan is made
  // once more.
  bool planStreams(const Ref<ImageReader>& image, const std::vector<bool>& shortOfRoom, bool* again);
  // Whether plan entry e's file system is resized on target t.
  bool resizes(const RestorePlanEntry& e, u32 t) const {
    return e.resize && (!states_[t].wholeDrive || states_[t].newLayout);
  }
  // Hands every run of the feeder's buffers to onRun(entry, buffer, data, first block, count),
  // which answers the blocks it moved; onEntry(entry) comes first for each new plan entry.
  // Throttles and answers true when the task was cancelled at a checkpoint.
  template <class OnEntry, class OnRun>
  bool feedRuns(RestoreStreamFeeder& feeder, OnEntry&& onEntry, OnRun&& onRun);
  void logPlan();

  std::vector<RestorePlanEntry> plan_;
  std::vector<RestoreTargetState> states_;
  Ref<ImageAccessorFactory> store_;
  std::vector<Ref<BlockDev>> devices_;  // makeMediumDevice of each target medium, writable
  Ref<RestoreSettings> settings_;
  Ref<TList<AreaInfo>> areas_;
  Ref<CopySourceImage> source_;
  std::vector<Ref<PMemSlice>> windows_;
  std::vector<bool> excluded_;  // written by the plan only
  std::atomic<bool> imageFailed_{false};
};

// The set-ups of ImagingCopyTask::restoreImage: an image on a medium's FAT or NTFS volume, and an
// image on a Windows host drive. The result is an ImageRestoreTask, a MultiLumoraTaskSkip for a
// raw image, or an ErrorCopyTask: 0x80001003 when the image does not open or the transfer memory
// or the split files cannot be had.
[[nodiscard]] Ref<CopyTask> setupRestore(const Ref<CopySourceImage>& source,
                                         const Ref<TList<Ref<Medium>>>& targets,
                                         const Ref<RestoreSettings>& settings);
[[nodiscard]] Ref<CopyTask> setupRestoreW32(const Ref<CopySourceImage>& source,
                                            const Ref<TList<Ref<Medium>>>& targets,
                                            const Ref<RestoreSettings>& settings);
