// File-system operations: names, handles, fragmentation, full volumes and failing devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "ntfs_internal.h"
#include "ntfs_test_util.h"

using namespace ntfstest;

TEST(NtfsOps, FragmentedFilesWrittenByTheDriverReadBackThroughNtfs3g) {
  Image img("frag", 16, 512, 1024);
  ASSERT_TRUE(img.ok);
  std::string a, b;
  {
    Mounted m(img, true);
    ASSERT_TRUE(m.mounted);
    u32 root = m.fs->open(S("/"), 1, false);
    ASSERT_TRUE(m.fs->create(root, S("a.bin"), 2));
    ASSERT_TRUE(m.fs->create(root, S("b.bin"), 2));
    u32 ha = m.fs->open(S("/a.bin"), 2, true), hb = m.fs->open(S("/b.bin"), 2, true);
    // Growing both in turns interleaves their clusters.
    for (u32 i = 0; i < 20; ++i) {
      // Each piece has its own seed, so a piece that lands in the wrong place or in the other file
      // shows up in the comparison.
      std::string pa = pattern(3000, 100 + i), pb = pattern(2000, 200 + i);
      // The size so far is the offset, so every write appends. a and b hold the expected content
      // of the two files.
      ASSERT_TRUE(writeAll(*m.fs, ha, pa, a.size()));
      ASSERT_TRUE(writeAll(*m.fs, hb, pb, b.size()));
      a += pa;
      b += pb;
    }
    Ref<NTFSExtentIterator> it = m.fs->getExtents(ha);
    ASSERT_TRUE(it);
    u32 runs = 0;
    u64 covered = 0;
    while (it->next(2)) {
      // Extents must follow each other in file order without gap or overlap: each starts where the
      // sum of the earlier lengths ends.
      EXPECT_EQ(it->getFileOffset(), covered);
      covered += it->getLength();
      ++runs;
    }
    // The bound is far below the 20 rounds because pieces that happen to lie next to each other
    // may merge into one run.
    EXPECT_GT(runs, 5u);
    // Extents cover whole clusters: 60000 bytes need 59 clusters of 1024, which is 60416 bytes, so
    // the sum may pass the file size.
    EXPECT_GE(covered, a.size());
    EXPECT_EQ(readAll(*m.fs, ha), a);
    m.fs->close(ha);
    m.fs->close(hb);
  }
  std::string why;
  EXPECT_TRUE(img.clean(&why)) << why;
  EXPECT_TRUE(img.cat("/a.bin") == a);
  EXPECT_TRUE(img.cat("/b.bin") == b);
}

TEST(NtfsOps, FragmentedFilesWrittenByNtfs3gReadBack) {
  Image img("frag3g", 8, 512, 512);
  ASSERT_TRUE(img.ok);
  // 1024 bytes do not fit in a 1 KiB record beside its other attributes, so each small file takes
  // two clusters of 512 bytes.
  std::string small = writeHostFile("frag3g-small", pattern(1024, 1));
  for (u32 i = 0; i < 40; ++i) ASSERT_TRUE(img.put(small, "/s" + std::to_string(i)));
  std::remove(small.c_str());
  {
    Mounted m(img, true);
    ASSERT_TRUE(m.mounted);
    u32 root = m.fs->open(S("/"), 1, false);
    // Taking out every second file leaves two-cluster holes between the files that stay, for the
    // allocator of ntfs-3g to fill with the big file.
    for (u32 i = 0; i < 40; i += 2)
      ASSERT_TRUE(m.fs->remove(root, S(std::string("s").append(std::to_string(i)).c_str())));
  }
  std::string data = pattern(3000000, 77);
  std::string big = writeHostFile("frag3g-big", data);
  ASSERT_TRUE(img.put(big, "/big.bin"));
  std::remove(big.c_str());
  Mounted m(img, false);
  ASSERT_TRUE(m.mounted);
  u32 h = m.fs->open(S("/big.bin"), 2, false);
  ASSERT_NE(h, 0u);
  EXPECT_TRUE(readAll(*m.fs, h) == data);
  // Reads past the end stop at the end of file.
  std::string tail(100, 'x');
  IoBuffer io;
  io.data = tail.data();
  // Only the 10 bytes before the end are there to be read. A read that starts right at the end
  // gives 0.
  EXPECT_EQ(m.fs->read(h, io, data.size() - 10, 100), 10u);
  EXPECT_EQ(m.fs->read(h, io, data.size(), 100), 0u);
}

