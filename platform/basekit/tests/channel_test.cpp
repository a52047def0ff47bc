/*
 * Tests the named channels end to end over real sockets, both between two processes and inside
 * one. A typical test serves a unique name with Chn, connects with Con, sends a request and checks
 * the reply's result and payload. EchoServer answers on its own Thd until its channel is closed;
 * closing and then waiting for the thread is the usual way to end a test. rawConnect and header go
 * below the client class to send broken or unfinished messages. ScaleGuard changes the platform
 * clock for tests that measure time-outs.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "basekit/basekit.h"

extern char** environ;

namespace {
// The peer process: this test program started again with TARVIK_CHANNEL_PEER=<name>. It serves
// the name until it gets request 99: code 7 answers 100 + payload length with the payload
// reversed; code 8 is dropped without a reply; code 9 answers with no result.
int servePeer(const char* name) {
  Ref<Chn> c = Chn::create(nullptr, S(name));
  // The exit codes tell the parent what went wrong: 2 for a name that could not be served, 3 for a
  // receive that gave nothing.
  if (!c) return 2;
  for (;;) {
    Ref<InMsg> m = c->receive();
    if (!m) return 3;
    std::vector<u8> in(m->payloadSize());
    readFully(*m->input(), in.data(), m->payloadSize());
    Ref<OutMsg> r = OutMsg::create();
    if (m->code() == 7) {
      std::vector<u8> out(in.rbegin(), in.rend());
      writeFully(*r->output(), out.data(), static_cast<u32>(out.size()));
      r->setResult(100 + static_cast<u32>(in.size()));
      m->reply(r);
    } else if (m->code() == 9) {
      m->reply(r);
    } else if (m->code() == 99) {
      r->setResult(1);
      m->reply(r);
      return 0;
    }
  }
}

// Being a static object, it runs its constructor before main. In the child, _exit therefore ends
// the process before GoogleTest starts a test.
struct PeerRole {
  PeerRole() {
    if (const char* n = std::getenv("TARVIK_CHANNEL_PEER")) _exit(servePeer(n));
  }
} gPeerRole;

// Starts this same program through /proc/self/exe. The variable is added only to the child's copy
// of the environment, so the parent never takes the peer's role.
pid_t startPeer(const std::string& name) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back("TARVIK_CHANNEL_PEER=" + name);
  std::vector<char*> envp;
  // The pointers are gathered after env has stopped growing, because a push_back could move the
  // strings and leave them dangling.
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  char arg0[] = "channel-peer";
  char* argv[] = {arg0, nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return pid;
}

// The process id keeps test programs that run at the same time from serving each other's names.
std::string uniqueName(const char* tag) {
  return std::string("chn-") + tag + "-" + std::to_string(getpid());
}

// The destructor puts the old scale back even when a failed ASSERT leaves the test early.
struct ScaleGuard {
  explicit ScaleGuard(u32 s) : old(Clock::scale()) { Clock::setScale(s); }
  ~ScaleGuard() { Clock::setScale(old); }
  u32 old;
};

Ref<OutMsg> request(u32 code, const std::string& payload) {
  Ref<OutMsg> m = OutMsg::create();
  m->setCode(code);
  writeFully(*m->output(), payload.data(), static_cast<u32>(payload.size()));
  return m;
}

std::string payloadOf(const Ref<InMsg>& m) {
  std::string s(m->payloadSize(), '\0');
  readFully(*m->input(), s.data(), m->payloadSize());
  return s;
}

// Answers every request with result code * 2 and the same payload, on its own thread.
class EchoServer : public Object, public virtual Exec {
 public:
  Ref<Chn> chn;
  std::atomic<u32> served{0};
  void run() override {
    // receive gives null once the channel is closed, which ends the loop and with it the thread.
    while (Ref<InMsg> m = chn->receive()) {
      Ref<OutMsg> r = OutMsg::create();
      std::string p = payloadOf(m);
      writeFully(*r->output(), p.data(), static_cast<u32>(p.size()));
      r->setResult(m->code() * 2);
      m->reply(r);
      ++served;
    }
  }
};

// Connects without Con, so a test can send bytes of its own making. Returns -1 when the path does
// not fit or nobody listens; otherwise the caller has to close the descriptor.
int rawConnect(const std::string& name) {
  Ref<String> path = channelSocketPath(S(name.c_str()));
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // A length equal to the array size is refused too, since the NUL copied below needs one byte.
  if (!path || path->length() >= sizeof a.sun_path) return -1;
  std::memcpy(a.sun_path, path->chars(), path->length() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Lays out four 32-bit fields at offsets 0, 4, 8 and 12, 16 bytes in all. In a request, value
// arrives as the message code.
void header(u8* h, u32 magic, u32 value, u32 flags, u32 len) {
  le::put32(h, magic);
  le::put32(h + 4, value);
  le::put32(h + 8, flags);
  le::put32(h + 12, len);
}
constexpr u32 kWireRequest = 0x51564B54;
constexpr u32 kWireReply = 0x52564B54;
}  // namespace

TEST(Channel, RequestAndReplyBetweenTwoProcesses) {
  std::string name = uniqueName("procs");
  pid_t pid = startPeer(name);
  ASSERT_GT(pid, 0);
  Ref<Con> c = Con::create(S(name.c_str()), 20000);  // until the peer serves the name
  ASSERT_TRUE(c);
  Ref<InMsg> r = c->call(request(7, "abc"));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->resultSet());
  // 100 plus the 3 payload bytes.
  EXPECT_EQ(r->result(), 103u);
  EXPECT_EQ(payloadOf(r), "cba");
  // 3145728 bytes with a mark at the front; the reversed reply must end with that mark.
  std::string big(3u << 20, 'x');
  big[0] = 'y';
  r = c->call(request(7, big));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result(), 100u + big.size());
  EXPECT_EQ(payloadOf(r).back(), 'y');
  r = c->call(request(8, ""));  // dropped by the server: an empty reply without result
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->resultSet());
  EXPECT_EQ(r->payloadSize(), 0u);
  // Code 9 does send a reply but sets no result; resultSet must tell this from a result of 0.
  r = c->call(request(9, ""));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->resultSet());
  r = c->call(request(99, ""));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result(), 1u);
  int status = 0;
  // Waiting for the exit ensures that the server is gone before the next calls expect to fail.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The peer has gone: the call fails instead of waiting, and the name is free again.
  EXPECT_FALSE(c->call(request(7, "x")));
  EXPECT_FALSE(Con::create(S(name.c_str())));
}

TEST(Channel, InProcessServerAndSeveralClients) {
  std::string name = uniqueName("local");
  Ref<EchoServer> srv = makeRef<EchoServer>();
  srv->chn = Chn::create(nullptr, S(name.c_str()));
  ASSERT_TRUE(srv->chn);
  EXPECT_FALSE(Chn::create(nullptr, S(name.c_str())));  // served once only
  Ref<Thd> t = Thd::create(srv);
  ASSERT_TRUE(t->start());
  Ref<Con> a = Con::create(S(name.c_str()));
  Ref<Con> b = Con::create(S(name.c_str()));
  ASSERT_TRUE(a && b);
  for (u32 i = 0; i < 20; ++i) {
    Ref<InMsg> ra = a->call(request(i, "a"));
    // The two calls use different codes and payloads, so a reply that reached the wrong connection
    // would show.
    Ref<InMsg> rb = b->call(request(i + 1, "bb"));
    ASSERT_TRUE(ra && rb);
    EXPECT_EQ(ra->result(), i * 2);
    EXPECT_EQ(payloadOf(rb), "bb");
  }
  std::string path = channelSocketPath(S(name.c_str()))->chars();
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  srv->chn->close();  // wakes the waiting receive
  // Once the server thread has ended, the checks for the removed files cannot race with its last
  // work.
  EXPECT_TRUE(t->wait(20000));
  EXPECT_NE(stat(path.c_str(), &st), 0);  // the socket file is gone
  EXPECT_NE(stat((path + ".lock").c_str(), &st), 0);
  EXPECT_FALSE(a->call(request(1, "")));
  EXPECT_FALSE(Con::create(S(name.c_str())));
  // Closing must free the name for a new server, not only remove its files.
  Ref<Chn> again = Chn::create(nullptr, S(name.c_str()));
  EXPECT_TRUE(again);
}

TEST(Channel, NameNobodyServesFailsAtOnceOrAfterTheTimeOut) {
  std::string name = uniqueName("nobody");
  auto t0 = std::chrono::steady_clock::now();
  // Each probe uses a new name, so no result can come from an earlier one.
  for (int i = 0; i < 200; ++i) EXPECT_FALSE(Con::create(S((name + std::to_string(i)).c_str())));
  auto spent = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(spent, std::chrono::seconds(2));  // 200 probes, no waiting in any

  ScaleGuard fast(100);
  // The time-out and the tick are both on the platform clock, so the check is written in the same
  // 3000 units whatever the scale.
  u64 start = Clock::tick();
  EXPECT_FALSE(Con::create(S(name.c_str()), 3000));
  EXPECT_GE(Clock::tick() - start, 3000u);
}

TEST(Channel, ConnectRetriesUntilTheServerAppears) {
  ScaleGuard fast(20);
  std::string name = uniqueName("late");
  struct Late : Object, virtual Exec {
    std::string name;
    Ref<Chn> chn;
    void run() override {
      // The delay lets the connect below normally begin while nobody serves the name.
      Thd::sleep(200);
      chn = Chn::create(nullptr, S(name.c_str()));
    }
  };
  Ref<Late> late = makeRef<Late>();
  late->name = name;
  Ref<Thd> t = Thd::create(late);
  ASSERT_TRUE(t->start());
  Ref<Con> c = Con::create(S(name.c_str()), 200000);
  EXPECT_TRUE(c);
  // The thread must have ended before chn is read, because run writes it without a lock.
  EXPECT_TRUE(t->wait());
  EXPECT_TRUE(late->chn);
}

TEST(Channel, BadNamesOpenNothing) {
  for (const char* n : {"", "a/b", "a\\b", "..", "x..y", "tab\there"}) {
    EXPECT_FALSE(Chn::create(nullptr, S(n))) << n;
    EXPECT_FALSE(Con::create(S(n))) << n;
  }
  EXPECT_FALSE(Chn::create(nullptr, nullptr));
  EXPECT_FALSE(Con::create(nullptr));
  // One character over the limit of 100.
  EXPECT_FALSE(Chn::create(nullptr, S(std::string(101, 'n').c_str())));
}

TEST(Channel, LongNamesAndALongRuntimeFolderStillWork) {
  // The last component alone has 120 characters, more than the 108 bytes of sun_path on Linux, so
  // a socket path built plainly inside this folder could not be bound.
  std::string folder = std::string(TARVIK_BINARY_DIR) + "/chn-long-" + std::to_string(getpid()) +
                       "/" + std::string(120, 'd');
  // Kept as a copy to be put back at the end, since the environment is shared with the other
  // tests.
  std::string before = Settings::runtimeFolder()->chars();
  ASSERT_EQ(setenv("TARVIK_RUN", folder.c_str(), 1), 0);
  std::string name = std::string(100, 'L');
  // Equal in length and in the first 99 characters, so a scheme that merely cut long names would
  // make the two collide.
  std::string other = std::string(99, 'L') + "M";
  Ref<EchoServer> srv = makeRef<EchoServer>();
  srv->chn = Chn::create(nullptr, S(name.c_str()));
  ASSERT_TRUE(srv->chn);
  Ref<Chn> second = Chn::create(nullptr, S(other.c_str()));  // a different hash
  EXPECT_TRUE(second);
  Ref<Thd> t = Thd::create(srv);
  ASSERT_TRUE(t->start());
  Ref<Con> c = Con::create(S(name.c_str()));
  ASSERT_TRUE(c);
  Ref<InMsg> r = c->call(request(21, "long"));
  ASSERT_TRUE(r);
  // EchoServer doubles the code: 21 gives 42.
  EXPECT_EQ(r->result(), 42u);
  srv->chn->close();
  second->close();
  EXPECT_TRUE(t->wait());
  // Removes the per-process folder above the long one, and so everything created inside.
  std::string cmd = "rm -rf '" + std::string(TARVIK_BINARY_DIR) + "/chn-long-" +
                    std::to_string(getpid()) + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  setenv("TARVIK_RUN", before.c_str(), 1);
}

TEST(Channel, ReceiveTimesOutOnThePlatformClock) {
  ScaleGuard fast(100);
  Ref<Chn> c = Chn::create(nullptr, S(uniqueName("rto").c_str()));
  ASSERT_TRUE(c);
  u64 start = Clock::tick();
  EXPECT_FALSE(c->receive(2000));
  EXPECT_GE(Clock::tick() - start, 2000u);
}

TEST(Channel, CallTimesOutAndTheConnectionIsThenFinished) {
  ScaleGuard fast(100);
  std::string name = uniqueName("cto");
  Ref<Chn> chn = Chn::create(nullptr, S(name.c_str()));
  ASSERT_TRUE(chn);
  Ref<Con> c = Con::create(S(name.c_str()));
  ASSERT_TRUE(c);
  u64 start = Clock::tick();
  // Nobody receives yet, so the call has to run into its time-out.
  EXPECT_FALSE(c->call(request(1, "late"), 1500));
  EXPECT_GE(Clock::tick() - start, 1500u);
  // The request was sent before the client gave up, so the server can still take it from the
  // channel.
  Ref<InMsg> held = chn->receive(100000);
  ASSERT_TRUE(held);
  Ref<OutMsg> r = OutMsg::create();
  r->setResult(5);
  // The client closed the connection at its time-out: the reply fails (without SIGPIPE).
  EXPECT_FALSE(held->reply(r));
  // The name is still served here, so the failure comes from the finished connection and not from
  // a missing server.
  EXPECT_FALSE(c->call(request(1, "")));
}

TEST(Channel, ClientThatVanishesDoesNotHurtTheServer) {
  std::string name = uniqueName("vanish");
  Ref<Chn> chn = Chn::create(nullptr, S(name.c_str()));
  ASSERT_TRUE(chn);
  int fd = rawConnect(name);
  ASSERT_GE(fd, 0);
  u8 h[16];
  header(h, kWireRequest, 3, 0, 4);
  // Header and payload go out in separate sends, so the server has to put the message together.
  ASSERT_EQ(send(fd, h, 16, MSG_NOSIGNAL), 16);
  ASSERT_EQ(send(fd, "data", 4, MSG_NOSIGNAL), 4);
  Ref<InMsg> m = chn->receive(100000);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->code(), 3u);
  EXPECT_EQ(payloadOf(m), "data");
  close(fd);
  Ref<OutMsg> big = OutMsg::create();
  // 8 MiB is more than a socket normally buffers, so the reply cannot just vanish into a buffer
  // and look delivered.
  std::vector<u8> lots(8u << 20, 1);
  writeFully(*big->output(), lots.data(), static_cast<u32>(lots.size()));
  big->setResult(1);
  EXPECT_FALSE(m->reply(big));  // the peer is gone; the process lives on
  EXPECT_FALSE(m->reply(big));  // answered once only
}

TEST(Channel, AbsurdMessageLengthsAreRefusedOnBothEnds) {
  std::string name = uniqueName("absurd");
  Ref<EchoServer> srv = makeRef<EchoServer>();
  srv->chn = Chn::create(nullptr, S(name.c_str()));
  ASSERT_TRUE(srv->chn);
  Ref<Thd> t = Thd::create(srv);
  ASSERT_TRUE(t->start());
  struct Case {
    u32 magic, flags, len;
  } cases[] = {{kWireRequest, 0, 0xFFFFFFF0u}, {kWireRequest, 0, kMaxMessagePayload + 1},
               {0x12345678u, 0, 4}, {kWireRequest, 0x80, 4}};
  for (const Case& k : cases) {
    int fd = rawConnect(name);
    ASSERT_GE(fd, 0);
    u8 h[16];
    header(h, k.magic, 1, k.flags, k.len);
    ASSERT_EQ(send(fd, h, 16, MSG_NOSIGNAL), 16);
    char b;
    // recv blocks until the server closes its end and then returns 0, so no sleep is needed.
    EXPECT_EQ(recv(fd, &b, 1, 0), 0);  // the server hangs up
    close(fd);
  }
  // None of the broken requests may reach the code that answers.
  EXPECT_EQ(srv->served.load(), 0u);
  Ref<Con> c = Con::create(S(name.c_str()));
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->call(request(2, "ok")));  // the channel still serves
  srv->chn->close();
  EXPECT_TRUE(t->wait());

  // A server that answers with an absurd length: the call fails at once, nothing is allocated.
  std::string fake = uniqueName("fake");
  Ref<String> path = channelSocketPath(S(fake.c_str()));
  int ls = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  ASSERT_LT(path->length(), sizeof a.sun_path);
  std::memcpy(a.sun_path, path->chars(), path->length() + 1);
  ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(ls, 4), 0);
  // The connect succeeds once the kernel has queued it on the listening socket, so accept can
  // follow on the same thread.
  Ref<Con> fc = Con::create(S(fake.c_str()));
  ASSERT_TRUE(fc);
  int sfd = accept(ls, nullptr, nullptr);
  ASSERT_GE(sfd, 0);
  u8 h[16];
  header(h, kWireReply, 1, 1, 0xFFFFFFFFu);
  // The broken reply is sent before the call, so it already lies in the socket when the call
  // reads.
  ASSERT_EQ(send(sfd, h, 16, MSG_NOSIGNAL), 16);
  EXPECT_FALSE(fc->call(request(1, ""), 100000));
  close(sfd);
  close(ls);
  // bind created this file by hand and no Chn owns it, so the test removes it.
  unlink(path->chars());
}

TEST(Channel, ConnectionManagerDecidesAndHearsOfEnds) {
  struct Man : Object, virtual ConMan {
    std::atomic<bool> allow{true};
    std::atomic<u32> accepted{0}, ended{0};
    Ref<Sem> endSem = Sem::create(0);
    bool accept() override {
      if (!allow) return false;
      ++accepted;
      return true;
    }
    void closed() override {
      ++ended;
      endSem->post();
    }
  };
  Ref<Man> man = makeRef<Man>();
  std::string name = uniqueName("man");
  Ref<Chn> chn = Chn::create(man, S(name.c_str()));
  ASSERT_TRUE(chn);
  {
    // The only Ref ends with this block, which closes the connection and brings about the
    // manager's closed.
    Ref<Con> c = Con::create(S(name.c_str()));
    ASSERT_TRUE(c);
  }
  // The end is reported asynchronously, so the test waits for the semaphore before it reads the
  // counters.
  EXPECT_TRUE(man->endSem->wait(100000));
  EXPECT_EQ(man->accepted.load(), 1u);
  man->allow = false;
  Ref<Con> refused = Con::create(S(name.c_str()));
  ASSERT_TRUE(refused);  // connected, then hung up on
  EXPECT_FALSE(refused->call(request(1, ""), 100000));
  EXPECT_EQ(man->accepted.load(), 1u);
  // A refused connection never counted as accepted, so its end is not reported and the count stays
  // at 1.
  EXPECT_EQ(man->ended.load(), 1u);
  chn->close();
  EXPECT_EQ(man->counterRef(), 1u);  // the closed channel let go of its manager
}

TEST(Channel, ConnectionManagerSeesTheClientsCredentials) {
  struct Man : Object, virtual ConMan {
    std::atomic<u32> pid{0}, uid{0};
    std::atomic<bool> known{false}, same{false}, refuse{false};
    bool accept() override { return false; }  // never asked: acceptPeer decides
    bool acceptPeer(const PeerInfo& p) override {
      pid = p.pid;
      uid = p.uid;
      known = p.known;
      same = p.sameUser;
      return !refuse;
    }
    void closed() override {}
  };
  Ref<Man> man = makeRef<Man>();
  std::string name = uniqueName("cred");
  Ref<Chn> chn = Chn::create(man, S(name.c_str()));
  ASSERT_TRUE(chn);
  std::atomic<bool> stop{false};
  std::thread server([&] {
    while (!stop) {
      // The short time-out brings the loop back to look at stop, so the thread can end while the
      // channel is still open.
      Ref<InMsg> m = chn->receive(50);
      if (!m) continue;
      Ref<OutMsg> r = OutMsg::create();
      r->setResult(5);
      m->reply(r);
    }
  });
  Ref<Con> c = Con::create(S(name.c_str()));
  ASSERT_TRUE(c);
  Ref<InMsg> answer = c->call(request(1, ""), 100000);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result(), 5u);
  EXPECT_TRUE(man->known.load());
  EXPECT_TRUE(man->same.load());
  // Client and server are the same process here, so the credentials must be its own ids.
  EXPECT_EQ(man->pid.load(), static_cast<u32>(getpid()));
  EXPECT_EQ(man->uid.load(), static_cast<u32>(geteuid()));
  man->refuse = true;
  Ref<Con> refused = Con::create(S(name.c_str()));
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->call(request(1, ""), 100000)) << "a refused peer gets no answer";
  stop = true;
  // Joined before the close, so the thread no longer uses the channel.
  server.join();
  chn->close();
}

TEST(Channel, TheOwnUserManagerLetsThisUserIn) {
  std::string name = uniqueName("own");
  Ref<Chn> own = Chn::create(ConMan::ownUserOnly(), S(name.c_str()));
  ASSERT_TRUE(own);
  Ref<Con> oc = Con::create(S(name.c_str()));
  ASSERT_TRUE(oc);
  // call blocks until the answer comes, so the receiving side needs a thread of its own.
  std::thread answer([&] {
    Ref<InMsg> m = own->receive(100000);
    if (!m) return;
    Ref<OutMsg> r = OutMsg::create();
    r->setResult(2);
    m->reply(r);
  });
  Ref<InMsg> reply = oc->call(request(1, ""), 100000);
  // Joined before the ASSERT: an early return with a joinable std::thread would end the process
  // through std::terminate.
  answer.join();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result(), 2u);
  own->close();
}

TEST(Channel, ManyClientThreadsEachGetTheirOwnAnswers) {
  std::string name = uniqueName("many");
  Ref<EchoServer> srv = makeRef<EchoServer>();
  srv->chn = Chn::create(nullptr, S(name.c_str()));
  ASSERT_TRUE(srv->chn);
  Ref<Thd> st = Thd::create(srv);
  ASSERT_TRUE(st->start());
  struct Client : Object, virtual Exec {
    Ref<Con> con;
    u32 base = 0;
    std::atomic<u32> good{0};
    void run() override {
      for (u32 i = 0; i < 200; ++i) {
        std::string p = std::to_string(base + i);
        Ref<InMsg> r = con->call(request(base + i, p));
        // Code and payload must both belong to this very request. The base keeps the clients
        // apart, as client 2 uses 2000 to 2199, so a swapped answer would not count as good.
        if (r && r->result() == (base + i) * 2 && payloadOf(r) == p) ++good;
      }
    }
  };
  Ref<Con> shared = Con::create(S(name.c_str()));
  ASSERT_TRUE(shared);
  std::vector<Ref<Client>> cs;
  std::vector<Ref<Thd>> ts;
  for (u32 k = 0; k < 6; ++k) {
    Ref<Client> c = makeRef<Client>();
    c->con = k < 2 ? shared : Con::create(S(name.c_str()));  // two threads share one Con
    c->base = k * 1000;
    cs.push_back(c);
    ts.push_back(Thd::create(c));
    ASSERT_TRUE(ts.back()->start());
  }
  for (auto& t : ts) EXPECT_TRUE(t->wait());
  for (auto& c : cs) EXPECT_EQ(c->good.load(), 200u);
  srv->chn->close();
  // The wait lets the last increments of served happen before they are read: 6 clients with 200
  // calls make 1200.
  EXPECT_TRUE(st->wait());
  EXPECT_EQ(srv->served.load(), 1200u);  // counted after each reply went out
}
