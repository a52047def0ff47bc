#include "disk/backgroundjob.h"

namespace backgroundjob_detail {
bool startThread(const Ref<Exec>& job) {
  // The thread holds the job (and through it the objects) until run returns.
  Ref<Thd> t = Thd::create(job, 8, 65536);
  return t && t->start();
}
}  // namespace backgroundjob_detail
