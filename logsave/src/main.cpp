// logsave: saves the platform's log files onto a floppy disk or USB stick, or (hosted on
// Windows) into a file at a host path.
#include "logsave.h"
#include "svc/launch/binary.h"

int main(int argc, char** argv) {
  Binary::setArgs(argc, argv);
  // Everything (the terminal above all) is let go before the process ends.
  const int code = LogSave::main();
  Proc::exit(code);
}
