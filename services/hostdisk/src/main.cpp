// hostdisk: publishes the Windows host's drives and volumes as block-device services and serves
// the administration channel until the platform ends it.
#include "adminservice.h"

int main() {
  i32 status = HostDisk::main();
  if (status != 0) return status;
  // The administration thread is the program's life.
  if (Ref<W32BlockDevAdminService> s = HostDisk::service()) s->wait();
  return 0;
}
