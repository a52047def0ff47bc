// The settings of an image backup and an image restore: plain holders of values that the
// interactive program fills and hands to one task, which reads them (and, for a backup of a
// dynamic disk, writes two area choices back). No setter checks its value; the task that reads
// a value judges it.
#pragma once
#include "basekit/basekit.h"
#include "disk/containers.h"
#include "engine/areas/AreaInfo.h"

class BackupSettings : public virtual RefCount {
 public:
  // A new object with the defaults; null only when memory runs out.
  [[nodiscard]] static Ref<BackupSettings> create();

  virtual void setName(const Ref<String>& name) = 0;
  virtual Ref<String> getName() = 0;
  virtual void setNote(const Ref<String>& note) = 0;
  virtual Ref<String> getNote() = 0;
  virtual void setVerify(bool on) = 0;
  virtual bool getVerify() = 0;
  virtual void setBufferSize(u32 bytes) = 0;
  virtual u32 getBufferSize() = 0;
  virtual void setRawImage(bool on) = 0;
  virtual bool getRawImage() = 0;
  virtual void setCompress(bool on) = 0;
  virtual bool getCompress() = 0;
  virtual void setRetryBadBlocks(bool on) = 0;
  virtual bool getRetryBadBlocks() = 0;
  virtual void setOverlapIo(bool on) = 0;
  virtual bool getOverlapIo() = 0;
  virtual void setUsedAreasOnly(bool on) = 0;
  virtual bool getUsedAreasOnly() = 0;
  virtual void setCopyInterPartition(bool on) = 0;
  virtual bool getCopyInterPartition() = 0;
  virtual void setKeepSwapFiles(bool on) = 0;
  virtual bool getKeepSwapFiles() = 0;
};

class RestoreSettings : public virtual RefCount {
 public:
  [[nodiscard]] static Ref<RestoreSettings> create();

  virtual void setName(const Ref<String>& name) = 0;
  virtual Ref<String> getName() = 0;
  virtual void setNote(const Ref<String>& note) = 0;
  virtual Ref<String> getNote() = 0;
  virtual void setVerify(bool on) = 0;
  virtual bool getVerify() = 0;
  virtual void setBufferSize(u32 bytes) = 0;
  virtual u32 getBufferSize() = 0;
  virtual void setOverlapIo(bool on) = 0;
  virtual bool getOverlapIo() = 0;
  // Null restores every area at its stored size.
  virtual void setAreas(const Ref<TList<AreaInfo>>& areas) = 0;
  virtual Ref<TList<AreaInfo>> getAreas() = 0;
  // -1: no limit.
  virtual void setWriteErrorLimit(i32 limit) = 0;
  virtual i32 getWriteErrorLimit() = 0;
};

// The name a fresh settings object carries: "Tarvik Backup " and the millisecond tick.
[[nodiscard]] Ref<String> defaultImageName();
