/*
 * Turns each client operation into one request message and one checked reply. The constructor
 * makes the connection once; call builds the message, sends it and waits, and mount and location
 * check their arguments first and judge the reply afterwards. A null reply stands for a failure at
 * any step of call, so its callers need a single test.
 */
#include "svc/hostdiskmgr/admin.h"

namespace {
// How long a client waits for hostdisk to appear, and for one answer.
constexpr u32 kConnectMs = 2000;
constexpr u32 kAnswerMs = 120000;
}  // namespace

Ref<W32VolumeLocation> W32VolumeLocation::create(u32 disk, u64 first, u64 count) {
  Ref<W32VolumeLocation> l = makeRef<W32VolumeLocation>();
  if (!l) return nullptr;
  l->diskNumber = disk;
  l->firstBlock = first;
  l->blockCount = count;
  return l;
}

Ref<String> shadowServiceName(u32 letter) {
  if (letter > 25) return nullptr;
  // Letter 2 gives 'A' + 2 = 'C' and so "VSSC:"; the sixth byte is the terminating NUL.
  char n[6] = {'V', 'S', 'S', static_cast<char>('A' + letter), ':', 0};
  return String::create(n);
}

bool isShadowServiceName(const Ref<String>& name) {
  // The length is tested first, so the positions 3 and 4 exist when they are read.
  return name && name->length() == 5 && name->startsWith("VSS") && name->charAt(3) >= 'A' &&
         name->charAt(3) <= 'Z' && name->charAt(4) == ':';
}

W32BlockDevAdmin2::W32BlockDevAdmin2() { con_ = Con::create(S(kW32BlockDevAdminChannel), kConnectMs); }

W32BlockDevAdmin2::~W32BlockDevAdmin2() {
  if (con_) con_->close();
}

Ref<InMsg> W32BlockDevAdmin2::call(u32 code, const Ref<String>& a, const Ref<String>& b) {
  if (!con_) return nullptr;
  Ref<OutMsg> m = OutMsg::create();
  if (!m) return nullptr;
  m->setCode(code);
  // The texts go out in the order a, b, which the server must read back; a null text leaves
  // nothing on the wire.
  if ((a && !a->write(*m->output())) || (b && !b->write(*m->output()))) return nullptr;
  return con_->call(m, kAnswerMs);
}

bool W32BlockDevAdmin2::start() { return bool(call(kAdminPublishAll, nullptr, nullptr)); }

bool W32BlockDevAdmin2::stop() { return bool(call(kAdminWithdrawAll, nullptr, nullptr)); }

bool W32BlockDevAdmin2::mount(const Ref<String>& hostPath, const Ref<String>& serviceName) {
  if (!hostPath || !serviceName || hostPath->length() > kAdminMaxText ||
      serviceName->length() > kAdminMaxText)
    return false;
  Ref<InMsg> r = call(kAdminMount, hostPath, serviceName);
  return r && r->resultSet() && r->result() == 1;
}

Ref<W32VolumeLocations> W32BlockDevAdmin2::location(const Ref<String>& serviceName) {
  if (!serviceName || serviceName->length() > kAdminMaxText) return nullptr;
  Ref<InMsg> r = call(kAdminLocation, serviceName, nullptr);
  if (!r || r->payloadSize() < 4) return nullptr;
  u8 b[kAdminLocationRecord];
  if (readFully(*r->input(), b, 4) != 4) return nullptr;
  // The count is bounded before it is multiplied: at most 4 + 64 * 20 = 1284 bytes, so the u32
  // product cannot wrap.
  u32 n = le::get32(b);
  // The records must be exactly what the count says.
  if (n > kAdminMaxLocations || r->payloadSize() != 4 + n * kAdminLocationRecord) return nullptr;
  Ref<W32VolumeLocations> v = W32VolumeLocations::create();
  if (!v) return nullptr;
  for (u32 i = 0; i < n; ++i) {
    if (readFully(*r->input(), b, kAdminLocationRecord) != kAdminLocationRecord) return nullptr;
    Ref<W32VolumeLocation> l = W32VolumeLocation::create(le::get32(b), le::get64(b + 4), le::get64(b + 12));
    if (!l) return nullptr;
    v->append(l);
  }
  // A record that append failed to add shows here as a lower count and gives null instead of a
  // shortened list.
  return v->count() == n ? v : nullptr;
}
