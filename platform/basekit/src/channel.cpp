// Message channels over Unix-domain stream sockets.
//
// Wire form of one message: a 16-byte header of four little-endian u32 (magic, value, flags,
// payload length) and the payload. value is the request code in a request and the result in a
// reply; flags bit 0 says that a reply's result was set. Every field that comes off a socket is
// checked: a wrong magic, an unknown flag bit or a length above kMaxMessagePayload ends that
// connection.
//
// Serving a name: the server takes an exclusive flock on "<entry>.lock", so that a name is
// served once and a socket left behind by a dead server is simply replaced. A closing server
// removes its socket and then its lock file while it still holds the lock. The socket is bound and listening under a temporary name before it is renamed
// into place, so a client never sees a socket that refuses it.
#include "basekit/channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <deque>
#include <string>

#include "basekit/clock.h"
#include "basekit/mem.h"
#include "basekit/sys.h"
#include "basekit/thd.h"

namespace {
constexpr u32 kMagicRequest = 0x51564B54;  // "TKVQ" in file order
constexpr u32 kMagicReply = 0x52564B54;    // "TKVR"
constexpr u32 kFlagResultSet = 1;
constexpr u32 kHeaderSize = 16;
constexpr u32 kReadChunk = 256u << 10;
// A client that stops reading its replies holds a server's thread at most this long (real ms).
constexpr int kReplyStallMs = 30000;
// Names longer than this are stored under a hash (socket addresses are short).
constexpr u32 kPlainNameMax = 64;
constexpr u64 kNoDeadline = ~u64{0};

u64 realNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<u64>(ts.tv_sec) * 1000000000ull + static_cast<u64>(ts.tv_nsec);
}

// Deadline in real nanoseconds for a wait of ms platform milliseconds.
u64 deadlineFor(u32 ms) {
  if (ms == kInfinite) return kNoDeadline;
  return realNow() + Clock::realNanos(ms);
}

// Milliseconds for poll until the deadline (-1 for none), rounded up.
int pollWait(u64 deadline) {
  if (deadline == kNoDeadline) return -1;
  u64 now = realNow();
  if (now >= deadline) return 0;
  u64 ms = (deadline - now + 999999) / 1000000;
  return ms > 60000 ? 60000 : static_cast<int>(ms);
}

u64 fnv1a(const char* p, u32 n) {
  u64 h = 0xcbf29ce484222325ull;
  for (u32 i = 0; i < n; ++i) {
    h ^= static_cast<u8>(p[i]);
    h *= 0x100000001b3ull;
  }
  return h;
}

// The runtime folder's entry for a (valid) name. The prefixes keep plain and hashed entries apart.
std::string entryFor(const Ref<String>& name) {
  if (name->length() <= kPlainNameMax) return std::string("c.") + name->chars();
  char h[40];
  std::snprintf(h, sizeof h, "h.%016llX%08X", static_cast<unsigned long long>(
                    fnv1a(name->chars(), name->length())), name->length());
  return h;
}

// A socket address for folder/entry. When the full path does not fit, the address goes through
// a descriptor of the folder (held open while the address is used).
struct SockAddr {
  sockaddr_un addr{};
  socklen_t len = 0;
  int dirFd = -1;
  SockAddr() = default;
  SockAddr(const SockAddr&) = delete;
  SockAddr& operator=(const SockAddr&) = delete;
  ~SockAddr() {
    if (dirFd >= 0) ::close(dirFd);
  }
};

bool makeAddr(const std::string& folder, const std::string& entry, SockAddr& out) {
  std::string p = folder + "/" + entry;
  if (p.size() >= sizeof out.addr.sun_path) {
    out.dirFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (out.dirFd < 0) return false;
    p = "/proc/self/fd/" + std::to_string(out.dirFd) + "/" + entry;
    if (p.size() >= sizeof out.addr.sun_path) return false;
  }
  out.addr.sun_family = AF_UNIX;
  std::memcpy(out.addr.sun_path, p.c_str(), p.size() + 1);
  out.len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + p.size() + 1);
  return true;
}

void putHeader(u8* h, u32 magic, u32 value, u32 flags, u32 len) {
  le::put32(h, magic);
  le::put32(h + 4, value);
  le::put32(h + 8, flags);
  le::put32(h + 12, len);
}

