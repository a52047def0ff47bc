// Linked into every test program: the program starts in its own build's platform namespace (root
// folder, runtime folder for sockets, embedded files, programs), so that two builds or two
// checkouts never share sockets or files. A setting already in the environment is kept.
#include <cstdlib>

namespace {

__attribute__((constructor)) void setTestEnvironment() {
  ::setenv("TARVIK_ROOT", TARVIK_TEST_ROOT_DIR, 0);
  ::setenv("TARVIK_RUN", TARVIK_TEST_RUN_DIR, 0);
  ::setenv("TARVIK_EMB", TARVIK_TEST_EMB_DIR, 0);
  ::setenv("TARVIK_BIN", TARVIK_TEST_BIN_DIR, 0);
}

}  // namespace