TEST(NtfsOps, NonAsciiNamesKeepTheVolumeCollationInLargeFolders) {
  Image img("polish", 16);
  ASSERT_TRUE(img.ok);
  const char* stems[] = {"\xC5\x81\xC3\xB3\x64\xC5\xBA", "\xC5\xBC\xC3\xB3\xC5\x82\x77",
                         "\xC4\x85\x62\x63", "\xC5\x9Al\xC4\x85sk", "Zebra", "zebra2", "\xC4\x98-e",
                         "\xC3\xA9t\xC3\xA9", "abc", "ABD"};
  std::vector<std::string> names;
  // The ten stems are used in turn and the number makes each name unique. 150 entries are far more
  // than a record can hold, so the folder needs index blocks and their order matters.
  for (u32 i = 0; i < 150; ++i) names.push_back(std::string(stems[i % 10]) + "-" + std::to_string(i));
  {
    Mounted m(img, true);
    ASSERT_TRUE(m.mounted);
    u32 root = m.fs->open(S("/"), 1, false);
    ASSERT_TRUE(m.fs->create(root, S("pl"), 1));
    u32 d = m.fs->open(S("/pl"), 1, false);
    for (const std::string& n : names) {
      ASSERT_TRUE(m.fs->create(d, cp(n), 2)) << n;
      u32 h = m.fs->open(cp("/pl/" + n), 2, true);
      // Each file holds its own name, so a lookup that ends at the wrong entry is seen from the
      // content.
      ASSERT_TRUE(writeAll(*m.fs, h, n));
      m.fs->close(h);
    }
    // Names equal but for case are one name: \xC5\x81 and \xC5\x82 fold together.
    EXPECT_FALSE(m.fs->create(d, cp("\xC5\x82\xC3\xB3\x64\xC5\xBA-0"), 2));
    // All four letters have the other case than in the name created above, so the open works only
    // if letters outside ASCII are folded too.
    EXPECT_NE(m.fs->open(cp("/pl/\xC5\x82\xC3\x93\x44\xC5\xB9-0"), 2, false), 0u);
    // The refused create must not have left an entry behind.
    EXPECT_EQ(m.fs->getEntryCount(d), names.size());
    // The listing gives the names back in the code page.
    std::vector<std::string> listed;
    for (u64 i = 0; i < m.fs->getEntryCount(d); ++i) {
      Ref<NTFSDirEntry> e = m.fs->getEntry(d, i);
      ASSERT_TRUE(e);
      listed.push_back(utf8(e->getName()));
    }
    for (const std::string& n : names)
      EXPECT_NE(std::find(listed.begin(), listed.end(), n), listed.end()) << n;
  }
  std::string why;
  EXPECT_TRUE(img.clean(&why)) << why;
  // ntfs-3g looks every name up through its own B-tree descent.
  for (const std::string& n : names) EXPECT_EQ(img.cat("/pl/" + n), n) << n;
}

