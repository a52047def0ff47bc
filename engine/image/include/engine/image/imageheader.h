// The image container header (format.h) in memory: the records that describe the image and one
// stream descriptor per stream, with their writers and readers. The image writer keeps its header
// for the whole backup and writes it out after each change; the image reader reads it once.
// Neither class is locked: the writer serialises its use of its header with its own monitor.
// Descriptors are shared by reference between the header's list and the streams that use them.
#pragma once
#include <vector>

#include "basekit/basekit.h"
#include "engine/image/filters.h"
#include "engine/image/format.h"
#include "engine/image/serializable.h"

class StreamDescriptor : public Object, public virtual Serializable {
 public:
  // All numbers 0, flag true, no filters. Null only when memory runs out.
  [[nodiscard]] static Ref<StreamDescriptor> create(const Ref<String>& name = nullptr);

  void addFilter(const Ref<FilterFactory>& f) { filters.push_back(f); }
  // Writes the descriptor's records, from its name to its end record; false on a short write.
  bool write(const Ref<OutStrm>& out) override;
  // Reads records up to the end record (or the end of the stream); false, with an ERROR line, on
  // a damaged or unsafe descriptor.
  bool read(const Ref<InStrm>& in) override;

  u64 length = 0;  // bytes in the stream file
  Ref<String> name;
  std::vector<Ref<FilterFactory>> filters;
  u64 start = 0;         // first sector of the area on the source disk
  u64 blockCount = 0;    // blocks the stream carries
  u32 streamType = 0;
  u64 highestBlock = 0;  // largest block number emitted
  bool flag = true;      // the stream was not marked complete

 private:
  StreamDescriptor() = default;
};

class ImageHeader : public Object, public virtual Serializable {
 public:
  // A new image's header, dated now by the real-time clock. Null only when memory runs out.
  [[nodiscard]] static Ref<ImageHeader> create(const Ref<String>& name, const Ref<String>& creator,
                                               const Ref<String>& comment);
  // An empty header to read into: empty creator and comment, no name, no streams, zero date.
  [[nodiscard]] static Ref<ImageHeader> create();

  // Writes the whole header; false when any write was short. The stream may then hold a part of
  // it, so a writer writes into a new file and replaces the old one only on success.
  bool write(const Ref<OutStrm>& out) override;
  // Reads a whole header; false, with an ERROR line, on a damaged or unsafe one (what was read
  // before stays in the object).
  bool read(const Ref<InStrm>& in) override;

  // The descriptor at index of the list; null when index is not below the count.
  Ref<StreamDescriptor> stream(u32 index) const;
  u32 streamCount() const { return static_cast<u32>(streams.size()); }
  // The first descriptor of the stream of that start sector and stream type: how readers find a
  // stream (positions in the list change as streams finish). Null when there is none.
  Ref<StreamDescriptor> findStream(u64 start, u32 streamType) const;
  void addStream(const Ref<StreamDescriptor>& d) { streams.push_back(d); }
  // Removes the first descriptor of that name; nothing when none matches.
  void removeStream(const Ref<String>& name);

  void setDate(u32 day, u32 month, u32 year, u32 hour, u32 minute, u32 second);

  Ref<String> creator;
  Ref<String> comment;
  Ref<String> name;
  std::vector<Ref<StreamDescriptor>> streams;
  u8 date[sizeof(imgfmt::DateRecord)] = {};

 private:
  ImageHeader() = default;
};

// Writes {tag, length, data}; false as soon as a part was not taken. Data is written only when
// length is above 0 (a write of length 0 would end a filter stream).
bool writeRecord(u32 tag, const void* data, u32 length, const Ref<OutStrm>& out);
// Reads a u32; false when fewer than four bytes came.
bool readU32(const Ref<InStrm>& in, u32* value);
