// Runs the checker program on what a test wrote: its exit status, or -1 when
// it could not be run.  Only test targets that know where the checker was
// built get it.
#ifndef VORNA_TESTS_SUPPORT_RUN_CHECKER_H_
#define VORNA_TESTS_SUPPORT_RUN_CHECKER_H_

#ifdef VORNA_CHECK_BIN

#include <sys/wait.h>

#include <cstdlib>
#include <string>

namespace vt {

inline int RunChecker(const std::string& args) {
  std::string cmd =
      std::string(VORNA_CHECK_BIN) + " " + args + " >/dev/null 2>&1";
  int raw = std::system(cmd.c_str());
  return (raw != -1 && WIFEXITED(raw)) ? WEXITSTATUS(raw) : -1;
}

}  // namespace vt

#endif  // VORNA_CHECK_BIN
#endif  // VORNA_TESTS_SUPPORT_RUN_CHECKER_H_