TEST(NtfsOps, BadNamesAreRefusedAndLongestNameWorks) {
  Image img("names", 8);
  ASSERT_TRUE(img.ok);
  // 255 characters is the limit of NTFS for one name. The same length plus one is refused below.
  std::string longest(255, 'n');
  {
    Mounted m(img, true);
    ASSERT_TRUE(m.mounted);
    u32 root = m.fs->open(S("/"), 1, false);
    // The list has the empty name, the two reserved dot names, the path separators, characters
    // Windows does not allow, and a control character.
    for (const char* bad : {"", ".", "..", "a:b", "a/b", "a\\b", "a*", "a?", "a\"", "a|", "a<",
                            "a>", "tab\there"}) {
      EXPECT_FALSE(m.fs->create(root, S(bad), 2)) << bad;
    }
    // Every byte is a character of the code page: these are names, not broken UTF-8.
    ASSERT_TRUE(m.fs->create(root, S("\xC3"), 2));
    ASSERT_TRUE(m.fs->create(root, S("\xFF\xFE"), 2));
    EXPECT_FALSE(m.fs->create(root, S(std::string(256, 'n').c_str()), 2));
    // A kind that is neither 1 (folder) nor 2 (file) is refused even though the name is good.
    EXPECT_FALSE(m.fs->create(root, S("ok"), 3));
    ASSERT_TRUE(m.fs->create(root, S(longest.c_str()), 2));
    // These names have 251 or 252 characters, over 500 bytes each in UTF-16. Thirty of them come
    // to about 15 KB, so the root index must work with very few entries to a block.
    for (u32 i = 0; i < 30; ++i)
      ASSERT_TRUE(m.fs->create(root, S((std::string(250, 'm') + std::to_string(i)).c_str()), 2));
  }
  std::string why;
  EXPECT_TRUE(img.clean(&why)) << why;
  std::string listing = img.ls("/");
  EXPECT_NE(listing.find(longest + "\n"), std::string::npos);
  EXPECT_NE(listing.find("\xC3\x83\n"), std::string::npos) << listing;          // "Ã"
  EXPECT_NE(listing.find("\xC3\xBF\xC3\xBE\n"), std::string::npos) << listing;  // "ÿþ"
}

TEST(NtfsOps, ReusedRecordsCarryNewSequenceNumbersInEveryReference) {
  Image img("seq", 8);
  ASSERT_TRUE(img.ok);
  {
    Mounted m(img, true);
    ASSERT_TRUE(m.mounted);
    u32 root = m.fs->open(S("/"), 1, false);
    // Folder and file are made three times and removed after the first two rounds, so the third
    // round uses records that were freed twice.
    for (u32 round = 0; round < 3; ++round) {
      ASSERT_TRUE(m.fs->create(root, S("d"), 1));
      u32 d = m.fs->open(S("/d"), 1, false);
      ASSERT_TRUE(m.fs->create(d, S("f"), 2));
      u32 f = m.fs->open(S("/d/f"), 2, true);
      ASSERT_TRUE(writeAll(*m.fs, f, "round " + std::to_string(round)));
      m.fs->close(f);
      m.fs->close(d);
      if (round < 2) {
        ASSERT_TRUE(m.fs->remove(d, S("f")) == false);  // stale handle
        u32 d2 = m.fs->open(S("/d"), 1, false);
        // The file goes before its folder, through a handle opened anew because the closed one is
        // no longer accepted.
        ASSERT_TRUE(m.fs->remove(d2, S("f")));
        m.fs->close(d2);
        ASSERT_TRUE(m.fs->remove(root, S("d")));
      }
    }
  }
  std::string why;
  EXPECT_TRUE(img.clean(&why)) << why;
  EXPECT_EQ(img.cat("/d/f"), "round 2");
  std::string info = run("/usr/bin/ntfsinfo -f -F /d/f " + quote(img.path));
  // The number goes up with each reuse of the record: 1, 2, then 3 for the file left by the last
  // round. A reference still holding an older number would fail the checks above.
  EXPECT_NE(info.find("MFT Record Seq. Numb.:\t 3"), std::string::npos) << info;
}

