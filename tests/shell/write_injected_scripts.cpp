// Writes the bridge's scripts exactly as a window gets them into the directory given, one file
// each, for check_scripts.js. Also writes a call with awkward data and its expected value, so
// the check shows that values pass through script_call unchanged.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/command_core/page_api.hpp"
#include "shell/gtk/bridge_scripts.hpp"
#include "shell/script_call.hpp"

namespace {

namespace shell = tidewell_desktop::shell;

bool write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) std::cerr << "write_injected_scripts: cannot write " << path << '\n';
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: write_injected_scripts <directory>\n";
    return 2;
  }
  const std::filesystem::path directory = argv[1];
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) {
    std::cerr << "write_injected_scripts: " << directory << ": " << error.message() << '\n';
    return 1;
  }
  // Quotes, a backslash, line and paragraph separators, a closing script tag and text past ASCII.
  const nlohmann::json awkward = {{"text", "\" \\ \u2028 \u2029 </script> \xc3\xa9 \xf0\x9f\x8c\x8a"},
                                  {"limit", 16777216},
                                  {"list", {nullptr, true, 1.5}}};
  const std::vector<std::pair<std::string, std::string>> files = {
      {"page_api.js", shell::gtk::page_api_script(shell::command_core::page_api_groups_script())},
      {"page_api_without_groups.js", shell::gtk::page_api_script({})},
      {"bridge.js", shell::gtk::bridge_script()},
      {"link.js", shell::gtk::link_script()},
      {"page_input.js", shell::gtk::page_input_script()},
      {"notification_permission.js", shell::gtk::notification_permission_script()},
      // A function whose text ends in a line comment: the call must still close.
      {"call_fixture.js", shell::script_call("(function (config) { return config; })  // the comment ends the text\n",
                                             {shell::ScriptArgument::data(awkward)})},
      {"call_fixture.json", awkward.dump()},
  };
  for (const auto& [name, text] : files) {
    if (!write_file(directory / name, text)) return 1;
  }
  return 0;
}
