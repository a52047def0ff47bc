/*
 * Turns a list of drive paths into a set of host snapshots and looks up their device paths. create
 * checks the whole list before it asks the host for anything, passes all letters in a single call,
 * and moves the resulting references into the implementation object that the set owns. shadowPath
 * then searches those references by letter, and the destructor drops them with that object.
 * Refusals go through one helper that logs the reason and fills the optional error record.
 */
#include "lib/shadowcopy/snapshotset.h"

#include <string>
#include <vector>

#include "w32/errors.h"
#include "w32/host.h"

class VolumeSnapshotSetImpl {
 public:
  std::vector<Ref<W32Host::Snapshot>> snapshots;
};

namespace {
// The drive-letter index of "X:\"; false for anything else.
bool letterOf(const Ref<String>& path, u32* letter) {
  if (!path || path->length() != 3 || path->charAt(1) != ':' || path->charAt(2) != '\\') return false;
  // Clearing bit 0x20 folds lower case to upper, 'c' (0x63) to 'C' (0x43); a digit such as '1'
  // (0x31) becomes 0x11 and fails the range check.
  char c = static_cast<char>(path->charAt(0) & ~0x20);
  if (c < 'A' || c > 'Z') return false;
  *letter = static_cast<u32>(c - 'A');
  return true;
}

Ref<VolumeSnapshotSet> failed(const Ref<VolumeSnapshotSetError>& e, u32 code, const std::string& why,
                              u32 index, const Ref<String>& path, u32 system = 0) {
  std::string line = std::string("shadowcopy: no snapshot set: ").append(why).append("\n");
  Debug::out(line.c_str());
  if (e) {
    e->code = code;
    e->message = String::create(why.c_str());
    e->volume = index;
    e->systemError = system;
    e->path = path;
  }
  return nullptr;
}
}  // namespace

Ref<VolumeSnapshotSet> VolumeSnapshotSet::create(const Ref<TList<Ref<String>>>& volumes,
                                                 const Ref<VolumeSnapshotSetError>& error) {
  if (Sys::info(40) == 0) return failed(error, kSnapshotNotSupported, "not hosted", 0, nullptr);
  if (!volumes || volumes->count() == 0)
    return failed(error, kSnapshotInvalidArgument, "no volumes", 0, nullptr);
  std::vector<u32> letters;
  for (u32 i = 0; i < volumes->count(); ++i) {
    Ref<String> p = volumes->get(i);
    u32 l;
    if (!letterOf(p, &l))
      return failed(error, kSnapshotInvalidArgument, "a volume path is not a drive letter and \":\\\"", i, p);
    letters.push_back(l);
  }
  std::vector<Ref<W32Host::Snapshot>> made;
  u32 host = 0;
  std::string why;
  if (!W32Host::snapshotVolumes(letters, &made, &host, &why)) {
    // The path at fault, when the reason names its letter.
    u32 at = 0;
    // For "C:\" and "G:\" with a reason that names "G:", the search stops at index 1; when no
    // letter matches, index 0 stands.
    for (u32 i = 0; i < letters.size(); ++i)
      if (why.find(std::string(1, static_cast<char>('A' + letters[i])).append(":")) != std::string::npos) {
        at = i;
        break;
      }
    u32 code = host == W32Error::kFileNotFound || host == W32Error::kNotReady ? kSnapshotNoVolume
               : host == W32Error::kNotSupported                           ? kSnapshotNotSupported
                                                                           : kSnapshotFailed;
    return failed(error, code, why, at, volumes->get(at), host);
  }
  Ref<VolumeSnapshotSet> s(new (std::nothrow) VolumeSnapshotSet());
  VolumeSnapshotSetImpl* impl = s ? new (std::nothrow) VolumeSnapshotSetImpl() : nullptr;
  // If either allocation fails, made still holds the snapshot references and drops them on return,
  // as nothing has been moved yet.
  if (!impl) return failed(error, kSnapshotFailed, "out of memory", 0, nullptr);
  impl->snapshots = std::move(made);
  s->impl_ = impl;
  return s;
}

Ref<String> VolumeSnapshotSet::shadowPath(const Ref<String>& volumePath) {
  u32 l;
  if (!impl_ || !letterOf(volumePath, &l)) return nullptr;
  for (const Ref<W32Host::Snapshot>& s : impl_->snapshots)
    if (s->letter() == l) return s->devicePath();
  return nullptr;
}

VolumeSnapshotSet::~VolumeSnapshotSet() { delete impl_; }