TEST(NtfsOps, HandlesFollowExclusiveSharedAndStaleRules) {
  Image img("handles", 8);
  ASSERT_TRUE(img.ok);
  std::string host = writeHostFile("handles", "x");
  ASSERT_TRUE(img.put(host, "/f"));
  std::remove(host.c_str());
  Mounted m(img, true);
  ASSERT_TRUE(m.mounted);
  // Kind 7 asks for the volume itself, and the path plays no part in it.
  EXPECT_EQ(m.fs->open(S("anything"), 7, false), NTFSFileSys::kVolumeHandle);
  EXPECT_EQ(m.fs->getType(NTFSFileSys::kVolumeHandle), 7u);
  // The root opens even when a file is asked for, and its type still reads as a folder.
  u32 root = m.fs->open(S("/"), 2, false);
  EXPECT_EQ(m.fs->getType(root), 1u);
  EXPECT_EQ(m.fs->open(S("f"), 2, false), root);  // a path of one character is the root
  EXPECT_EQ(m.fs->open(S("ff"), 2, false), 0u);
  // For other entries the kind has to match: a file asked for as a folder gives 0, the value for
  // no handle.
  EXPECT_EQ(m.fs->open(S("/f"), 1, false), 0u);
  // While this exclusive handle is open, neither a shared open nor a second exclusive one with
  // another spelling of the path may succeed.
  u32 e = m.fs->open(S("/f"), 2, true);
  ASSERT_NE(e, 0u);
  EXPECT_EQ(m.fs->open(S("/f"), 2, false), 0u);
  EXPECT_EQ(m.fs->open(S("/f/"), 2, true), 0u);
  m.fs->close(e);
  // Closed handles are stale.
  EXPECT_EQ(m.fs->getType(e), 0u);
  EXPECT_EQ(m.fs->getSize(e), 0u);
  // Doubled and trailing slashes are skipped when the path is taken apart, even after a file name.
  u32 s1 = m.fs->open(S("//f"), 2, false), s2 = m.fs->open(S("/f/"), 2, false);
  EXPECT_NE(s1, 0u);
  EXPECT_NE(s2, 0u);
  // The lookup ignores case and answers with the handle of the entry that is already open.
  EXPECT_EQ(m.fs->lookup(root, S("F")), s1);
  EXPECT_FALSE(m.fs->remove(root, S("f")));  // still open
  m.fs->close(s1);
  m.fs->close(s2);
  // Shared opens of one file share one table entry, whatever the spelling of the path.
  std::vector<u32> hs;
  for (u32 i = 0; i < 1100; ++i) {
    u32 h = m.fs->open(S(i % 2 ? "//f" : "/f"), 2, false);
    // Stopping at the first refusal makes the count below tell how many opens worked.
    if (!h) break;
    hs.push_back(h);
  }
  EXPECT_EQ(hs.size(), 1100u);
  // Each open needs a close of its own, even where the handle values are the same.
  for (u32 h : hs) m.fs->close(h);
  Ref<NTFSDirEntry> st = m.fs->stat(m.fs->open(S("/f"), 2, false));
  ASSERT_TRUE(st);
  EXPECT_EQ(st->getSize(), 1u);
  EXPECT_EQ(st->getKind(), 2u);
}

