// Stand-in for `osascript -e <script>`. It understands the two kinds of script the app builds,
// parsing AppleScript string literals the way AppleScript does:
//   display dialog "<text>" [with title "<t>"] [buttons {"<a>", ...}] [default button "<b>"] [with icon <word>]
//   do shell script "<command>" [with administrator privileges] [with prompt "<p>"]
// Anything else is a syntax error, as it would be for the real program.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "standin.hpp"

// Handed to posix_spawn in run_shell, so a setenv made before the spawn reaches the child.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace {

// Thrown by Parser::fail and caught in main, which turns it into the logged error and the message
// on stderr.
struct SyntaxError {
  std::string message;
};

// A cursor over text it does not own, so the text must outlive the parser; main passes argv[2],
// which does. A failed accept or accept_char moves the cursor past blanks at most, which lets
// callers try one clause after another. string_literal and identifier throw instead, since by then
// the clause is already chosen.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  void skip_blanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }
  // Only spaces and tabs are skipped, so a trailing newline counts as more text and makes the
  // clause loops fail with "unexpected text".
  [[nodiscard]] bool at_end() {
    skip_blanks();
    return pos_ == text_.size();
  }
  // Consumes the words when they come next, each followed by a blank or punctuation.
  bool accept(std::string_view words) {
    skip_blanks();
    // Matching advances a copy, and pos_ is set only once the whole phrase has matched, so a
    // half-matched phrase such as "with title" against "with icon" consumes nothing.
    std::size_t p = pos_;
    std::istringstream in{std::string(words)};
    std::string word;
    bool first = true;
    while (in >> word) {
      if (!first) {
        // Words need at least one blank between them, but a longer run is fine: "with   title"
        // matches "with title".
        if (p >= text_.size() || (text_[p] != ' ' && text_[p] != '\t')) return false;
        while (p < text_.size() && (text_[p] == ' ' || text_[p] == '\t')) ++p;
      }
      first = false;
      if (text_.substr(p, word.size()) != word) return false;
      p += word.size();
    }
    // Word boundary check: without it "buttons" would also match the start of "buttonset".
    if (p < text_.size() && is_word_char(text_[p])) return false;
    pos_ = p;
    return true;
  }
  void expect(std::string_view words) {
    if (!accept(words)) fail("expected \"" + std::string(words) + "\"");
  }
  bool accept_char(char c) {
    skip_blanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // A string literal: \" \\ \n \t \r are the escapes; any other backslash sequence is an error.
  std::string string_literal() {
    skip_blanks();
    if (pos_ >= text_.size() || text_[pos_] != '"') fail("expected a string");
    ++pos_;
    std::string value;
    // Leaves only by the closing quote or by fail. A raw newline inside the quotes is kept as an
    // ordinary character.
    while (true) {
      if (pos_ >= text_.size()) fail("unterminated string");
      const char c = text_[pos_++];
      if (c == '"') return value;
      if (c != '\\') {
        value += c;
        continue;
      }
      // Guards the read of the escaped character when the script ends right after a backslash.
      if (pos_ >= text_.size()) fail("unterminated string");
      switch (const char e = text_[pos_++]) {
        case '"':
        case '\\':
          value += e;
          break;
        case 'n':
          value += '\n';
          break;
        case 't':
          value += '\t';
          break;
        case 'r':
          value += '\r';
          break;
        default:
          // The offset reported is just past the bad character: for a script part "\q" whose
          // opening quote is at 0, the cursor has reached 3.
          fail(std::string("unknown escape \\") + e);
      }
    }
  }
  std::string identifier() {
    skip_blanks();
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_word_char(text_[pos_])) ++pos_;
    if (start == pos_) fail("expected an identifier");
    return std::string(text_.substr(start, pos_ - start));
  }
  [[noreturn]] void fail(const std::string& what) const {
    throw SyntaxError{what + " at offset " + std::to_string(pos_)};
  }

 private:
  static bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  std::string_view text_;
  std::size_t pos_ = 0;
};

