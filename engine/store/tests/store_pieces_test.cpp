// The split-piece rule on every store: names, sizes, reading back, and what a damaged piece set
// makes a reader say.
#include <set>

#include "store_test_util.h"

using namespace storetest;

namespace {

// One store of each kind, with the means to damage its files behind the store's back.
class StoreKinds : public ::testing::TestWithParam<const char*> {
 protected:
  // Besides the store, each branch keeps what the damage helpers need: the host folder, or the
  // mounted file system and its device. A failed mount leaves the store null, and the fatal
  // assertion at the end then keeps the test body from running.
  void SetUp() override {
    kind = GetParam();
    if (kind == "w32") {
      host = std::make_unique<HostDrive>();
      store = host->store();
    } else if (kind == "fat") {
      fat = std::make_unique<FatDisk>("pieces");
      ASSERT_TRUE(fat->ok);
      dev = fat->partition();
      Ref<ImageStoreFat> s = fatStore(dev);
      fatFs = s ? s->fileSystem() : nullptr;
      store = s;
    } else {
      ntfs = std::make_unique<ntfstest::Image>("pieces", 16);
      ASSERT_TRUE(ntfs->ok);
      dev = fileDevice(ntfs->path, true);
      Ref<ImageStoreNtfs> s = ntfsStore(dev);
      ntfsFs = s ? s->fileSystem() : nullptr;
      store = s;
    }
    ASSERT_TRUE(store);
  }

  // Tests write their paths with '/', and only the Windows store gets them turned into
  // backslashes.
  Ref<String> path(const char* p) {
    std::string s = p;
    if (kind == "w32")
      for (char& c : s)
        if (c == '/') c = '\\';
    return S(s.c_str());
  }

  std::set<std::string> listing(const char* folder) {
    std::set<std::string> names;
    Ref<ImageDirLister> l = store->openDir(path(folder));
    // A folder that cannot be opened gives an empty set. The set also makes comparisons
    // independent of the order in which a store lists its entries.
    for (Ref<ImageDirEntry> e; l && (e = l->next());) names.insert(text(e->name()));
    return names;
  }

  void removeFile(const char* p) {
    if (kind == "w32") {
      ASSERT_EQ(::unlink((host->folder + "/" + p).c_str()), 0);
    } else if (kind == "ntfs") {
      // Removal needs a handle of the parent folder and a bare name: "Tarvik Images/gap/N.1" is
      // split into "/Tarvik Images/gap" and "N.1". The store stays mounted meanwhile.
      std::string s = std::string("/") + p;
      u32 dir = ntfsFs->open(S(s.substr(0, s.rfind('/')).c_str()), 1, false);
      ASSERT_TRUE(ntfsFs->remove(dir, S(s.substr(s.rfind('/') + 1).c_str())));
      ntfsFs->close(dir);
    } else {
      // The FAT driver does not delete: the volume is let go and mtools deletes the file.
      store = nullptr;
      fatFs = nullptr;
      dev = nullptr;
      std::string out;
      ASSERT_EQ(fattest::run({"/usr/bin/mdel", "-i", fat->img.mtoolsDrive(fat->byteOffset()),
                              std::string("::") + p},
                             &out, {"MTOOLS_SKIP_CHECK=1"}),
                0)
          << out;
      // Mounts the changed volume afresh, so no state from before the deletion is carried over.
      // References a test took to the old store do not follow.
      dev = fat->partition();
      Ref<ImageStoreFat> s = fatStore(dev);
      fatFs = s->fileSystem();
      store = s;
    }
  }

  void truncateFile(const char* p, u32 size) {
    if (kind == "w32") {
      ASSERT_EQ(::truncate((host->folder + "/" + p).c_str(), size), 0);
    } else if (kind == "ntfs") {
      u32 h = ntfsFs->open(S((std::string("/") + p).c_str()), 2, false);
      ASSERT_NE(h, 0u);
      ASSERT_EQ(ntfsFs->setSize(h, size), size);
      ntfsFs->close(h);
    } else {
      Ref<FATFile> f = fatFs->openFile(S(p), 3);
      ASSERT_TRUE(f);
      // FATFile cuts at its current position, so the seek decides the new size.
      f->seek(size, false);
      ASSERT_TRUE(f->truncate());
    }
  }