TEST(NtfsOps, FullVolumeFailsGrowthWithoutLeakingClusters) {
  Image img("full", 4, 512, 4096);
  ASSERT_TRUE(img.ok);
  {
    Mounted m(img, true);
    ASSERT_TRUE(m.mounted);
    u32 root = m.fs->open(S("/"), 1, false);
    ASSERT_TRUE(m.fs->create(root, S("big"), 2));
    u32 h = m.fs->open(S("/big"), 2, true);
    // The used bytes are noted before the failed request, so clusters taken and not given back
    // would show as a difference.
    u64 used = m.fs->getSize(NTFSFileSys::kVolumeHandle);
    // 64 MiB are asked of a 4 MiB volume. The return value is 0 here because the growth failed,
    // and the size and the used space must both be as before.
    EXPECT_EQ(m.fs->setSize(h, 64ull << 20), 0u);  // nothing like that fits
    EXPECT_EQ(m.fs->getSize(h), 0u);
    EXPECT_EQ(m.fs->getSize(NTFSFileSys::kVolumeHandle), used);
    // Fill what there is, a megabyte at a time, until the volume says no.
    u64 size = 0;
    while (m.fs->setSize(h, size + (1 << 20)) == size + (1 << 20)) size += 1 << 20;
    EXPECT_GT(size, 0u);
    EXPECT_EQ(m.fs->getSize(h), size);
    // The last 4096 bytes of the file are written, which shows that the clusters handed out near
    // the limit can really be used.
    ASSERT_TRUE(writeAll(*m.fs, h, pattern(4096, 1), size - 4096));
    m.fs->close(h);
    // The MFT zone gave up its clusters too: a few more files still fit.
    EXPECT_TRUE(m.fs->create(root, S("after"), 2));
    // A folder outgrowing its record needs a cluster for its first index block: once none is
    // left, creating fails and takes nothing with it.
    u32 left = 0;
    // The megabyte steps stop with up to a megabyte free. Single clusters now take up the rest.
    h = m.fs->open(S("/big"), 2, true);
    while (m.fs->setSize(h, size + 4096) == size + 4096) size += 4096;
    m.fs->close(h);
    ASSERT_TRUE(m.fs->create(root, S("d"), 1));
    u32 d = m.fs->open(S("/d"), 1, false);
    // Each name has 101 or 102 characters, over 200 bytes in UTF-16, so forty of them cannot stay
    // in a 1 KiB record.
    for (u32 i = 0; i < 40; ++i) {
      if (m.fs->create(d, S((std::string(100, 'x') + std::to_string(i)).c_str()), 2)) ++left;
    }
    // At least one create must have been refused. The sizes are printed to show how full the
    // volume was if none was.
    EXPECT_LT(left, 40u) << m.fs->getSize(NTFSFileSys::kVolumeHandle) << " of "
                         << m.fs->getVolumeSize(NTFSFileSys::kVolumeHandle) << " size " << size;
    m.fs->close(d);
  }
  std::string why;
  // The volume check finds clusters marked as used without an owner and entries of half-made
  // files, which the calls above would not reveal.
  EXPECT_TRUE(img.clean(&why)) << why;
}

// Data held in the record itself shrinks to nothing, stays empty when asked again, and grows
// back from nothing with zeros.
TEST(NtfsOps, ResidentDataShrinksToZeroAndGrowsFromZero) {
  Image img("resident0", 8);
  ASSERT_TRUE(img.ok);
  {
    Mounted m(img, true);
    ASSERT_TRUE(m.mounted);
    u32 root = m.fs->open(S("/"), 1, false);
    // One file is left empty and the other is grown again, so both end states reach the disk and
    // are read back by ntfs-3g.
    for (const char* name : {"emptied", "regrown"}) {
      ASSERT_TRUE(m.fs->create(root, S(name), 2)) << name;
      u32 h = m.fs->open(S((std::string("/") + name).c_str()), 2, true);
      ASSERT_NE(h, 0u) << name;
      ASSERT_TRUE(writeAll(*m.fs, h, pattern(100, 4))) << name;
      for (u32 again = 0; again < 2; ++again) {
        // setSize gives the resulting size, so 0 is the right answer here, while a refused growth
        // can give 0 too. The size and content are checked as well for that reason.
        EXPECT_EQ(m.fs->setSize(h, 0), 0u) << name;
        EXPECT_EQ(m.fs->getSize(h), 0u) << name;
        EXPECT_EQ(readAll(*m.fs, h), "") << name;
      }
      if (name == std::string("regrown")) {
        ASSERT_EQ(m.fs->setSize(h, 60), 60u);
        // The 100 bytes written earlier must not show through in the part that grew back.
        EXPECT_EQ(readAll(*m.fs, h), std::string(60, '\0'));
      }
      m.fs->close(h);
    }
    ASSERT_TRUE(m.fs->flush(NTFSFileSys::kVolumeHandle));
  }
  std::string why;
  EXPECT_TRUE(img.clean(&why)) << why;
  // The code starts as 1 so that only a command that really succeeded makes it 0. Empty output
  // alone could also come from a failed one.
  int rc = 1;
  EXPECT_EQ(img.cat("/emptied", &rc), "");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(img.cat("/regrown"), std::string(60, '\0'));
}

