/*
 * Lets clients block until a driver reports ready, by holding back the answer to their request.
 * The service's thread hands each message to serve, which answers at once when the outcome is
 * known and otherwise parks the message in waiting_. setReady and close take the parked messages
 * and answer them with 1 or 0. The flags and the list are touched under lock_, while replies go
 * out after it is released.
 */
#include "svc/hwbus/deviceclient.h"

namespace {
constexpr const char* kChannelPrefix = "hwbus.";

Ref<OutMsg> answer(u32 result) {
  Ref<OutMsg> r = OutMsg::create();
  if (r) r->setResult(result);
  return r;
}
}  // namespace

Ref<String> hwbusChannelName(const Ref<String>& name) {
  // Both the bare name and the prefixed one must pass, so a null result covers either failure.
  if (!isValidServiceName(name)) return nullptr;
  Ref<String> c = S(kChannelPrefix)->append(name);
  return isValidServiceName(c) ? c : nullptr;
}

// ---- client ----

Ref<DeviceClient> DeviceClient::create(const Ref<String>& name, u32 ms) {
  Ref<String> channel = hwbusChannelName(name);
  if (!channel) return nullptr;
  Ref<Con> con = Con::create(channel, ms);
  if (!con) return nullptr;
  Ref<DeviceClient> c(new (std::nothrow) DeviceClient());
  if (!c) return nullptr;
  c->name_ = name;
  c->con_ = con;
  return c;
}

bool DeviceClient::wait(u32 ms) {
  // A call that timed out leaves its connection unusable: a later wait connects afresh.
  if (!con_) con_ = Con::create(hwbusChannelName(name_), 0);
  if (!con_) return false;
  Ref<OutMsg> request = OutMsg::create();
  if (!request) return false;
  request->setCode(kHwbusRequestWait);
  Ref<InMsg> reply = con_->call(request, ms);
  if (!reply) {
    con_ = nullptr;
    return false;
  }
  // A request that serve does not accept comes back without a result, which counts as not ready
  // here.
  return reply->resultSet() && reply->result() == 1 && reply->payloadSize() == 0;
}

// ---- service ----

// The service's receiving thread. It holds no count on the service, whose close (run at the
// latest by its destructor) ends the channel and waits for this thread.
class DeviceServiceLoop : public Object, public virtual Exec {
 public:
  DeviceServiceLoop(DeviceService* s, const Ref<Chn>& c) : service(s), chn(c) {}
  void run() override {
    while (Ref<InMsg> m = chn->receive()) service->serve(m);
  }
  DeviceService* service;
  Ref<Chn> chn;
};

Ref<DeviceService> DeviceService::create(const Ref<String>& name) {
  Ref<String> channel = hwbusChannelName(name);
  if (!channel) return nullptr;
  Ref<DeviceService> s(new (std::nothrow) DeviceService());
  if (!s) return nullptr;
  s->name_ = name;
  // A second service under a name already served fails here.
  s->chn_ = Chn::create(nullptr, channel);
  if (!s->chn_) return nullptr;
  Ref<DeviceServiceLoop> loop(new (std::nothrow) DeviceServiceLoop(s.get(), s->chn_));
  std::string tn = std::string("hwbus ").append(name->chars());
  if (loop) s->thd_ = Thd::create(loop, Thd::kDefaultPriority, Thd::kDefaultStack, tn.c_str());
  if (!s->thd_ || !s->thd_->start()) {
    s->chn_->close();
    return nullptr;
  }
  return s;
}

void DeviceService::serve(const Ref<InMsg>& m) {
  if (m->code() != kHwbusRequestWait || m->payloadSize() != 0) return;  // answered without result
  u32 result;
  {
    // Testing the flags and parking the message need one hold of the lock. Otherwise setReady or
    // close could empty the list in between, and the message would wait for an answer that has
    // already gone out to the others.
    std::lock_guard<std::mutex> g(lock_);
    if (!ready_ && !closed_) {
      waiting_.push_back(m);
      return;
    }
    // ready_ is not cleared by close, so a service that got ready before it was closed still
    // answers 1.
    result = ready_ ? 1 : 0;
  }
  m->reply(answer(result));
}

void DeviceService::setReady() {
  std::vector<Ref<InMsg>> waiting;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (ready_ || closed_) return;
    ready_ = true;
    // Swapping empties the shared list, so a parked message is answered by either setReady or
    // close, not by both.
    waiting.swap(waiting_);
  }
  for (const Ref<InMsg>& m : waiting) m->reply(answer(1));
}

bool DeviceService::isReady() {
  std::lock_guard<std::mutex> g(lock_);
  return ready_;
}

void DeviceService::close() {
  std::vector<Ref<InMsg>> waiting;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (closed_) return;
    closed_ = true;
    waiting.swap(waiting_);
  }
  // The order matters: the waiters get their 0 while the channel is still open, closing it makes
  // receive return null, and only then can the wait for the thread come to an end.
  for (const Ref<InMsg>& m : waiting) m->reply(answer(0));
  if (chn_) chn_->close();
  if (thd_) thd_->wait();
}

DeviceService::~DeviceService() { close(); }
