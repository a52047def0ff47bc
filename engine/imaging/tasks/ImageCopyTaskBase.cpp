#include "engine/imaging/ImageCopyTaskBase.h"

#include <cstring>

#include "engine/base/logger.h"
#include "engine/store/ImageStore.h"

ImageCopyTaskBase::ImageCopyTaskBase(u32 targets, u32 writeErrorLimit)
    : writeErrorLimit_(writeErrorLimit ? writeErrorLimit : 0xFFFFFFFFu),
      sem_(Sem::create(0)),
      targets_(targets) {}

ImageCopyTaskBase::~ImageCopyTaskBase() = default;

void ImageCopyTaskBase::start() {
  Ref<Thd> t;
  {
    std::lock_guard<std::mutex> g(lock_);
    // A task runs once: a second worker would work on the same devices and images.
    if (started_) return;
    t = Thd::create(Ref<Exec>(this), 8, 0x10000, "ImageCopyTaskBase::start");
    if (!t) return;
    started_ = true;
    worker_ = t;
    running_ = true;
  }
  if (!t->start()) {
    running_ = false;
    Logger::log(kLogError)->print("Couldn't start the image task's worker")->newline();
  }
}

void ImageCopyTaskBase::pause() {
  std::lock_guard<std::mutex> g(lock_);
  if (running_ && worker_) running_ = false;
}

void ImageCopyTaskBase::resume() {
  std::lock_guard<std::mutex> g(lock_);
  if (running_ || !worker_) return;
  running_ = true;
  // A worker that is not waiting takes this signal later and finds the task running, or
  // paused again: checkpoint looks at the flag after every wake-up, so no buffer slips through.
  sem_->post();
}

void ImageCopyTaskBase::abort() {
  Ref<Thd> t;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (running_ || !worker_) return;
    t = worker_;
    worker_ = nullptr;
  }
  t->cancel();
  sem_->post();
  // The worker ends its phase at its next checkpoint; a device that does not answer must not
  // hold the caller, so the wait is bounded.
  if (!t->wait(kAbortWaitMs))
    Logger::log(kLogWarning)->print("Image task still ends after abort")->newline();
}

void ImageCopyTaskBase::setThrottle(u32 sleepMs, u32 steps) {
  throttleSleep_ = sleepMs;
  throttleStep_ = steps;
}

bool ImageCopyTaskBase::checkpoint() {
  if (Thd::cancelled()) return true;
  u32 sleep = 0;
  if (throttleCounter_.load() >= throttleStep_.load()) {
    sleep = throttleSleep_.load();
    throttleCounter_ = 0;
  }
  Thd::sleep(sleep);
  while (!running_.load() && !Thd::cancelled()) sem_->wait(250);
  return Thd::cancelled();
}

u32 ImageCopyTaskBase::status() {
  switch (state_.load()) {
    case kStatePrepare: return kPhaseInitializing;
    case kStateWrite: return kPhaseCopying;
    case kStateSecondPass: return kPhaseSecondPass;
    case kStateVerify: return kPhaseVerifying;
    case kStatePost: return kPhasePostSteps;
    default: return kPhaseNone;
  }
}

u64 ImageCopyTaskBase::writeErrors() {
  u64 n = 0;
  for (const TargetState& t : targets_) n += t.writeErrors.load();
  return n;
}

u64 ImageCopyTaskBase::verifyErrors() {
  u64 n = 0;
  for (const TargetState& t : targets_) n += t.verifyErrors.load();
  return n;
}

u64 ImageCopyTaskBase::verifyReadErrors() {
  u64 n = 0;
  for (const TargetState& t : targets_) n += t.verifyReadErrors.load();
  return n;
}

u32 ImageCopyTaskBase::errorCode() {
  for (const TargetState& t : targets_)
    if (t.status.load()) return t.status.load();
  return 0;
}

u64 ImageCopyTaskBase::totalSectors() {
  Logger::log(kLogWarning)->print("ImageCopyTaskBase::totalSectors not implemented")->newline();
  return 0;
}

u64 ImageCopyTaskBase::totalSectorsDone() {
  Logger::log(kLogWarning)->print("ImageCopyTaskBase::totalSectorsDone not implemented")->newline();
  return 0;
}

bool ImageCopyTaskBase::targetFailed(u32 t) {
  if (t >= targetCount()) return false;
  return targets_[t].writeErrors.load() >= writeErrorLimit_ ||
         targets_[t].verifyReadErrors.load() >= writeErrorLimit_;
}

Ref<String> sanitizeImageName(const Ref<String>& name) {
  if (!name) return nullptr;
  static const char kKept[] = ".$%-_@~`!(){}^#&";
  std::string out;
  for (u32 i = 0; i < name->length(); ++i) {
    char c = name->charAt(i);
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                static_cast<u8>(c) >= 0x80 || (c != 0 && std::strchr(kKept, c));
    out += keep ? c : '_';
  }
  bool suffix = out.size() >= 4 && out.compare(out.size() - 4, 4, ".img") == 0;
  // The name is a folder's and a file's: one path component at most.
  const size_t most = imagestore::kMaxImageName;
  if (!suffix) out += ".img";
  if (out.size() > most) out = out.substr(0, most - 4) + ".img";
  return String::create(out.data(), static_cast<u32>(out.size()));
}