  // Members are destroyed in reverse order: the store goes first, then the file systems and the
  // device, and last the disk images and the host folder beneath them. Keep this order when adding
  // a member.
  std::string kind;
  std::unique_ptr<HostDrive> host;
  std::unique_ptr<FatDisk> fat;
  std::unique_ptr<ntfstest::Image> ntfs;
  Ref<FaultBlockDev> dev;
  Ref<FATFileSystem> fatFs;
  Ref<NTFSFileSys> ntfsFs;
  Ref<ImageStore> store;
};

TEST_P(StoreKinds, PiecesStayBelowTheLimitAndReadBackInOrder) {
  // 52 writes of 300 bytes with a limit of 1000: pieces of 900 bytes, the last of 300.
  std::string data = fattest::pattern(52 * 300, 5);
  // A fourth commit would bring a piece to 1200 bytes, past the limit, so each closes at 900. The
  // 15600 bytes make 17 full pieces and one of 300, 18 in all.
  ASSERT_TRUE(writeInCommits(store->createFile(path("Tarvik Images/set/N"), 1000), data, 300));
  ASSERT_TRUE(store->sync());
  std::set<std::string> want;
  // The first piece has no suffix; later ones carry their index in capital hexadecimal, so index
  // 10 is N.A and index 17, the last, is N.11.
  for (const char* n : {"N", "N.1", "N.2", "N.3", "N.4", "N.5", "N.6", "N.7", "N.8", "N.9", "N.A",
                        "N.B", "N.C", "N.D", "N.E", "N.F", "N.10", "N.11"})
    want.insert(n);
  EXPECT_EQ(listing("Tarvik Images/set"), want);
  // Piece 16 is N.F, piece 17 N.10; each holds 900 bytes.
  EXPECT_EQ(text(imagestore::pieceName(S("N"), 15)), "N.F");
  EXPECT_EQ(text(imagestore::pieceName(S("N"), 16)), "N.10");
  for (u32 k = 0; k < 17; ++k) {
    Ref<InFilterBase> r = store->openFile(imagestore::pieceName(path("Tarvik Images/set/N"), k));
    ASSERT_TRUE(r);
  }
  // Opening a later piece by its own name delivers that piece alone, while opening N below runs
  // through the whole set.
  Ref<InFilterBase> one = store->openFile(path("Tarvik Images/set/N.F"));
  EXPECT_EQ(readAll(Ref<InStrm>(one)), data.substr(15 * 900, 900));

  Ref<ImageFileReader> r = store->openFile(path("Tarvik Images/set/N")).cast<ImageFileReader>();
  ASSERT_TRUE(r);
  // Set before reading: the expected length is what lets the reader tell a complete set from one
  // that stops early.
  r->setExpectedLength(data.size());
  EXPECT_EQ(readAll(Ref<InStrm>(r)), data);
  EXPECT_FALSE(r->failed());
  EXPECT_FALSE(store->openFile(path("Tarvik Images/set/missing")));
}

TEST_P(StoreKinds, AMissingPieceIsAnErrorNotAnEnd) {
  // 2700 bytes make three pieces of 900: N, N.1 and N.2. Removing the middle one leaves a gap with
  // a valid piece behind it.
  std::string data = fattest::pattern(9 * 300, 6);
  ASSERT_TRUE(writeInCommits(store->createFile(path("Tarvik Images/gap/N"), 1000), data, 300));
  ASSERT_TRUE(store->sync());
  removeFile("Tarvik Images/gap/N.1");
  // Without the length, pieces N and N.2 without N.1 read as N's bytes and an end.
  Ref<ImageFileReader> plain = store->openFile(path("Tarvik Images/gap/N")).cast<ImageFileReader>();
  ASSERT_TRUE(plain);
  EXPECT_EQ(readAll(Ref<InStrm>(plain)), data.substr(0, 900));
  EXPECT_FALSE(plain->failed());
  // With it, the reader says that the set stopped short.
  Ref<ImageFileReader> r = store->openFile(path("Tarvik Images/gap/N")).cast<ImageFileReader>();
  r->setExpectedLength(data.size());
  EXPECT_EQ(readAll(Ref<InStrm>(r)), data.substr(0, 900));
  EXPECT_TRUE(r->failed());
}

TEST_P(StoreKinds, AShortPieceIsAnError) {
  std::string data = fattest::pattern(9 * 300, 7);
  ASSERT_TRUE(writeInCommits(store->createFile(path("Tarvik Images/short/N"), 1000), data, 300));
  ASSERT_TRUE(store->sync());
  truncateFile("Tarvik Images/short/N.1", 500);
  Ref<ImageFileReader> r = store->openFile(path("Tarvik Images/short/N")).cast<ImageFileReader>();
  ASSERT_TRUE(r);
  r->setExpectedLength(data.size());
  std::string got = readAll(Ref<InStrm>(r));
  EXPECT_TRUE(r->failed());
  EXPECT_LT(got.size(), data.size());
  // Piece N is whole and N.1 keeps 500 bytes, so the first 900 + 500 = 1400 bytes must still be
  // right. What follows them is left open.
  EXPECT_EQ(got.substr(0, 1400), data.substr(0, 1400));
}

TEST_P(StoreKinds, PathsJoinWithTheStoresSeparator) {
  char sep = store->separator();
  // The folder ends with a separator and the name begins with one; the joined path must hold just
  // one between them.
  std::string a = std::string("Tarvik Images") + sep, b = std::string(1, sep) + "name.img";
  EXPECT_EQ(text(store->joinPath(S(a.c_str()), S(b.c_str()))),
            std::string("Tarvik Images") + sep + "name.img");
}

INSTANTIATE_TEST_SUITE_P(All, StoreKinds, ::testing::Values("w32", "fat", "ntfs"),
                         [](const auto& i) { return std::string(i.param); });

TEST(ImageStoreW32, JoinsTheDriveRootAndRefusesDrivesWithoutALetter) {
  HostDrive host;
  Ref<ImageStoreW32> s = host.store();
  ASSERT_TRUE(s);
  EXPECT_EQ(text(s->joinPath(S("C:"), S("Tarvik Images"))), "C:\\Tarvik Images");
  EXPECT_EQ(text(s->root()), "E:");
  // Drives are numbered from A: as 0, so 4 is E: and 25 is Z:; 26 is the first number without a
  // letter.
  EXPECT_FALSE(ImageStoreW32::create(host.fs, 26));
  EXPECT_FALSE(ImageStoreW32::create(host.fs, 0xFFFFFFFFu));
}

TEST(ImageStoreW32, AFolderThatCannotBeMadeFailsCreateFile) {
  HostDrive host;
  Ref<ImageStoreW32> s = ImageStoreW32::create(host.fs, 7);  // H: is not configured
  // Creating the store succeeds even though the drive is absent. The failure appears only on use:
  // no file can be created and the free space reads as 0.
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->createFile(S("Tarvik Images\\x\\y"), 1000));
  EXPECT_EQ(s->freeSectors(), 0u);
}

}  // namespace
