// Stand-in for `chmod` with its access-control-list syntax: logs the call and changes nothing.
// Exits with TW_CHMOD_EXIT, else 0.
#include "standin.hpp"

int main(int argc, char** argv) {
  standin::log_call("chmod", argc, argv);
  standin::finish("TW_CHMOD_EXIT", 0);
}
