// Writing a new image: ImageWriter makes the image folder with its decorations ("desktop.ini"
// and "tarvik.ico", hidden; the folder marked read-only), keeps the image's header and writes it
// out after every change; ImageStreamWriter is the byte stream of one stream file.
//
// The header is never rewritten in place: each new version is written beside the old one (its
// name and ".new"), flushed, and then put in the old one's place (ImageStore::replaceFile), so
// that the folder holds a readable header, the old or the new, whatever happens on the way.
//
// Threads: createStream and finishStream hold the writer's monitor, so streams of one image may
// be created and finished from different threads. A stream writer is used by one thread at a
// time.
#pragma once
#include "engine/image/imageheader.h"
#include "engine/store/ImageStore.h"
#include "lib/rng/random.h"

class ImageStreamWriter;

class ImageWriter : public Object {
 public:
  static constexpr u32 kPieceLimit = 0x7FFFFFFF;

  // Null when the store or name is missing, the name is no single path component, or memory runs
  // out. A folder that cannot be decorated is still used (those failures are not reported).
  [[nodiscard]] static Ref<ImageWriter> create(const Ref<ImageStore>& store, const Ref<String>& base,
                                               const Ref<String>& name, bool compress, u32 seed);

  // A new stream file named by a random 32-bit number, recorded in the header (length 0, not
  // complete). Null when the file cannot be made.
  Ref<ImageStreamWriter> createStream(u64 start, u32 kind);
  u64 freeSectors();
  // Records the finished stream at the end of the header's list and writes the header; false
  // when the header did not reach the medium.
  bool finishStream(const Ref<String>& name, u64 start, u32 kind, u64 length, u64 blockCount,
                    u64 highestBlock, bool marked);
  Ref<String> folderPath() const { return folder_; }
  // Every header write so far reached the medium.
  bool headerWritten() const;
  // Writes what the store caches to the medium; false when some of it did not get there.
  bool sync();
  Ref<ImageHeader> header() const { return header_; }

  // Stream kind to stream type: 4 to 4, 2 to 1, 3 to 6, any other to 5.
  static u32 typeOfKind(u32 kind);

 private:
  ImageWriter() = default;
  bool writeHeaderLocked();
  void copyEmbedded(const char* embName, const char* fileName);

  Ref<ImageStore> store_;
  bool compress_ = false;
  Ref<ImageHeader> header_;
  Ref<RandomInt> random_;
  Ref<String> folder_;
  Ref<Mon> mon_;
  bool headerFailed_ = false;  // guarded by mon_
};

class ImageStreamWriter : public OutFilterBase {
 public:
  ~ImageStreamWriter() override;

  void setBlockCount(u64 n) { blockCount_ = n; }
  void setHighestBlock(u64 n) { highestBlock_ = n; }
  void markComplete() { marked_ = true; }
  u64 bytesWritten() const { return written_; }
  Ref<String> name() const { return name_; }
  // Ends the file and records the stream in the header (what the destructor does when close
  // was not called). True when all of the file and the header reached the store.
  bool close();

 protected:
  Ref<MemOutStream> getBufferImpl() override;
  u32 commitImpl(u32 count) override;
  void eofImpl() override;

 private:
  friend class ImageWriter;
  ImageStreamWriter() = default;
  Ref<OutFilterBase> file_;
  Ref<ImageWriter> writer_;
  Ref<String> name_;
  u64 start_ = 0;
  u64 written_ = 0;
  u64 blockCount_ = 0;
  u64 highestBlock_ = 0;
  u32 kind_ = 0;
  bool marked_ = false;
  bool closed_ = false;
  bool closedOk_ = false;
};