struct Dialog {
  std::string text;
  std::optional<std::string> title;
  std::vector<std::string> buttons;
  std::optional<std::string> default_button;
  std::optional<std::string> icon;
};

struct ShellScript {
  std::string command;
  bool administrator = false;
  std::optional<std::string> prompt;
};

// Expects "display dialog" to be consumed already. Clauses may come in any order; a repeated
// title, default button or icon replaces the earlier one, while a repeated buttons clause adds to
// the list.
Dialog parse_dialog(Parser& p) {
  Dialog d;
  d.text = p.string_literal();
  while (!p.at_end()) {
    if (p.accept("with title")) {
      d.title = p.string_literal();
    } else if (p.accept("buttons")) {
      if (!p.accept_char('{')) p.fail("expected {");
      // The first button is read unconditionally, so an empty list {} is a syntax error, and so is
      // a trailing comma.
      d.buttons.push_back(p.string_literal());
      while (p.accept_char(',')) d.buttons.push_back(p.string_literal());
      if (!p.accept_char('}')) p.fail("expected }");
    } else if (p.accept("default button")) {
      d.default_button = p.string_literal();
    } else if (p.accept("with icon")) {
      d.icon = p.identifier();
    } else {
      p.fail("unexpected text");
    }
  }
  // Keeps the list non-empty, which main relies on when it takes buttons.back().
  if (d.buttons.empty()) d.buttons = {"Cancel", "OK"};
  return d;
}

// Expects "do shell script" to be consumed already. The clauses may come in either order, and the
// last prompt wins.
ShellScript parse_shell_script(Parser& p) {
  ShellScript s;
  s.command = p.string_literal();
  while (!p.at_end()) {
    if (p.accept("with administrator privileges")) {
      s.administrator = true;
    } else if (p.accept("with prompt")) {
      s.prompt = p.string_literal();
    } else {
      p.fail("unexpected text");
    }
  }
  return s;
}

