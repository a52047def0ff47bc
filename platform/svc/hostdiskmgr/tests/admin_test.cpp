// The administration client against a stand-in server of the channel: what goes on the wire and
// how every reply is checked.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "hostfixture.h"
#include "svc/hostdiskmgr/admin.h"

namespace {
// Serves the channel on a thread of its own, answering each request with what answer makes of it.
class FakeHostDisk {
 public:
  using Answer = std::function<void(u32 code, InStrm& in, u32 size, OutMsg& reply)>;
  // The channel exists before the thread starts and before the constructor returns, so a client
  // made afterwards finds it. If it could not be created, the loop ends at once.
  explicit FakeHostDisk(Answer a) : answer_(std::move(a)) {
    chn_ = Chn::create(nullptr, S(kW32BlockDevAdminChannel));
    thread_ = std::thread([this] {
      while (Ref<InMsg> m = chn_ ? chn_->receive() : nullptr) {
        Ref<OutMsg> r = OutMsg::create();
        // Recorded before the reply is sent, so a client that has its answer finds its code in the
        // list already.
        codes.push_back(m->code());
        answer_(m->code(), *m->input(), m->payloadSize(), *r);
        m->reply(r);
      }
    });
  }
  // Closing the channel makes receive return null, which ends the loop. The join must come before
  // the members go, because the thread uses answer_, chn_ and codes through this.
  ~FakeHostDisk() {
    if (chn_) chn_->close();
    thread_.join();
  }
  std::vector<u32> codes;

