# Writes a C++ source that returns the bytes of INPUT from tidewell_dev_agent::demo_ui().
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}" "// Generated from demo_ui.html; do not edit.\n#include \"demo_ui.hpp\"\n\n"
  "namespace tidewell_dev_agent {\nnamespace {\nconstexpr char kBytes[] = {${bytes}};\n}  // namespace\n\n"
  "std::string_view demo_ui() { return {kBytes, ${size}}; }\n\n}  // namespace tidewell_dev_agent\n")
