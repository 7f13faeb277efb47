// Stand-in for `which`: prints TW_WHICH_OUTPUT verbatim. Exits with TW_WHICH_EXIT, else 0 when
// there was output to print and 1 (nothing found) when not.
#include <iostream>

#include "standin.hpp"

int main(int argc, char** argv) {
  standin::log_call("which", argc, argv);
  const auto output = standin::env("TW_WHICH_OUTPUT");
  if (output) std::cout << *output;
  standin::finish("TW_WHICH_EXIT", output ? 0 : 1);
}
