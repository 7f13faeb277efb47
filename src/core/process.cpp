/*
 * Starts child programs through posix_spawn and collects what they print and how they end. The
 * start step sets up pipes, redirections and signal state, and hands back the pid with the pipes'
 * read ends. A blocking run drains those pipes first and waits for the pid afterwards, while a
 * detached start leaves the waiting to a background thread. Descriptors sit in owning objects, so
 * early returns close them.
 */
#include "core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include "core/text.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace tidewell_desktop::process {
namespace {

// Sole owner of a descriptor, with -1 for none. Moving leaves -1 behind, so the descriptor is
// closed once, by its last owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  [[nodiscard]] int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

int make_pipe(Pipe& pipe) {
  std::array<int, 2> fds{};
  // Close-on-exec is set at creation, so a program started by another thread at that moment cannot
  // inherit an end. A stray copy of the write end would delay the end of file that drain waits
  // for.
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) return errno;
  pipe.read = Fd(fds[0]);
  pipe.write = Fd(fds[1]);
  return 0;
}

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

class SpawnAttr {
 public:
  SpawnAttr() {
    posix_spawnattr_init(&attr_);
    // The child starts with an empty signal mask and default dispositions, whatever
    // the spawning thread had blocked or ignored.
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attr_, &empty);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    // Without these flags the mask and the default set stored above would be ignored.
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr_); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
};

struct Started {
  pid_t pid = -1;
  Fd out;
  Fd err;
};

// Returns 0 and the started child, or an errno value.
int start(const Command& command, Started& started) {
  FileActions actions;
  Pipe out_pipe;
  Pipe err_pipe;
  if (command.out == Stdio::Capture) {
    if (int e = make_pipe(out_pipe)) return e;
  }
  if (command.err == Stdio::Capture) {
    if (int e = make_pipe(err_pipe)) return e;
  }

  if (command.in != Stdio::Inherit) {
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  const auto wire = [&](Stdio mode, int target, Pipe& pipe) {
    if (mode == Stdio::Null) {
      posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null", O_WRONLY, 0);
    } else if (mode == Stdio::Capture) {
      posix_spawn_file_actions_adddup2(actions.get(), pipe.write.get(), target);
    }
  };
  // File actions run in the order they are added. The redirections must come before the close-from
  // action below, which closes the pipe ends they copy from.
  wire(command.out, STDOUT_FILENO, out_pipe);
  wire(command.err, STDERR_FILENO, err_pipe);
  // Libraries open descriptors without close-on-exec; none of them may reach the child.
  posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);

  // Holds pointers into the command's own strings, which must stay unchanged until the spawn call
  // returns. The two extra slots are the program name and the closing null.
  std::vector<char*> argv;
  argv.reserve(command.args.size() + 2);
  argv.push_back(const_cast<char*>(command.program.c_str()));  // NOLINT(cppcoreguidelines-pro-type-const-cast)
  for (const auto& arg : command.args) {
    argv.push_back(const_cast<char*>(arg.c_str()));  // NOLINT(cppcoreguidelines-pro-type-const-cast)
  }
  argv.push_back(nullptr);

  SpawnAttr attr;
  pid_t pid = -1;
  const bool by_path = command.program.find('/') != std::string::npos;
  const int rc = by_path ? posix_spawn(&pid, command.program.c_str(), actions.get(), attr.get(), argv.data(), environ)
                         : posix_spawnp(&pid, command.program.c_str(), actions.get(), attr.get(), argv.data(), environ);
  // The spawn functions return the error number itself, so errno is not consulted.
  if (rc != 0) return rc;
  started.pid = pid;
  // Only the read ends move out. Our write ends close when this function returns; if one stayed
  // open, drain would never see end of file.
  started.out = std::move(out_pipe.read);
  started.err = std::move(err_pipe.read);
  return 0;
}

// Reads both pipes side by side, because a child blocked on one full pipe would never finish the
// other. A stream that is finished or was not captured has descriptor -1, which poll skips.
void drain(Fd& out, std::string& out_text, Fd& err, std::string& err_text) {
  std::array<char, 16384> buffer{};
  while (out.get() >= 0 || err.get() >= 0) {
    std::array<pollfd, 2> fds{pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    const auto pump = [&](pollfd& p, Fd& fd, std::string& text) {
      // Any event leads to a read, not just POLLIN: a bare hang-up then reads 0 bytes and closes
      // the descriptor instead of waking poll again and again.
      if (fd.get() < 0 || p.revents == 0) return;
      const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
      if (n > 0) {
        text.append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fd.reset();
      }
    };
    pump(fds[0], out, out_text);
    pump(fds[1], err, err_text);
  }
}

ExitStatus wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // The -1 stands for an unknown outcome and makes success() false.
    if (errno != EINTR) return ExitStatus{ExitStatus::Kind::Exited, -1, false};
  }
  if (WIFSIGNALED(status)) return ExitStatus{ExitStatus::Kind::Signaled, WTERMSIG(status), WCOREDUMP(status) != 0};
  return ExitStatus{ExitStatus::Kind::Exited, WEXITSTATUS(status), false};
}

}  // namespace

std::string ExitStatus::to_string() const {
  if (kind == Kind::Exited) return "exit status: " + std::to_string(value);
  std::string text = "signal: " + std::to_string(value);
  // The name comes without its SIG prefix, such as KILL for 9, and is null for a number that has
  // none.
  if (const char* name = sigabbrev_np(value)) text += std::string(" (SIG") + name + ")";
  if (core_dumped) text += " (core dumped)";
  return text;
}

std::string os_error_text(int errnum) {
  std::array<char, 256> buffer{};
  // The returned pointer must be used, as the GNU strerror_r may answer with a fixed string and
  // leave the buffer untouched.
  const char* text = strerror_r(errnum, buffer.data(), buffer.size());
  return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

Result<Output> run(const Command& command) {
  Started started;
  if (int e = start(command, started)) return make_error(os_error_text(e));
  Output output;
  // Draining comes before waiting: a child stuck on a full pipe would never exit. A non-zero exit
  // is not an error here; it is reported in the status.
  drain(started.out, output.out, started.err, output.err);
  output.status = wait_for(started.pid);
  return output;
}

Result<void> spawn_detached(const Command& command) {
  Command detached = command;
  // Nobody reads a detached child's output, and a pipe whose read end is gone would kill the child
  // with SIGPIPE on its next write by default.
  if (detached.out == Stdio::Capture) detached.out = Stdio::Null;
  if (detached.err == Stdio::Capture) detached.err = Stdio::Null;
  Started started;
  if (int e = start(detached, started)) return make_error(os_error_text(e));
  const pid_t pid = started.pid;
  try {
    std::thread([pid] { (void)wait_for(pid); }).detach();
  } catch (const std::system_error&) {
    // Without a reaper the child lingers as a zombie until we exit; it still runs.
  }
  return {};
}

std::string lossy_utf8(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    // A maximal well-formed beginning of a broken sequence becomes one replacement character.
    const auto sequence = text::next_utf8_sequence(bytes);
    out.append(sequence.complete ? bytes.substr(0, sequence.length) : kReplacement);
    bytes.remove_prefix(sequence.length);
  }
  return out;
}

}  // namespace tidewell_desktop::process
