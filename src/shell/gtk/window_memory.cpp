/*
 * Carries a window's size and maximised state from one run to the next through a small file.
 * restore() sets the starting state; after that note() folds each change into tracker_ and
 * restarts a timer, and the timer or a direct save_now() writes the file. saved_ is the baseline
 * both compare with, so an unchanged state costs no write. The file functions return their
 * failures as results, which the class logs before carrying on.
 */
#include "shell/gtk/window_memory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/callback_guard.hpp"
#include "core/log.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "tidewell_desktop::shell::window_memory";

std::string errno_text(int error) { return std::strerror(error); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&&) = delete;
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  // Closes now, for the error a write may only report at close.
  int close() {
    // On Linux the descriptor is released even when close reports an error, so fd_ is cleared
    // either way; a second close in the destructor could hit a descriptor another thread has
    // opened since.
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

std::optional<WindowSize> largest_work_area_of(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  std::vector<WindowSize> areas;
  const int count = display == nullptr ? 0 : gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
    areas.push_back({area.width, area.height});
  }
  return largest_work_area(areas);
}

}  // namespace

fs::path window_state_folder(std::string_view application_id) {
  return fs::path(g_get_user_state_dir()) / application_id;
}

Result<std::optional<std::string>> read_window_state_file(const fs::path& file) {
  // O_NONBLOCK keeps open from waiting on a FIFO without a writer, and O_NOFOLLOW makes a link as
  // the last path component fail with ELOOP. The type is checked on the open descriptor, so it is
  // that of the very file being read.
  const Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    const int error = errno;
    if (error == ENOENT) return std::optional<std::string>{};
    if (error == ELOOP) return make_error("it is a symbolic link");
    return make_error(errno_text(error));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return make_error(errno_text(errno));
  if (!S_ISREG(info.st_mode)) return make_error("it is not a regular file");
  // Whatever the size says (a /proc file says 0): one byte more than allowed tells a larger file.
  std::array<char, kMaxWindowStateBytes + 1> buffer{};
  std::size_t length = 0;
  // read may return less than asked, so this goes on until end of file or a full buffer. A file of
  // exactly kMaxWindowStateBytes ends with a read of 0 and passes; one byte more fills the buffer
  // and is refused.
  while (length < buffer.size()) {
    const ssize_t got = ::read(fd.get(), buffer.data() + length, buffer.size() - length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return make_error(errno_text(errno));
    if (got == 0) break;
    length += static_cast<std::size_t>(got);
  }
  if (length > kMaxWindowStateBytes) {
    return make_error("it is larger than " + std::to_string(kMaxWindowStateBytes) + " bytes");
  }
  return std::optional<std::string>(std::string(buffer.data(), length));
}

Result<void> write_window_state_file(const fs::path& folder, const KeptWindowState& state) {
  // XDG: a missing state folder is made with mode 0700, parents too.
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return make_error(errno_text(errno));
  const std::string text = format_window_state(state);
  std::string temporary = (folder / kWindowStateFileName).string() + ".XXXXXX";
  // mkostemp makes it 0600 and never opens an existing name.
  const int raw = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (raw < 0) return make_error(errno_text(errno));
  Fd fd(raw);
  // The error comes in as an argument because unlink may overwrite errno. Each failure after
  // mkostemp goes through here, so that the temporary file is removed.
  const auto abandon = [&temporary](int error) -> Result<void> {
    (void)::unlink(temporary.c_str());
    return make_error(errno_text(error));
  };
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t put = ::write(fd.get(), text.data() + written, text.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return abandon(errno);
    written += static_cast<std::size_t>(put);
  }
  // No fsync: this runs on the UI thread, and a file torn by a power cut is read as unusable,
  // which only brings the default size back.
  if (fd.close() != 0) return abandon(errno);
  if (::rename(temporary.c_str(), (folder / kWindowStateFileName).c_str()) != 0) return abandon(errno);
  return {};
}

WindowMemory::WindowMemory(fs::path folder) : folder_(std::move(folder)) {}

WindowMemory::~WindowMemory() {
  if (quiet_timer_ != 0) g_source_remove(quiet_timer_);
}

void WindowMemory::restore(GtkWindow* window, WindowSize minimum) {
  int width = 0;
  int height = 0;
  gtk_window_get_default_size(window, &width, &height);
  // The default size is the baseline until a usable file replaces it, so the early returns below
  // leave a state that counts as saved.
  saved_ = KeptWindowState{{width, height}, false};
  tracker_ = KeptStateTracker(saved_);
  const fs::path file = folder_ / kWindowStateFileName;
  auto read = read_window_state_file(file);
  if (read && !read.value()) return;  // the first launch
  auto parsed = read ? parse_window_state(*read.value()) : Result<KeptWindowState>(read.error());
  if (!parsed) {
    log::warn(kLogTarget, "Ignoring the window state file " + file.string() + ": " + parsed.error().message);
    return;
  }
  const auto fitted = fit_window_state(parsed.value(), minimum, largest_work_area_of(window));
  // The fitted state, not the one read, becomes the baseline: a size cut down to the display is
  // not by itself a change to save.
  saved_ = fitted;
  tracker_ = KeptStateTracker(saved_);
  gtk_window_set_default_size(window, fitted.size.width, fitted.size.height);
  // Before the first map, so it opens maximised rather than growing after it appears.
  if (fitted.maximized) gtk_window_maximize(window);
}

void WindowMemory::note(const WindowGeometry& now, bool tiled) {
  tracker_.fold(now, tiled, KeptStateTracker::Clock::now());
  // Each call cancels the pending save: with changes at 0, 400 and 900 ms, the save comes at about
  // 1900 ms. Going back to the saved state leaves no timer at all.
  if (quiet_timer_ != 0) g_source_remove(quiet_timer_);
  quiet_timer_ = 0;
  if (tracker_.kept() == saved_) return;
  quiet_timer_ = g_timeout_add(static_cast<guint>(kWindowStateQuietPeriod.count()), on_quiet, this);
}

gboolean WindowMemory::on_quiet(gpointer data) {
  return guarded(G_SOURCE_REMOVE, "Saving the window's state", [&]() -> gboolean {
    auto* self = static_cast<WindowMemory*>(data);
    // This source ends by its return value, so its id is cleared first; otherwise save_now() would
    // remove it as well.
    self->quiet_timer_ = 0;
    self->save_now();
    return G_SOURCE_REMOVE;
  });
}

void WindowMemory::save_now() {
  if (quiet_timer_ != 0) g_source_remove(quiet_timer_);
  quiet_timer_ = 0;
  const KeptWindowState kept = tracker_.kept();
  if (kept == saved_) return;
  if (auto written = write_window_state_file(folder_, kept); !written) {
    if (!write_failure_logged_) {
      log::warn(kLogTarget, "Cannot keep the window's size in " + (folder_ / kWindowStateFileName).string() + ": " +
                                written.error().message);
    }
    write_failure_logged_ = true;
    // saved_ stays as it was, so the next save of a differing state tries again; only the warning
    // is given once.
    return;
  }
  saved_ = kept;
}

}  // namespace tidewell_desktop::shell::gtk