TEST(NtfsOps, FailedWritesAreReportedAndKeptForTheNextFlush) {
  Image img("wfail", 8);
  ASSERT_TRUE(img.ok);
  Mounted m(img, true);
  ASSERT_TRUE(m.mounted);
  u32 root = m.fs->open(S("/"), 1, false);
  // The rule covers the device from offset 0 to the largest value, so no write gets through.
  m.fault->addRule(FaultBlockDev::kFailWrite, 0, ~0ull);
  // Creating a file touches only cached records until the index blocks are written.
  m.fs->create(root, S("x"), 2);
  // The flush has to report the failure. What it could not write must stay pending, or the final
  // check would find the volume half updated.
  EXPECT_FALSE(m.fs->flush(NTFSFileSys::kVolumeHandle));
  m.fault->clearRules();
  m.fs->create(root, S("y"), 2);
  // With the rule gone, this flush writes what the failed one left along with the changes for the
  // second file.
  EXPECT_TRUE(m.fs->flush(NTFSFileSys::kVolumeHandle));
  // The volume is released by hand because it was not mounted in a block of its own, and the check
  // needs it unmounted.
  m.release();
  std::string why;
  EXPECT_TRUE(img.clean(&why)) << why;
}

// The moment is past the range of a signed 32-bit count of seconds (2147483647) and falls on a
// leap day, so both the width and the calendar arithmetic are tested.
TEST(NtfsOps, TimesConvertPastTheYear2038) {
  // 2040-02-29 12:34:56 UTC in NTFS time.
  u64 secs = 2214131696ull;
  u64 t = (secs + 11644473600ull) * 10000000ull;
  u64 v = ntfsTimeToPacked(t);
  // The packed form has the year in 12 bits from bit 51, the month in 4 from 47, the day in 5 from
  // 42, the hour in 5 from 37, the minute in 6 from 31 and the second in 6 from 25.
  EXPECT_EQ((v >> 51) & 0xFFF, 2040u);
  EXPECT_EQ((v >> 47) & 0xF, 2u);
  EXPECT_EQ((v >> 42) & 0x1F, 29u);
  EXPECT_EQ((v >> 37) & 0x1F, 12u);
  EXPECT_EQ((v >> 31) & 0x3F, 34u);
  EXPECT_EQ((v >> 25) & 0x3F, 56u);
}

TEST(NtfsOps, AttributesSystemAndHiddenReachStandardInformation) {
  Image img("attrs", 8);
  ASSERT_TRUE(img.ok);
  {
    Mounted m(img, true);
    ASSERT_TRUE(m.mounted);
    u32 root = m.fs->open(S("/"), 1, false);
    ASSERT_TRUE(m.fs->create(root, S("h"), 2));
    u32 h = m.fs->open(S("/h"), 2, false);
    u8 on = 1;
    // The results tell three cases apart: 0 when the attribute was set, 64 for a name that is not
    // taken, and all ones for a handle that does not exist.
    EXPECT_EQ(m.fs->setAttribute(h, S("hidden"), &on, 1), 0u);
    EXPECT_EQ(m.fs->setAttribute(h, S("system"), &on, 1), 0u);
    EXPECT_EQ(m.fs->setAttribute(h, S("readonly"), &on, 1), 64u);
    EXPECT_EQ(m.fs->setAttribute(12345, S("hidden"), &on, 1), 0xFFFFFFFFu);
    m.fs->close(h);
  }
  // ntfsinfo reads the record after the unmount, so the flags must have reached the disk and not
  // just the driver's cache.
  std::string info = run("/usr/bin/ntfsinfo -f -F /h " + quote(img.path));
  EXPECT_NE(info.find("HIDDEN SYSTEM"), std::string::npos) << info;
}

