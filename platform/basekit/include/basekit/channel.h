// Message channels between processes (and within one). A server makes a Chn under a name and
// receives request messages from it; each request carries a u32 code and an input stream, and
// is answered once with an OutMsg that carries a u32 result and an output stream. A client opens
// a Con to a name and sends requests as OutMsg objects (code and output stream), getting back
// the reply as an InMsg (result and input stream).
//
// Names are single components: empty names and names with "/", "\" or ".." open nothing.
// Channels are Unix-domain sockets in the runtime folder (Settings::runtimeFolder); a client in
// the serving process goes through the same socket. Payloads of more than kMaxMessagePayload
// bytes are refused on both ends (a peer is never trusted with the size of what it sends).
//
// Threads: a Chn runs one thread of its own that accepts clients and reads their requests; the
// ConMan is called on that thread. receive, reply and close may be called from any thread. A Con
// serialises its calls: one request is on the wire at a time.
#pragma once
#include <vector>

#include "basekit/strm.h"
#include "basekit/string.h"

// The largest payload a message may carry (64 MiB).
inline constexpr u32 kMaxMessagePayload = 64u << 20;

class OutMsg : public Object {
 public:
  // sizeHint is the expected payload size (a reservation only).
  static Ref<OutMsg> create(u32 sizeHint = 0);
  void setCode(u32 code) { code_ = code; }
  u32 code() const { return code_; }
  void setResult(u32 result) {
    result_ = result;
    resultSet_ = true;
  }
  u32 result() const { return result_; }
  bool resultSet() const { return resultSet_; }
  // The payload stream; what is written there travels with the message.
  Ref<OutStrm> output() const { return out_; }
  std::vector<u8> payload() const { return out_->bytes(); }

 private:
  OutMsg() = default;
  u32 code_ = 0;
  u32 result_ = 0;
  bool resultSet_ = false;
  Ref<MemOutStrm> out_;
};

class ChnPeer;

// A received message: a request on the server side (code and input) or a reply on the client
// side (result and input).
class InMsg : public Object {
 public:
  u32 code() const { return code_; }
  u32 result() const { return code_; }
  // Whether the sender set a result (replies only).
  bool resultSet() const { return resultSet_; }
  Ref<InStrm> input() const { return in_; }
  u32 payloadSize() const { return size_; }
  // Server side: sends the reply for this request. False when the client has gone or this
  // request was answered before. A request dropped without a reply is answered with an empty
  // reply whose result was never set, so that the client does not wait for ever.
  bool reply(const Ref<OutMsg>& answer);
  // Server side: a slot for the server's own state of the connection this request came on
  // (dropped with the connection). Null on replies and until set.
  Ref<Object> connectionData() const;
  void setConnectionData(const Ref<Object>& data);

  ~InMsg() override;

 private:
  friend class Chn;
  friend class Con;
  InMsg() = default;
  u32 code_ = 0;
  bool resultSet_ = false;
  u32 size_ = 0;
  Ref<InStrm> in_;
  Ref<ChnPeer> peer_;
  bool answered_ = false;
};

// What the system says of a connecting client.
struct PeerInfo {
  u32 pid = 0;
  u32 uid = 0xFFFFFFFFu;
  bool known = false;     // the system answered
  bool sameUser = false;  // the client runs as this process's user
};

// What a server is told about its clients.
class ConMan : public virtual RefCount {
 public:
  // A client connects; false refuses it.
  virtual bool accept() = 0;
  // The same with the client's credentials; by default accept() decides.
  virtual bool acceptPeer(const PeerInfo& peer) {
    (void)peer;
    return accept();
  }
  // A client went away.
  virtual void closed() = 0;

  // A manager that accepts the processes of this process's own user only (and hears nothing of
  // ends), for channels that hand out raw disk access.
  static Ref<ConMan> ownUserOnly();
};

class ChnImpl;

class Chn : public Object {
 public:
  // Serves the name; null when the name is invalid or already served. man may be null (every
  // client is accepted).
  static Ref<Chn> create(const Ref<ConMan>& man, const Ref<String>& name);
  // The next request from any client; null when the channel was closed or ms passed.
  Ref<InMsg> receive(u32 ms = kInfinite);
  // Stops serving: the name disappears, waiting receives return null, clients' requests fail.
  void close();
  Ref<String> name() const { return name_; }

  ~Chn() override;

 private:
  Chn() = default;
  Ref<String> name_;
  Ref<ChnImpl> impl_;
};

class Con : public Object {
 public:
  // Connects to the served name. When nobody serves it: with ms 0, null at once; else the name
  // is tried again until ms platform milliseconds have passed.
  static Ref<Con> create(const Ref<String>& name, u32 ms = 0);
  // Sends the request and waits up to ms for its reply; null on a time-out or when the server
  // has gone (the connection is then unusable).
  Ref<InMsg> call(const Ref<OutMsg>& request, u32 ms = kInfinite);
  void close();

  ~Con() override;

 private:
  Con() = default;
  int fd_ = -1;
  std::mutex lock_;
};

// The path of the socket that serves a valid name, in the runtime folder (it may be longer than
// a socket address holds; the channels then reach it through a descriptor of the folder); null
// for an invalid name. Names of more than 64 bytes are stored under a hash of the name.
Ref<String> channelSocketPath(const Ref<String>& name);

// Whether a channel or device name is a plain single component (no "/", "\", ".." or NUL, not
// empty, at most 100 bytes).
bool isValidServiceName(const Ref<String>& name);