[[noreturn]] void user_canceled() {
  std::cerr << "0:0: execution error: User canceled. (-128)\n";
  standin::exit_now(1);
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the command with /bin/sh -c, as `do shell script` does: no input, output and errors
// collected; a failure is reported as an execution error carrying the command's errors.
[[noreturn]] void run_shell(const ShellScript& s) {
  // mkstemp overwrites the XXXXXX in place, so these must be writable arrays. Files rather than
  // pipes let the command write a lot to both streams without blocking while nobody reads.
  char out_path[] = "/tmp/tw-osascript-out-XXXXXX";
  char err_path[] = "/tmp/tw-osascript-err-XXXXXX";
  const int out_fd = ::mkstemp(out_path);
  const int err_fd = ::mkstemp(err_path);
  if (out_fd < 0 || err_fd < 0) {
    std::cerr << "osascript stand-in: cannot create temporary files\n";
    std::_Exit(1);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  if (s.administrator) ::setenv("TW_STANDIN_ELEVATED", "1", 1);
  // posix_spawn takes non-const char pointers, hence these local copies, which stay alive through
  // the call.
  std::string sh = "sh";
  std::string dash_c = "-c";
  std::string command = s.command;
  char* argv[] = {sh.data(), dash_c.data(), command.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_fd);
  ::close(err_fd);
  int status = 0;
  // posix_spawn returns an error number and, when that is not zero, there is no child to wait for.
  // A waitpid interrupted by a signal returns -1 and is tried again.
  if (rc == 0) {
    while (::waitpid(pid, &status, 0) < 0) {
    }
  }
  // Read only after the wait, so that what the shell wrote before exiting is included.
  std::string out = read_file(out_path);
  const std::string err = read_file(err_path);
  ::unlink(out_path);
  ::unlink(err_path);
  // A command that prints "no" to stderr and exits 3 gives "0:0: execution error: no (3)", while
  // this process itself exits 1. A failed spawn or a shell killed by a signal is reported with
  // code 1. Output collected on stdout is dropped in these cases.
  if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string message = err;
    while (!message.empty() && message.back() == '\n') message.pop_back();
    const int code = (rc == 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : 1;
    std::cerr << "0:0: execution error: " << message << " (" << code << ")\n";
    standin::exit_now(1);
  }
  // One trailing newline is removed and one is put back, so "a" and "a\n" both print as "a\n". A
  // lone newline or no output prints nothing.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  if (!out.empty()) std::cout << out << "\n";
  standin::exit_now(0);
}

}  // namespace

int main(int argc, char** argv) {
  nlohmann::json parsed = nlohmann::json::object();
  std::optional<Dialog> dialog;
  std::optional<ShellScript> shell;
  std::string error;
  // After this block exactly one of dialog, shell and error is filled: the parse functions either
  // return a complete result or throw, and the rest of main depends on that.
  if (argc != 3 || std::string_view(argv[1]) != "-e") {
    error = "usage: osascript -e <script>";
  } else {
    try {
      Parser p(argv[2]);
      if (p.accept("display dialog")) {
        dialog = parse_dialog(p);
      } else if (p.accept("do shell script")) {
        shell = parse_shell_script(p);
      } else {
        p.fail("unsupported script");
      }
    } catch (const SyntaxError& e) {
      error = e.message;
    }
  }

  if (dialog) {
    parsed["kind"] = "dialog";
    parsed["text"] = dialog->text;
    // The hex copy keeps bytes that are not valid UTF-8, which the plain text field loses when the
    // record is written.
    parsed["text_hex"] = standin::hex(dialog->text);
    // A clause that was left out is logged as null, which a test can tell apart from an empty
    // string.
    parsed["title"] = dialog->title ? nlohmann::json(*dialog->title) : nlohmann::json();
    parsed["buttons"] = dialog->buttons;
    parsed["default_button"] = dialog->default_button ? nlohmann::json(*dialog->default_button) : nlohmann::json();
    parsed["icon"] = dialog->icon ? nlohmann::json(*dialog->icon) : nlohmann::json();
  } else if (shell) {
    parsed["kind"] = "shell";
    parsed["command"] = shell->command;
    parsed["command_hex"] = standin::hex(shell->command);
    parsed["administrator"] = shell->administrator;
    parsed["prompt"] = shell->prompt ? nlohmann::json(*shell->prompt) : nlohmann::json();
    parsed["prompt_hex"] = shell->prompt ? nlohmann::json(standin::hex(*shell->prompt)) : nlohmann::json();
  } else {
    parsed["kind"] = "error";
    parsed["error"] = error;
  }
  // Logged before the outcome is decided, so syntax errors and cancelled requests are recorded
  // too. The paths below end the process, so the call cannot move after them.
  standin::log_call("osascript", argc, argv, nlohmann::json{{"script", parsed}});

  if (!error.empty()) {
    std::cerr << "0:0: syntax error: " << error << " (-2741)\n";
    standin::exit_now(1);
  }

  if (dialog) {
    const std::string choice = standin::env("TW_OSASCRIPT_BUTTON").value_or("");
    if (choice == "!cancel") user_canceled();
    // Without a choice the default button is pressed, or the last one when there is no default:
    // {"Cancel", "OK"} gives OK. A choice counts only if it equals a button's text; an unknown
    // name leaves the default in place.
    std::string pressed = dialog->default_button.value_or(dialog->buttons.back());
    for (const auto& b : dialog->buttons) {
      if (b == choice) pressed = b;
    }
    std::cout << "button returned:" << pressed << "\n";
    standin::exit_now(0);
  }

  // shell is set here, since errors and dialogs have already exited. The knob affects
  // administrator scripts only.
  if (shell->administrator && standin::env("TW_OSASCRIPT_AUTH").value_or("allow") == "cancel") user_canceled();
  run_shell(*shell);
}
