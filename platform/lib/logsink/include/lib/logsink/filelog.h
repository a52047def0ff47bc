// Log files under ROOT/logs/ (ROOT is Settings::rootFolder()).
//
// The stream that FileLog::out answers buffers what is written and passes it on to the file in
// whole lines ("\n" ends a line), so that lines of several writers never mix: each thread's
// unfinished line waits in a buffer of its own until its line is complete, until that buffer
// holds 64 KiB, or until the stream is released.
//
// The size bound: before a line is written, when the file already holds bytes and the line
// would take it past size bytes, the file is renamed to NAME.old (replacing an older one) and a
// new, empty NAME is begun. A log file thus stays within size bytes unless one line alone is
// longer, and a log takes at most about twice size on disk. size 0 means no bound.
//
// The stream may be written from several threads (writes are serialised). write answers the
// bytes taken, or 0 once the file could not be written.
#pragma once
#include "basekit/basekit.h"

class FileLog {
 public:
  // The stream of log file NAME; append keeps what the file holds, else it is emptied. Null
  // when the name is not a plain file name (empty, "/", "\" or "..") or the file cannot be opened.
  static Ref<OutStrm> out(const Ref<String>& name, bool append, u32 size);
  static Ref<OutStrm> out(const char* name, bool append, u32 size);
};
