// Stand-in for `pkexec PROGRAM [ARGUMENTS...]`: no authentication dialog; TW_PKEXEC_AUTH says
// what the person did. `allow` (default) replaces the stand-in with PROGRAM, which must be an
// absolute path, with TW_STANDIN_ELEVATED=1 added; `dismiss` exits 126 and `deny` 127 without
// running anything, as pkexec(1) documents.
#include <unistd.h>

#include <iostream>
#include <string>
#include <string_view>

#include "standin.hpp"

int main(int argc, char** argv) {
  standin::log_call("pkexec", argc, argv);
  const std::string auth = standin::env("TW_PKEXEC_AUTH").value_or("allow");
  if (auth == "dismiss") {
    std::cerr << "Error executing command as another user: Request dismissed\n";
    standin::exit_now(126);
  }
  if (auth == "deny") {
    std::cerr << "Error executing command as another user: Not authorized\n";
    standin::exit_now(127);
  }
  if (argc < 2 || std::string_view(argv[1]).empty() || argv[1][0] != '/') {
    std::cerr << "pkexec stand-in: PROGRAM must be an absolute path\n";
    standin::exit_now(127);
  }
  ::setenv("TW_STANDIN_ELEVATED", "1", 1);
  ::execv(argv[1], argv + 1);
  std::cerr << "Cannot run program " << argv[1] << "\n";
  standin::exit_now(127);
}