// Sends all bytes (never raising SIGPIPE); false when the peer has gone or the deadline passed.
bool sendAll(int fd, const u8* p, size_t n, u64 deadline) {
  while (n > 0) {
    ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (k > 0) {
      p += k;
      n -= static_cast<size_t>(k);
      continue;
    }
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int w = pollWait(deadline);
      if (w == 0) return false;
      pollfd pf{fd, POLLOUT, 0};
      int r = ::poll(&pf, 1, w);
      if (r < 0 && errno != EINTR) return false;
      if (r > 0 && (pf.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
      continue;
    }
    return false;
  }
  return true;
}

bool sendMessage(int fd, u32 magic, u32 value, u32 flags, const std::vector<u8>& payload,
                 u64 deadline) {
  if (payload.size() > kMaxMessagePayload) return false;
  u8 h[kHeaderSize];
  putHeader(h, magic, value, flags, static_cast<u32>(payload.size()));
  if (!sendAll(fd, h, sizeof h, deadline)) return false;
  return payload.empty() || sendAll(fd, payload.data(), payload.size(), deadline);
}

// Receives exactly n bytes; false at the peer's end, on an error or when the deadline passed.
bool recvExact(int fd, u8* p, size_t n, u64 deadline) {
  while (n > 0) {
    ssize_t k = ::recv(fd, p, n, MSG_DONTWAIT);
    if (k > 0) {
      p += k;
      n -= static_cast<size_t>(k);
      continue;
    }
    if (k == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    int w = pollWait(deadline);
    if (w == 0) return false;
    pollfd pf{fd, POLLIN, 0};
    int r = ::poll(&pf, 1, w);
    if (r < 0 && errno != EINTR) return false;
  }
  return true;
}

void logLine(const std::string& text) { Debug::out((text + "\n").c_str()); }

}  // namespace

namespace {
class OwnUserOnly : public Object, public virtual ConMan {
 public:
  bool accept() override { return false; }  // acceptPeer decides
  bool acceptPeer(const PeerInfo& peer) override { return peer.known && peer.sameUser; }
  void closed() override {}
};
}  // namespace

Ref<ConMan> ConMan::ownUserOnly() { return makeRef<OwnUserOnly>(); }

class ChnImpl;

// One client connection of a served channel. The accepting thread reads it; repliers write it
// under writeLock. The descriptor is closed only when the last holder lets go, so it can never
// be reused under a late reply.
class ChnPeer : public Object {
 public:
  int fd = -1;
  Ref<ChnImpl> owner;
  std::atomic<bool> alive{true};
  std::atomic<u32> outstanding{0};
  std::mutex writeLock;
  mutable std::mutex dataLock;
  Ref<Object> data;

  // Reading state (accepting thread only).
  u8 hdr[kHeaderSize] = {};
  u32 hdrHave = 0;
  bool haveHeader = false;
  u32 value = 0, flags = 0, len = 0;
  std::vector<u8> body;

  bool sendReply(u32 result, bool resultSet, const std::vector<u8>& payload);
  void doneOne();
  ~ChnPeer() override {
    if (fd >= 0) ::close(fd);
  }
};

class ChnImpl : public Object, public virtual Exec {
 public:
  struct Pending {
    Ref<ChnPeer> peer;
    u32 code;
    u32 flags;
    std::vector<u8> payload;
  };

  std::string name, folder, entry, sockPath, lockPath;
  int listenFd = -1, lockFd = -1, wakeFd = -1;
  Ref<Thd> thd;

  std::mutex lock;
  std::condition_variable cv;
  std::deque<Pending> queue;  // guarded by lock
  Ref<ConMan> man;            // guarded by lock
  bool closed = false;        // guarded by lock

  std::vector<Ref<ChnPeer>> peers;  // accepting thread only

  void wake() {
    u64 one = 1;
    ssize_t r = ::write(wakeFd, &one, sizeof one);
    (void)r;
  }
  bool isClosed() {
    std::lock_guard<std::mutex> g(lock);
    return closed;
  }
  void run() override;
  void acceptAll();
  // Reads what the peer sent; false when the connection is to be dropped.
  bool readPeer(ChnPeer& p);
  void dropPeer(size_t i, bool tell);

  ~ChnImpl() override {
    if (wakeFd >= 0) ::close(wakeFd);
    if (listenFd >= 0) ::close(listenFd);
    if (lockFd >= 0) ::close(lockFd);
  }
};

bool ChnPeer::sendReply(u32 result, bool resultSet, const std::vector<u8>& payload) {
  if (!alive.load()) return false;
  std::lock_guard<std::mutex> g(writeLock);
  u64 deadline = realNow() + u64{kReplyStallMs} * 1000000ull;
  if (sendMessage(fd, kMagicReply, result, resultSet ? kFlagResultSet : 0, payload, deadline))
    return true;
  // The client has gone or stopped reading: this connection is finished.
  alive.store(false);
  ::shutdown(fd, SHUT_RDWR);
  return false;
}

void ChnPeer::doneOne() {
  if (outstanding.fetch_sub(1) == 1 && owner) owner->wake();
}

namespace {
PeerInfo peerOf(int fd) {
  PeerInfo info;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred) {
    info.known = true;
    info.pid = static_cast<u32>(cred.pid);
    info.uid = static_cast<u32>(cred.uid);
    info.sameUser = cred.uid == ::geteuid();
  }
  return info;
}
}  // namespace