TEST(NtfsOps, FoldersMoveWithTheirContentAndNamesChangeCase) {
  Image img("move", 8);
  ASSERT_TRUE(img.ok);
  {
    Mounted m(img, true);
    ASSERT_TRUE(m.mounted);
    u32 root = m.fs->open(S("/"), 1, false);
    ASSERT_TRUE(m.fs->create(root, S("a"), 1));
    u32 a = m.fs->open(S("/a"), 1, false);
    ASSERT_TRUE(m.fs->create(a, S("b"), 1));
    u32 b = m.fs->open(S("/a/b"), 1, false);
    ASSERT_TRUE(m.fs->create(b, S("c"), 1));
    // This handle stays open across the move of its parent and is used again below, so a handle
    // must not depend on the path it was opened with.
    u32 c = m.fs->open(S("/a/b/c"), 1, false);
    ASSERT_TRUE(m.fs->create(c, S("deep.txt"), 2));
    u32 f = m.fs->open(S("/a/b/c/deep.txt"), 2, true);
    ASSERT_TRUE(writeAll(*m.fs, f, "deep"));
    m.fs->close(f);
    ASSERT_TRUE(m.fs->create(root, S("z"), 1));
    u32 z = m.fs->open(S("/z"), 1, false);
    // /a/b moves under /z; the grandchild goes along.
    EXPECT_FALSE(m.fs->rename(c, S("loop"), b));
    EXPECT_TRUE(m.fs->rename(z, S("b2"), b));
    u32 d = m.fs->open(S("/z/b2/c/deep.txt"), 2, false);
    ASSERT_NE(d, 0u);
    EXPECT_EQ(readAll(*m.fs, d), "deep");
    // Only the case changes: one entry, new spelling.
    EXPECT_TRUE(m.fs->rename(c, S("DEEP.TXT"), d));
    m.fs->close(d);
    // The entry under the old parent has to be gone, or the folder would be reachable by two
    // paths.
    EXPECT_EQ(m.fs->open(S("/a/b"), 1, false), 0u);
  }
  std::string why;
  EXPECT_TRUE(img.clean(&why)) << why;
  EXPECT_EQ(img.ls("/a"), "");
  EXPECT_EQ(img.ls("/z"), "b2\n");
  EXPECT_EQ(img.ls("/z/b2/c"), "DEEP.TXT\n");
  EXPECT_EQ(img.cat("/z/b2/c/DEEP.TXT"), "deep");
}

TEST(NtfsOps, ExtentsPointAtTheFileBytesOnTheVolume) {
  Image img("extents", 8, 512, 2048);
  ASSERT_TRUE(img.ok);
  std::string data = pattern(50000, 12);
  std::string host = writeHostFile("extents", data);
  ASSERT_TRUE(img.put(host, "/e.bin"));
  std::remove(host.c_str());
  // The label is set by another tool before mounting, so the driver has to read it from the volume
  // and convert it.
  run("/usr/sbin/ntfslabel -f " + quote(img.path) + " 'Dysk \xC5\x81\xC3\xB3\x64\xC5\xBA'");
  Mounted m(img, false);
  ASSERT_TRUE(m.mounted);
  EXPECT_EQ(utf8(m.fs->getLabel()), "Dysk \xC5\x81\xC3\xB3\x64\xC5\xBA");
  EXPECT_STREQ(m.fs->getLabel()->chars(), "Dysk \x87\xF3\x64\x8E");  // the code-page bytes
  u32 h = m.fs->open(S("/e.bin"), 2, false);
  Ref<NTFSExtentIterator> it = m.fs->getExtents(h);
  ASSERT_TRUE(it);
  std::FILE* f = std::fopen(img.path.c_str(), "rb");
  ASSERT_TRUE(f);
  std::string seen(data.size(), '\0');
  while (it->next(0)) {
    // An extent ends on a cluster boundary and the file need not: 50000 bytes take 25 clusters of
    // 2048, or 51200 bytes. The length is cut to the bytes left, and the inner min keeps the
    // subtraction from wrapping if an extent started past the end.
    u64 n = std::min<u64>(it->getLength(), data.size() - std::min<u64>(data.size(), it->getFileOffset()));
    // Disk offsets are in bytes from the start of the volume, which is also the start of the image
    // file, so they serve as seek positions as they are.
    ASSERT_EQ(std::fseek(f, static_cast<long>(it->getDiskOffset()), SEEK_SET), 0);
    ASSERT_EQ(std::fread(&seen[it->getFileOffset()], 1, n, f), n);
  }
  std::fclose(f);
  EXPECT_TRUE(seen == data);
  // An iterator at its end stays there, and its length then reads as the largest value until reset
  // starts it over.
  EXPECT_FALSE(it->next(2));
  EXPECT_EQ(it->getLength(), ~0ull);
  it->reset();
  EXPECT_TRUE(it->next(2));
}

