/*
 * Runs the snapshot set against an emulated host with a standard disk. The first test takes
 * shadows of two volumes, overwrites sectors on one live volume and compares both views, then
 * releases the set to see the shadow go dead. The second feeds create lists that must be refused
 * and checks the code, index, message and path it reports, with and without an error record, and
 * finally with the host switched off.
 */
#include <gtest/gtest.h>

#include <vector>

#include "hostfixture.h"
#include "lib/shadowcopy/snapshotset.h"
#include "w32/host.h"

namespace {
Ref<TList<Ref<String>>> paths(std::initializer_list<const char*> p) {
  Ref<TList<Ref<String>>> l = TList<Ref<String>>::create();
  // A null pointer becomes a null list entry, which lets a case hand create a missing path.
  for (const char* s : p) l->append(s ? S(s) : nullptr);
  return l;
}

Ref<W32Host::Handle> openPath(const Ref<String>& p, bool io = true) {
  u32 e;
  return p ? W32Host::Handle::openPath(p->chars(), io, io, &e) : nullptr;
}

TEST(VolumeSnapshotSet, EachVolumeReadsAsItWasWhileTheSetLives) {
  w32fx::Host host("set");
  ASSERT_TRUE(host.standardDisk("disk0.img").ok);
  Ref<VolumeSnapshotSetError> err = makeRef<VolumeSnapshotSetError>();
  Ref<VolumeSnapshotSet> set = VolumeSnapshotSet::create(paths({"C:\\", "e:\\"}), err);
  ASSERT_TRUE(set) << (err->message ? err->message->chars() : "");
  EXPECT_EQ(err->code, 0u);
  Ref<String> c = set->shadowPath(S("c:\\")), e = set->shadowPath(S("E:\\"));
  ASSERT_TRUE(c && e);
  EXPECT_STRNE(c->chars(), e->chars());
  EXPECT_FALSE(set->shadowPath(S("D:\\"))) << "not in the set";
  EXPECT_FALSE(set->shadowPath(S("C:")));
  Ref<W32Host::Handle> live = openPath(S("\\\\.\\E:")), shadow = openPath(e);
  ASSERT_TRUE(live && shadow);
  std::vector<u8> before(16 * 512), after(16 * 512, 0xC3), got(16 * 512);
  // The old content is read before the write, because it is the only record the shadow can be
  // compared with afterwards.
  ASSERT_EQ(live->read(40, 16, before.data()), 16u);
  ASSERT_EQ(live->write(40, 16, after.data()), 16u);
  ASSERT_EQ(shadow->read(40, 16, got.data()), 16u);
  EXPECT_EQ(got, before);
  ASSERT_EQ(live->read(40, 16, got.data()), 16u);
  EXPECT_EQ(got, after);
  // The handle is still open and e still holds the path here, so the two checks show that both an
  // open handle and a new open fail once the snapshots go.
  set = nullptr;
  EXPECT_EQ(shadow->read(40, 16, got.data()), 0u) << "released with the set";
  EXPECT_FALSE(openPath(e));
}

TEST(VolumeSnapshotSet, WrongPathsAndMissingVolumesGiveNoSetAndSayWhy) {
  w32fx::Host host("bad");
  ASSERT_TRUE(host.standardDisk("disk0.img").ok);
  struct Case {
    std::initializer_list<const char*> list;
    u32 code;
    u32 volume;
  } cases[] = {
      {{"C:\\", "C:"}, kSnapshotInvalidArgument, 1},
      {{"C:\\x"}, kSnapshotInvalidArgument, 0},
      {{"1:\\"}, kSnapshotInvalidArgument, 0},
      {{"\\\\.\\C:"}, kSnapshotInvalidArgument, 0},
      {{"C:\\", nullptr}, kSnapshotInvalidArgument, 1},
      {{"C:\\", "G:\\"}, kSnapshotNoVolume, 1},
      {{}, kSnapshotInvalidArgument, 0},
  };
  for (const Case& c : cases) {
    Ref<VolumeSnapshotSetError> err = makeRef<VolumeSnapshotSetError>();
    EXPECT_FALSE(VolumeSnapshotSet::create(paths(c.list), err));
    EXPECT_EQ(err->code, c.code);
    EXPECT_EQ(err->volume, c.volume);
    EXPECT_TRUE(err->message && err->message->length() > 0);
  }
  Ref<VolumeSnapshotSetError> err = makeRef<VolumeSnapshotSetError>();
  ASSERT_FALSE(VolumeSnapshotSet::create(paths({"C:\\", "G:\\"}), err));
  ASSERT_TRUE(err->path);
  EXPECT_STREQ(err->path->chars(), "G:\\");
  EXPECT_FALSE(VolumeSnapshotSet::create(nullptr, nullptr));
  EXPECT_FALSE(VolumeSnapshotSet::create(paths({"G:\\"}), nullptr)) << "no error record is fine";
  // Switched off last, since create then refuses before it looks at the list.
  Sys::setHostedForTest(false);
  err = makeRef<VolumeSnapshotSetError>();
  EXPECT_FALSE(VolumeSnapshotSet::create(paths({"C:\\"}), err));
  EXPECT_EQ(err->code, kSnapshotNotSupported);
}

}  // namespace
