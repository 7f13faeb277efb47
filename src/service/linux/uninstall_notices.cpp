/*
 * Words the notices that tell a person how to finish an uninstall from a terminal. Both notices
 * build on one pkexec command line, which uses the helper's bare name only if a lookup along the
 * given search path ends at that same file, and otherwise its full path quoted for a shell.
 * Nothing is run here: the file system is only read, so the command fits the moment it was built.
 */
#include "service/linux/uninstall_notices.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "core/agent_endpoints.hpp"

namespace tidewell_desktop::platform::linux_layer {
namespace {

// Any other character, such as a space, `$`, `~` or a non-ASCII byte, makes shell_word quote the
// whole word.
bool safe_in_a_shell_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("/._+-,:=@%").find(c) != std::string_view::npos;
}

// Compares device and inode after following links, so a link on the search path that leads to the
// helper counts as the helper. A file that cannot be examined matches nothing.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// The file a shell runs for `name`: the first executable regular file on the search path.
// Relative entries are skipped, as they mean another folder in the person's terminal.
std::optional<std::filesystem::path> first_on_search_path(std::string_view name, std::string_view search_path) {
  while (!search_path.empty()) {
    const auto colon = search_path.find(':');
    const std::string_view dir = search_path.substr(0, colon);
    // Cut before the `continue` below, or a skipped entry would loop forever: "/usr/bin:/bin"
    // leaves "/bin", then nothing.
    search_path = colon == std::string_view::npos ? std::string_view{} : search_path.substr(colon + 1);
    if (dir.empty() || dir.front() != '/') continue;
    auto candidate = std::filesystem::path(dir) / name;
    struct stat info {};
    // Folders usually carry execute permission too, hence the regular file test.
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string shell_word(std::string_view text) {
  // An empty word has to come out as '' because a shell would otherwise drop it.
  if (!text.empty()) {
    bool plain = true;
    for (const char c : text) plain = plain && safe_in_a_shell_word(c);
    if (plain) return std::string(text);
  }
  std::string word = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so close, add an escaped quote and reopen:
      // it's becomes 'it'\''s'.
      word += "'\\''";
    } else {
      word += c;
    }
  }
  return word + "'";
}

std::string terminal_uninstall_command(const std::filesystem::path& helper, std::string_view search_path) {
  const std::string_view name = endpoints::kHelperName;
  const auto found = first_on_search_path(name, search_path);
  // A different program of the same name found first on the path forces the full path.
  const std::string program = found && same_file(*found, helper) ? std::string(name) : shell_word(helper.native());
  return "pkexec " + program + " uninstall";
}

std::string no_helper_notice(const std::optional<std::filesystem::path>& expected_helper,
                             std::string_view search_path) {
  const std::string command = expected_helper ? terminal_uninstall_command(*expected_helper, search_path)
                                              : "pkexec " + std::string(endpoints::kHelperName) + " uninstall";
  return "Tidewell's background service couldn't be removed automatically (command-line helper not found). Run `" +
         command + "` from a terminal to finish.";
}

std::string uninstall_failed_notice(const std::filesystem::path& helper, std::string_view search_path) {
  return "Uninstall didn't complete. You can finish from a terminal with: " +
         terminal_uninstall_command(helper, search_path);
}

}  // namespace tidewell_desktop::platform::linux_layer
