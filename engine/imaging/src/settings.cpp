/*
 * Builds the settings objects that a backup or a restore is given: plain holders whose setters
 * store a value unchecked and whose getters hand it back. Both kinds share one templated base for
 * the common options and are made by one factory template, which fills in the default name before
 * the caller sees the object.
 */
#include "engine/imaging/settings.h"

#include <cstdio>

// The text always fits: 14 characters of prefix, at most 20 digits for a 64-bit number and the
// terminating zero make 35 of the 40 bytes.
Ref<String> defaultImageName() {
  char text[40];
  std::snprintf(text, sizeof text, "Tarvik Backup %llu",
                static_cast<unsigned long long>(Sys::info(0)));
  return String::create(text);
}

namespace {

// What the two settings share: the image's name, the note, verify, buffer size and overlap.
template <class Interface>
class CommonSettings : public Object, public virtual Interface {
 public:
  void setName(const Ref<String>& v) override { name_ = v; }
  Ref<String> getName() override { return name_; }
  void setNote(const Ref<String>& v) override { note_ = v; }
  Ref<String> getNote() override { return note_; }
  void setVerify(bool v) override { verify_ = v; }
  bool getVerify() override { return verify_; }
  void setBufferSize(u32 v) override { bufferSize_ = v; }
  u32 getBufferSize() override { return bufferSize_; }
  void setOverlapIo(bool v) override { overlapIo_ = v; }
  bool getOverlapIo() override { return overlapIo_; }

  Ref<String> name_;
  Ref<String> note_;
  bool verify_ = false;
  // 0x20000 is 131072 bytes, or 256 blocks of 512. The backup's write loop allocates two buffers
  // of this size and refuses a size below 4096.
  u32 bufferSize_ = 0x20000;
  bool overlapIo_ = true;
};

class BackupSettingsImpl : public CommonSettings<BackupSettings> {
 public:
  void setRawImage(bool v) override { rawImage_ = v; }
  bool getRawImage() override { return rawImage_; }
  void setCompress(bool v) override { compress_ = v; }
  bool getCompress() override { return compress_; }
  void setRetryBadBlocks(bool v) override { retryBadBlocks_ = v; }
  bool getRetryBadBlocks() override { return retryBadBlocks_; }
  void setUsedAreasOnly(bool v) override { usedAreasOnly_ = v; }
  bool getUsedAreasOnly() override { return usedAreasOnly_; }
  void setCopyInterPartition(bool v) override { copyInterPartition_ = v; }
  bool getCopyInterPartition() override { return copyInterPartition_; }
  void setKeepSwapFiles(bool v) override { keepSwapFiles_ = v; }
  bool getKeepSwapFiles() override { return keepSwapFiles_; }

  bool rawImage_ = false;
  bool compress_ = false;
  bool retryBadBlocks_ = false;
  // ImageBackupTask sets this to false and copyInterPartition_ to true in the caller's object when
  // the disk has a dynamic partition, so the values read back can differ from those set.
  bool usedAreasOnly_ = true;
  bool copyInterPartition_ = true;
  bool keepSwapFiles_ = false;
};

class RestoreSettingsImpl : public CommonSettings<RestoreSettings> {
 public:
  void setAreas(const Ref<TList<AreaInfo>>& v) override { areas_ = v; }
  Ref<TList<AreaInfo>> getAreas() override { return areas_; }
  void setWriteErrorLimit(i32 v) override { writeErrorLimit_ = v; }
  i32 getWriteErrorLimit() override { return writeErrorLimit_; }

  Ref<TList<AreaInfo>> areas_;
  i32 writeErrorLimit_ = -1;
};

// Both start with the default name; null only when memory runs out.
template <class Impl, class Interface>
Ref<Interface> makeSettings() {
  Ref<String> name = defaultImageName();
  if (!name) return nullptr;
  Ref<Impl> s(new (std::nothrow) Impl);
  if (!s) return nullptr;
  s->name_ = name;
  return s;
}

}  // namespace

Ref<BackupSettings> BackupSettings::create() {
  return makeSettings<BackupSettingsImpl, BackupSettings>();
}

Ref<RestoreSettings> RestoreSettings::create() {
  return makeSettings<RestoreSettingsImpl, RestoreSettings>();
}
