/*
 * Writes the one-line start-up log under the root folder, replacing an earlier one. The mkdir
 * result is ignored because the folder may already exist; if it is missing, the open fails and
 * announce answers false.
 */
#include "svc/hid/inputservice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "basekit/sys.h"

bool InputService::announce() {
  Ref<String> root = Settings::rootFolder();
  if (!root) return false;
  std::string dir = std::string(root->chars()) + "/logs";
  (void)::mkdir(dir.c_str(), 0700);
  std::string path = std::string(root->chars()) + kInitLog;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  static const char kLine[] = "svc.hid: keyboard ready\r\n";
  bool ok = ::write(fd, kLine, std::strlen(kLine)) == static_cast<ssize_t>(std::strlen(kLine));
  ::close(fd);
  return ok;
}