 private:
  Answer answer_;
  Ref<Chn> chn_;
  std::thread thread_;
};

void put32(OutMsg& r, u32 v) {
  u8 b[4];
  le::put32(b, v);
  writeFully(*r.output(), b, 4);
}

// The packed layout that location decodes: the disk at offset 0, the first block at 4, the block
// count at 12.
void putRecord(OutMsg& r, u32 disk, u64 first, u64 count) {
  u8 b[20];
  le::put32(b, disk);
  le::put64(b + 4, first);
  le::put64(b + 12, count);
  writeFully(*r.output(), b, 20);
}

TEST(W32BlockDevAdmin2, StartAndStopAreRequestsWithoutArguments) {
  w32fx::Host host("admin");
  u32 sizes = 0;
  {
    FakeHostDisk fake([&](u32, InStrm&, u32 size, OutMsg&) { sizes += size; });
    Ref<W32BlockDevAdmin2> a = makeRef<W32BlockDevAdmin2>();
    EXPECT_TRUE(a->stop());
    EXPECT_TRUE(a->start());
    // Drops the client, whose destructor closes its connection, while the server still runs.
    a = nullptr;
    EXPECT_EQ(fake.codes, (std::vector<u32>{kAdminWithdrawAll, kAdminPublishAll}));
  }
  // Read after the block has ended: the server's destructor has joined its thread, so nothing
  // writes sizes any more.
  EXPECT_EQ(sizes, 0u);
  Clock::setScale(100);  // the two seconds it waits for hostdisk to appear
  Ref<W32BlockDevAdmin2> none = makeRef<W32BlockDevAdmin2>();
  Clock::setScale(1);
  EXPECT_FALSE(none->start()) << "nobody serves the channel";
  EXPECT_FALSE(none->mount(S("x"), S("VSSC:")));
  EXPECT_FALSE(none->location(S("W32_VOL_BD0")));
}

// The server's lambda holds answer and setResult by reference, so each step changes the next reply
// without a new server.
TEST(W32BlockDevAdmin2, MountSendsThePathAndTheNameAndTrustsOnlyAResultOfOne) {
  w32fx::Host host("mount");
  std::string path, name;
  u32 answer = 1;
  bool setResult = true;
  FakeHostDisk fake([&](u32, InStrm& in, u32, OutMsg& r) {
    // The declarators are initialised from left to right, so p takes the first text of the payload
    // and n the second, the order in which call wrote them.
    Ref<String> p = String::create(in), n = String::create(in);
    path = p ? p->chars() : "?";
    name = n ? n->chars() : "?";
    if (setResult) r.setResult(answer);
  });
  Ref<W32BlockDevAdmin2> a = makeRef<W32BlockDevAdmin2>();
  EXPECT_TRUE(a->mount(S("\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3"), S("VSSC:")));
  EXPECT_EQ(path, "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3");
  EXPECT_EQ(name, "VSSC:");
  answer = 0;
  EXPECT_FALSE(a->mount(S("p"), S("VSSD:")));
  // A 7 tells the exact comparison with 1 from a mere test for non-zero.
  answer = 7;
  EXPECT_FALSE(a->mount(S("p"), S("VSSD:")));
  setResult = false;
  answer = 1;
  EXPECT_FALSE(a->mount(S("p"), S("VSSD:"))) << "a reply without a result";
  EXPECT_FALSE(a->mount(nullptr, S("VSSD:")));
  // At 1025 characters the path is one over the limit, so mount returns before it sends anything.
  std::string longPath(kAdminMaxText + 1, 'x');
  EXPECT_FALSE(a->mount(S(longPath.c_str()), S("VSSD:")));
}

// The server thread calls whatever reply holds at the time. The test replaces it only between
// calls of location, when no request is under way.
TEST(W32BlockDevAdmin2, LocationRecordsAreCheckedAgainstTheirCount) {
  w32fx::Host host("location");
  std::function<void(OutMsg&)> reply;
  std::string asked;
  FakeHostDisk fake([&](u32, InStrm& in, u32, OutMsg& r) {
    Ref<String> n = String::create(in);
    asked = n ? n->chars() : "?";
    reply(r);
  });
  Ref<W32BlockDevAdmin2> a = makeRef<W32BlockDevAdmin2>();
  reply = [](OutMsg& r) {
    put32(r, 3);
    putRecord(r, 0, 2048, 81920);
    putRecord(r, 1, 63, 1000);
    // This first block needs 40 bits, so a decoder that kept 32 of them would fail the check
    // below.
    putRecord(r, 2, 0xFFFFFFFFFFull, 1);
  };
  Ref<W32VolumeLocations> v = a->location(S("W32_VOL_BD0"));
  EXPECT_EQ(asked, "W32_VOL_BD0");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->count(), 3u);
  EXPECT_EQ(v->get(0)->firstBlock, 2048u);
  EXPECT_EQ(v->get(0)->blockCount, 81920u);
  EXPECT_EQ(v->get(1)->diskNumber, 1u);
  EXPECT_EQ(v->get(2)->firstBlock, 0xFFFFFFFFFFull);
  // A count of zero is a sound answer: it gives an empty list, not null.
  reply = [](OutMsg& r) { put32(r, 0); };
  v = a->location(S("W32_VOL_BD9"));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->count(), 0u);
  // Each entry breaks the size rule or the bound. A count of 2 needs 4 + 2 * 20 = 44 bytes but
  // gets 24; a count of 1 needs 24 but gets 28. The last entry sends 65 complete records, so its
  // size of 1304 bytes agrees with its count and only the limit of 64 refuses it.
  struct Bad {
    const char* what;
    std::function<void(OutMsg&)> reply;
  } bad[] = {
      {"no payload", [](OutMsg&) {}},
      {"short count", [](OutMsg& r) { writeFully(*r.output(), "\x01\x00", 2); }},
      {"fewer records than counted", [](OutMsg& r) { put32(r, 2); putRecord(r, 0, 1, 1); }},
      {"more bytes than counted", [](OutMsg& r) { put32(r, 1); putRecord(r, 0, 1, 1); put32(r, 0); }},
      {"an absurd count", [](OutMsg& r) { put32(r, 0xFFFFFFFF); }},
      {"more than a volume has", [](OutMsg& r) { put32(r, kAdminMaxLocations + 1); for (u32 i = 0; i <= kAdminMaxLocations; ++i) putRecord(r, 0, i, 1); }},
  };
  for (const Bad& b : bad) {
    reply = b.reply;
    EXPECT_FALSE(a->location(S("W32_VOL_BD0"))) << b.what;
  }
}

TEST(ShadowServiceNames, VSSAndTheDriveLetter) {
  EXPECT_STREQ(shadowServiceName(2)->chars(), "VSSC:");
  EXPECT_STREQ(shadowServiceName(25)->chars(), "VSSZ:");
  EXPECT_FALSE(shadowServiceName(26));
  EXPECT_TRUE(isValidServiceName(shadowServiceName(0))) << "a name the block-device services accept";
  for (const char* ok : {"VSSA:", "VSSC:"}) EXPECT_TRUE(isShadowServiceName(S(ok))) << ok;
  // "VSSc:" and "VSS1:" have the right length and fail on the fourth character alone; the others
  // already fail on their length.
  for (const char* no : {"VSSC:\\", "VSSc:", "VSS1:", "W32_VOL_BD0", "W32_PHYS_BD0", "VSSC", "", "XVSSC:"})
    EXPECT_FALSE(isShadowServiceName(S(no))) << no;
  EXPECT_FALSE(isShadowServiceName(nullptr));
}

}  // namespace