void ChnImpl::acceptAll() {
  for (;;) {
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors or memory: the waiting client stays queued; pause briefly so that
      // the listening socket, still readable, does not keep this thread spinning.
      if (errno != EAGAIN && errno != EWOULDBLOCK) ::poll(nullptr, 0, 10);
      return;
    }
    Ref<ConMan> m;
    {
      std::lock_guard<std::mutex> g(lock);
      m = man;
    }
    if (m && !m->acceptPeer(peerOf(fd))) {
      ::close(fd);
      continue;
    }
    Ref<ChnPeer> p(new (std::nothrow) ChnPeer());
    if (!p) {
      ::close(fd);
      continue;
    }
    p->fd = fd;
    p->owner = Ref<ChnImpl>(this);
    peers.push_back(p);
  }
}

bool ChnImpl::readPeer(ChnPeer& p) {
  for (;;) {
    if (!p.haveHeader) {
      ssize_t k = ::recv(p.fd, p.hdr + p.hdrHave, kHeaderSize - p.hdrHave, MSG_DONTWAIT);
      if (k == 0) return false;
      if (k < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      p.hdrHave += static_cast<u32>(k);
      if (p.hdrHave < kHeaderSize) continue;
      u32 magic = le::get32(p.hdr);
      p.value = le::get32(p.hdr + 4);
      p.flags = le::get32(p.hdr + 8);
      p.len = le::get32(p.hdr + 12);
      if (magic != kMagicRequest || (p.flags & ~kFlagResultSet)) {
        logLine("channel " + name + ": a client sent no valid message header; disconnected");
        return false;
      }
      if (p.len > kMaxMessagePayload) {
        logLine("channel " + name + ": a client announced a message of " +
                std::to_string(p.len) + " bytes (limit " + std::to_string(kMaxMessagePayload) +
                "); disconnected");
        return false;
      }
      p.haveHeader = true;
      p.body.clear();
    } else if (p.body.size() < p.len) {
      // The body grows as bytes arrive, so a header that lies about its length costs nothing.
      size_t have = p.body.size();
      size_t want = p.len - have;
      if (want > kReadChunk) want = kReadChunk;
      p.body.resize(have + want);
      ssize_t k = ::recv(p.fd, p.body.data() + have, want, MSG_DONTWAIT);
      p.body.resize(have + (k > 0 ? static_cast<size_t>(k) : 0));
      if (k == 0) return false;
      if (k < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      continue;
    }
    if (p.haveHeader && p.body.size() == p.len) {
      // One request of a connection is handled at a time: the connection is read again once
      // this one is answered.
      p.outstanding.fetch_add(1);
      Pending item{Ref<ChnPeer>(&p), p.value, p.flags, std::move(p.body)};
      p.body = std::vector<u8>();
      p.haveHeader = false;
      p.hdrHave = 0;
      {
        std::lock_guard<std::mutex> g(lock);
        queue.push_back(std::move(item));
      }
      cv.notify_one();
      return true;
    }
  }
}

void ChnImpl::dropPeer(size_t i, bool tell) {
  Ref<ChnPeer> p = peers[i];
  peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
  p->alive.store(false);
  ::shutdown(p->fd, SHUT_RDWR);
  if (!tell) return;
  Ref<ConMan> m;
  {
    std::lock_guard<std::mutex> g(lock);
    m = man;
  }
  if (m) m->closed();
}

void ChnImpl::run() {
  std::vector<pollfd> pfs;
  std::vector<Ref<ChnPeer>> polled;
  while (!isClosed()) {
    pfs.clear();
    polled.clear();
    pfs.push_back({wakeFd, POLLIN, 0});
    pfs.push_back({listenFd, POLLIN, 0});
    for (const Ref<ChnPeer>& p : peers) {
      // A connection with a request in hand is only watched for its end.
      short ev = p->outstanding.load() == 0 ? POLLIN : 0;
      pfs.push_back({p->fd, ev, 0});
      polled.push_back(p);
    }
    int r = ::poll(pfs.data(), pfs.size(), -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (isClosed()) break;
    if (pfs[0].revents) {
      u64 v;
      ssize_t k = ::read(wakeFd, &v, sizeof v);
      (void)k;
    }
    if (pfs[1].revents & POLLIN) acceptAll();
    for (size_t j = 0; j < polled.size(); ++j) {
      short rev = pfs[j + 2].revents;
      if (!rev) continue;
      ChnPeer& p = *polled[j];
      bool keep = p.alive.load();
      if (keep && (rev & POLLIN) && p.outstanding.load() == 0) keep = readPeer(p);
      if (keep && (rev & (POLLHUP | POLLERR | POLLNVAL)) && !(rev & POLLIN)) keep = false;
      if (keep && (rev & (POLLHUP | POLLERR)) && p.outstanding.load() != 0) keep = false;
      if (!keep) {
        for (size_t i = 0; i < peers.size(); ++i)
          if (peers[i].get() == &p) {
            dropPeer(i, true);
            break;
          }
      }
    }
    // Connections whose replier found them gone.
    for (size_t i = peers.size(); i-- > 0;)
      if (!peers[i]->alive.load()) dropPeer(i, true);
  }
  // Closing: the name goes first, then every connection, so that clients fail at once.
  ::unlink(sockPath.c_str());
  while (!peers.empty()) dropPeer(peers.size() - 1, false);
  std::deque<Pending> left;
  {
    std::lock_guard<std::mutex> g(lock);
    left.swap(queue);
  }
  for (Pending& p : left) {
    p.peer->alive.store(false);
    p.peer->doneOne();
  }
  left.clear();
  if (lockFd >= 0) {
    ::unlink(lockPath.c_str());  // while still holding it (see Chn::create)
    ::close(lockFd);
    lockFd = -1;
  }
}

Ref<String> channelSocketPath(const Ref<String>& name) {
  if (!isValidServiceName(name)) return nullptr;
  Ref<String> folder = Settings::runtimeFolder();
  if (!folder) return nullptr;
  std::string p = std::string(folder->chars()) + "/" + entryFor(name);
  return String::create(p.c_str());
}

// ---- OutMsg / InMsg ----

Ref<OutMsg> OutMsg::create(u32 sizeHint) {
  (void)sizeHint;  // MemOutStrm grows as needed
  Ref<OutMsg> m(new (std::nothrow) OutMsg());
  if (!m) return nullptr;
  m->out_ = MemOutStrm::create(kMaxMessagePayload);
  if (!m->out_) return nullptr;
  return m;
}

bool InMsg::reply(const Ref<OutMsg>& answer) {
  if (!peer_ || answered_ || !answer) return false;
  answered_ = true;
  bool ok = peer_->sendReply(answer->result(), answer->resultSet(), answer->payload());
  peer_->doneOne();
  return ok;
}

Ref<Object> InMsg::connectionData() const {
  if (!peer_) return nullptr;
  std::lock_guard<std::mutex> g(peer_->dataLock);
  return peer_->data;
}

void InMsg::setConnectionData(const Ref<Object>& data) {
  if (!peer_) return;
  std::lock_guard<std::mutex> g(peer_->dataLock);
  peer_->data = data;
}

InMsg::~InMsg() {
  if (peer_ && !answered_) {
    answered_ = true;
    peer_->sendReply(0, false, std::vector<u8>());
    peer_->doneOne();
  }
}

// ---- Chn ----

Ref<Chn> Chn::create(const Ref<ConMan>& man, const Ref<String>& name) {
  if (!isValidServiceName(name)) return nullptr;
  Ref<String> folder = Settings::runtimeFolder();
  if (!folder) return nullptr;
  Ref<Chn> c(new (std::nothrow) Chn());
  Ref<ChnImpl> impl(new (std::nothrow) ChnImpl());
  if (!c || !impl) return nullptr;
  impl->name = name->chars();
  impl->folder = folder->chars();
  impl->entry = entryFor(name);
  impl->sockPath = impl->folder + "/" + impl->entry;
  impl->man = man;

  impl->lockPath = impl->sockPath + ".lock";
  for (int tries = 0;; ++tries) {
    int fd = ::open(impl->lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return nullptr;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return nullptr;  // served already
    }
    // A server that was closing may have removed the lock file after we opened it: the lock
    // only counts when it is on the file that the path names now.
    struct stat a, b;
    if (::fstat(fd, &a) == 0 && ::stat(impl->lockPath.c_str(), &b) == 0 && a.st_ino == b.st_ino &&
        a.st_dev == b.st_dev) {
      impl->lockFd = fd;
      break;
    }
    ::close(fd);
    if (tries == 8) return nullptr;
  }

  static std::atomic<u32> serial{0};
  std::string tmp = "t." + std::to_string(getpid()) + "." + std::to_string(serial.fetch_add(1));
  std::string tmpPath = impl->folder + "/" + tmp;
  ::unlink(tmpPath.c_str());
  impl->listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (impl->listenFd < 0) return nullptr;
  {
    SockAddr a;
    if (!makeAddr(impl->folder, tmp, a)) return nullptr;
    if (::bind(impl->listenFd, reinterpret_cast<sockaddr*>(&a.addr), a.len) != 0) return nullptr;
  }
  if (::listen(impl->listenFd, SOMAXCONN) != 0 ||
      ::rename(tmpPath.c_str(), impl->sockPath.c_str()) != 0) {
    ::unlink(tmpPath.c_str());
    return nullptr;
  }
  impl->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::string tn = "chn " + impl->name;
  impl->thd = Thd::create(impl, Thd::kDefaultPriority, Thd::kDefaultStack, tn.c_str());
  if (impl->wakeFd < 0 || !impl->thd || !impl->thd->start()) {
    ::unlink(impl->sockPath.c_str());
    return nullptr;
  }
  c->name_ = name;
  c->impl_ = impl;
  return c;
}

Ref<InMsg> Chn::receive(u32 ms) {
  Ref<ChnImpl> impl = impl_;
  if (!impl) return nullptr;
  ChnImpl::Pending item;
  {
    std::unique_lock<std::mutex> g(impl->lock);
    auto ready = [&] { return impl->closed || !impl->queue.empty(); };
    if (ms == kInfinite) {
      impl->cv.wait(g, ready);
    } else {
      auto until =
          std::chrono::steady_clock::now() + std::chrono::nanoseconds(Clock::realNanos(ms));
      impl->cv.wait_until(g, until, ready);
    }
    if (impl->closed || impl->queue.empty()) return nullptr;
    item = std::move(impl->queue.front());
    impl->queue.pop_front();
  }
  Ref<InMsg> m(new (std::nothrow) InMsg());
  Ref<MemInStrm> in = MemInStrm::create(item.payload.data(), static_cast<u32>(item.payload.size()));
  if (!m || !in) {
    // No memory for the request: answer it empty rather than leave the client waiting.
    item.peer->sendReply(0, false, std::vector<u8>());
    item.peer->doneOne();
    return nullptr;
  }
  m->code_ = item.code;
  m->resultSet_ = (item.flags & kFlagResultSet) != 0;
  m->size_ = static_cast<u32>(item.payload.size());
  m->in_ = in;
  m->peer_ = item.peer;
  return m;
}

void Chn::close() {
  Ref<ChnImpl> impl = impl_;
  if (!impl) return;
  {
    std::lock_guard<std::mutex> g(impl->lock);
    if (impl->closed) return;
    impl->closed = true;
    impl->man = nullptr;  // a manager that holds its channel forms no lasting cycle
  }
  impl->cv.notify_all();
  impl->wake();
  // The accepting thread removes the name and ends the connections; when close is called on
  // that thread (from the manager), it does so as soon as the call returns.
  if (impl->thd) impl->thd->wait();
}

Chn::~Chn() { close(); }

// ---- Con ----

Ref<Con> Con::create(const Ref<String>& name, u32 ms) {
  if (!isValidServiceName(name)) return nullptr;
  Ref<String> folder = Settings::runtimeFolder();
  if (!folder) return nullptr;
  Ref<Con> c(new (std::nothrow) Con());
  if (!c) return nullptr;
  std::string entry = entryFor(name);
  std::string path = std::string(folder->chars()).append("/").append(entry);
  u64 start = Clock::tick();
  // Waits a little before the next try; false when the time is up.
  auto tryAgain = [&] {
    if (ms == 0) return false;
    u64 spent = Clock::tick() - start;
    if (ms != kInfinite && spent >= ms) return false;
    u64 left = ms == kInfinite ? 20 : ms - spent;
    Clock::sleep(static_cast<u32>(left < 20 ? left : 20));
    return true;
  };
  for (;;) {
    // Most names that are tried are served by nobody (the device scan tries about a hundred
    // thousand): a name without a socket fails before a socket is made for it.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
      if (!tryAgain()) return nullptr;
      continue;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    int err = 0;
    {
      SockAddr a;
      if (!makeAddr(folder->chars(), entry, a)) {
        ::close(fd);
        return nullptr;
      }
      int r;
      do {
        r = ::connect(fd, reinterpret_cast<sockaddr*>(&a.addr), a.len);
      } while (r != 0 && errno == EINTR);
      err = r == 0 ? 0 : errno;
    }
    if (err == 0) {
      c->fd_ = fd;
      return c;
    }
    ::close(fd);
    if (err != ENOENT && err != ECONNREFUSED && err != EAGAIN) return nullptr;
    if (!tryAgain()) return nullptr;
  }
}

Ref<InMsg> Con::call(const Ref<OutMsg>& request, u32 ms) {
  if (!request) return nullptr;
  std::lock_guard<std::mutex> g(lock_);
  if (fd_ < 0) return nullptr;
  std::vector<u8> payload = request->payload();
  if (payload.size() > kMaxMessagePayload) return nullptr;
  u64 deadline = deadlineFor(ms);
  auto fail = [&]() -> Ref<InMsg> {
    // A late reply would answer the wrong request: the connection is finished.
    ::close(fd_);
    fd_ = -1;
    return nullptr;
  };
  if (!sendMessage(fd_, kMagicRequest, request->code(), request->resultSet() ? kFlagResultSet : 0,
                   payload, deadline))
    return fail();
  u8 h[kHeaderSize];
  if (!recvExact(fd_, h, sizeof h, deadline)) return fail();
  u32 magic = le::get32(h), value = le::get32(h + 4), flags = le::get32(h + 8);
  u32 len = le::get32(h + 12);
  if (magic != kMagicReply || (flags & ~kFlagResultSet) || len > kMaxMessagePayload) {
    logLine("channel: the server sent no valid reply (length " + std::to_string(len) +
            "); connection closed");
    return fail();
  }
  std::vector<u8> body;
  while (body.size() < len) {
    size_t have = body.size();
    size_t want = len - have;
    if (want > kReadChunk) want = kReadChunk;
    body.resize(have + want);
    if (!recvExact(fd_, body.data() + have, want, deadline)) return fail();
  }
  Ref<InMsg> m(new (std::nothrow) InMsg());
  Ref<MemInStrm> in = MemInStrm::create(body.data(), len);
  if (!m || !in) return nullptr;
  m->code_ = value;
  m->resultSet_ = (flags & kFlagResultSet) != 0;
  m->size_ = len;
  m->in_ = in;
  return m;
}

void Con::close() {
  std::lock_guard<std::mutex> g(lock_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Con::~Con() { close(); }
