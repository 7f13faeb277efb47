#include "standin_sandbox.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace tidewell_test {
namespace {

// Keeps "not set" apart from "set to nothing", and copies the text because a later setenv may
// invalidate the pointer.
std::optional<std::string> get_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void put_env(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

// Works in one pass, so the ampersand of an escape just written is not escaped again. Quotes are
// left alone, which is fine for text between tags but not for attributes.
std::string xml_escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::filesystem::path standins_dir() { return TIDEWELL_STANDINS_DIR; }

// Two digits make one byte: "4a" is 4 * 16 + 10 = 74, the letter J. An odd length or a foreign
// character throws.
std::string from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) throw std::invalid_argument("odd hex length");
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("not a hex digit");
  };
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    out += static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1]));
  }
  return out;
}

// Reads the hex form because it keeps each argument's exact bytes, even those that are not valid
// UTF-8.
std::vector<std::string> StandinCall::args() const {
  std::vector<std::string> out;
  for (const auto& h : record.at("args_hex")) out.push_back(from_hex(h.get<std::string>()));
  return out;
}

StandinSandbox::StandinSandbox() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tw-standins-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  std::filesystem::create_directories(state_dir());
  // Names are gathered first and unset afterwards, as unsetting a variable changes the very list
  // being walked.
  std::vector<std::string> knobs;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with("TW_")) knobs.emplace_back(entry.substr(0, entry.find('=')));
  }
  for (const auto& knob : knobs) set_env(knob, std::nullopt);
  set_path({standins_dir(), "/usr/bin", "/bin"});
  set_env("TW_STANDIN_LOG", log_file().string());
  set_env("TW_STANDIN_STATE", state_dir().string());
}

StandinSandbox::~StandinSandbox() {
  // Goes backwards because a variable may be saved more than once. If PATH was set twice, the
  // value from before the sandbox is the first one saved and so is written last.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) put_env(it->first, it->second);
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

void StandinSandbox::set_env(const std::string& name, std::optional<std::string> value) {
  // The old value must be saved before the new one is written, even if it was unset.
  saved_.emplace_back(name, get_env(name));
  put_env(name, value);
}

void StandinSandbox::set_path(const std::vector<std::filesystem::path>& folders) {
  std::string path;
  for (const auto& folder : folders) {
    if (!path.empty()) path += ':';
    path += folder.string();
  }
  set_env("PATH", path);
}

// The path is the record: launchd/<kind>/<label> exists when the item is present and is gone when
// it is not.
void StandinSandbox::set_launchd(std::string_view kind, std::string_view label, bool present) const {
  set_state_file(state_dir() / "launchd" / std::string(kind) / std::string(label), present);
}

void StandinSandbox::set_systemd(std::string_view kind, std::string_view unit, bool present) const {
  set_state_file(state_dir() / "systemd" / std::string(kind) / std::string(unit), present);
}

void StandinSandbox::set_state_file(const std::filesystem::path& file, bool present) {
  std::error_code ec;
  if (present) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file).flush();
  } else {
    // The error is ignored, so clearing something that was not there is fine.
    std::filesystem::remove(file, ec);
  }
}

void StandinSandbox::write_daemon_plist(const std::filesystem::path& plist, std::string_view program) const {
  std::filesystem::create_directories(plist.parent_path());
  std::ofstream out(plist, std::ios::trunc);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
      << "\t<key>Label</key>\n\t<string>com.tidewell.agent</string>\n"
      << "\t<key>ProgramArguments</key>\n\t<array>\n\t\t<string>" << xml_escape(program)
      << "</string>\n\t\t<string>service</string>\n\t\t<string>run</string>\n\t</array>\n</dict>\n</plist>\n";
}

void StandinSandbox::install_helper(const std::filesystem::path& at) const {
  std::filesystem::create_directories(at.parent_path());
  std::filesystem::copy_file(standins_dir() / "tidewell", at, std::filesystem::copy_options::overwrite_existing);
  // Sets mode 0755 outright, so it does not depend on the copied file's rights.
  std::filesystem::permissions(at, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                       std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                       std::filesystem::perms::others_exec);
}

void StandinSandbox::log_marker(std::string_view program, const std::vector<std::string>& args) const {
  nlohmann::json record = {{"program", std::string(program)}, {"argv0", std::string(program)}};
  nlohmann::json hex = nlohmann::json::array();
  static constexpr char kDigits[] = "0123456789abcdef";
  for (const auto& arg : args) {
    std::string h;
    for (const char c : arg) {
      // The cast matters: a byte above 0x7f can be a negative char and would index outside the
      // digits.
      h += kDigits[static_cast<unsigned char>(c) >> 4];
      h += kDigits[static_cast<unsigned char>(c) & 0xF];
    }
    hex.push_back(h);
  }
  record["args"] = args;
  record["args_hex"] = hex;
  // Appends, so the marker keeps its place among the calls. Bytes that are not UTF-8 are replaced
  // in the text form instead of making dump throw; the hex form still has them.
  std::ofstream(log_file(), std::ios::app)
      << record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

std::vector<StandinCall> StandinSandbox::calls() const {
  std::vector<StandinCall> out;
  std::ifstream in(log_file(), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A line still being written has no line feed yet and is left for the next read.
  std::size_t start = 0;
  // Takes only what ends in a line feed: from two full lines and half a third, two records come
  // back. Empty lines are skipped.
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    if (end > start) out.push_back(StandinCall{nlohmann::json::parse(text.substr(start, end - start))});
    start = end + 1;
  }
  return out;
}

std::vector<StandinCall> StandinSandbox::calls_of(std::string_view program) const {
  std::vector<StandinCall> out;
  for (auto& call : calls()) {
    if (call.program() == program) out.push_back(std::move(call));
  }
  return out;
}

// Empties the log but leaves the file in place.
void StandinSandbox::clear_calls() const { std::ofstream(log_file(), std::ios::trunc).flush(); }

// Looks once even with a limit of zero, then every 20 milliseconds. At the deadline it returns
// what it has, so the caller must check the count.
std::vector<StandinCall> StandinSandbox::wait_for_calls(std::string_view program, std::size_t count,
                                                        std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto found = calls_of(program);
    if (found.size() >= count || std::chrono::steady_clock::now() >= deadline) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace tidewell_test