TEST(NtfsOps, FailingReadsEndOperationsAndLeaveTheVolumeSound) {
  Image img("rfail", 8);
  ASSERT_TRUE(img.ok);
  std::string host = writeHostFile("rfail", pattern(100000, 4));
  ASSERT_TRUE(img.put(host, "/r.bin"));
  std::remove(host.c_str());
  {
    Mounted m(img, true);
    ASSERT_TRUE(m.mounted);
    u32 root = m.fs->open(S("/"), 1, false);
    // From here on every read fails: the cached records answer, everything else gives up.
    m.fault->addRule(FaultBlockDev::kFailRead, 0, ~0ull);
    // The open may work from cached records or fail, and both are accepted.
    u32 f = m.fs->open(S("/r.bin"), 2, false);
    if (f) {
      // 100000 bytes cannot lie in the record, so reading them needs the device and cannot give
      // the full content.
      EXPECT_FALSE(readAll(*m.fs, f) == pattern(100000, 4));
      m.fs->close(f);
    }
    // The results are ignored on purpose: some creates may work from the cache and others fail.
    // What counts is that the check below finds the volume consistent.
    for (u32 i = 0; i < 20; ++i) m.fs->create(root, S(std::string("n").append(std::to_string(i)).c_str()), 2);
    m.fs->getEntryCount(root);
    // Reads work again before the unmount, so the changes that were accepted can be written out.
    m.fault->clearRules();
    m.fs->close(root);
  }
  std::string why;
  EXPECT_TRUE(img.clean(&why)) << why;
  EXPECT_TRUE(img.cat("/r.bin") == pattern(100000, 4));
}

TEST(NtfsOps, RunListsThatOutgrowTheirRecordStopGrowthCleanly) {
  Image img("manyruns", 8, 512, 512);
  ASSERT_TRUE(img.ok);
  std::string a;
  {
    Mounted m(img, true);
    ASSERT_TRUE(m.mounted);
    u32 root = m.fs->open(S("/"), 1, false);
    ASSERT_TRUE(m.fs->create(root, S("a"), 2));
    ASSERT_TRUE(m.fs->create(root, S("b"), 2));
    u32 ha = m.fs->open(S("/a"), 2, true), hb = m.fs->open(S("/b"), 2, true);
    // 2048 bytes are too many for the record, so both files hold clusters from the start and the
    // loop only adds runs.
    ASSERT_TRUE(writeAll(*m.fs, ha, pattern(2048, 1)));
    ASSERT_TRUE(writeAll(*m.fs, hb, pattern(2048, 2)));
    a = pattern(2048, 1);
    bool stopped = false;
    // The limit of 600 rounds only ends the loop if growth never fails, and the test then fails on
    // the flag below.
    for (u32 i = 0; i < 600 && !stopped; ++i) {
      // One cluster each in turn: every step of a is a run of its own.
      std::string piece = pattern(512, 10 + i);
      if (!writeAll(*m.fs, ha, piece, a.size())) {
        stopped = true;
        break;
      }
      a += piece;
      // b takes a cluster after each step of a, so the next cluster of a cannot join the run
      // before it and the run list gets longer each time.
      u64 target = m.fs->getSize(hb) + 512;
      ASSERT_EQ(m.fs->setSize(hb, target), target);
    }
    EXPECT_TRUE(stopped);
    // The refused step must change nothing: a keeps the size and content of the last write that
    // worked.
    EXPECT_EQ(m.fs->getSize(ha), a.size());
    EXPECT_TRUE(readAll(*m.fs, ha) == a);
    m.fs->close(ha);
    m.fs->close(hb);
  }
  std::string why;
  EXPECT_TRUE(img.clean(&why)) << why;
  EXPECT_TRUE(img.cat("/a") == a);
}
