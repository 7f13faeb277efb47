// The main window's state file on disk: what is read (only a small regular file, never through
// a link, never waiting), how it is written (whole, private), and when the memory writes it.
// Real files and a real GLib main context; no display.
#include "shell/gtk/window_memory.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "log_capture.hpp"
#include "temp_dir.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr const char* kGood = "[main]\nwidth=900\nheight=600\nmaximized=false\n";

int mode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

ino_t inode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(10000);
  }
  return true;
}

std::optional<KeptWindowState> kept_in(const fs::path& folder) {
  auto text = read_window_state_file(folder / kWindowStateFileName);
  if (!text || !text.value()) return std::nullopt;
  auto parsed = parse_window_state(*text.value());
  return parsed ? std::optional(parsed.value()) : std::nullopt;
}

TEST(WindowStateFileOnDisk, ReadsOnlyASmallRegularFile) {
  TempDir dir;
  const fs::path outside = dir.path() / "elsewhere.ini";
  write_file(outside, kGood);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* error;  // nullptr: read
  };
  const Case cases[] = {
      {"a regular file", [](const fs::path& p) { write_file(p, kGood); }, nullptr},
      {"exactly the largest size", [](const fs::path& p) { write_file(p, std::string(kMaxWindowStateBytes, '#')); },
       nullptr},
      {"one byte more", [](const fs::path& p) { write_file(p, std::string(kMaxWindowStateBytes + 1, '#')); },
       "larger than 4096 bytes"},
      {"10 MB of text", [](const fs::path& p) { write_file(p, std::string(10 << 20, 'w')); }, "larger than 4096 bytes"},
      {"a link to a good file elsewhere", [&outside](const fs::path& p) { fs::create_symlink(outside, p); },
       "symbolic link"},
      {"a link to nothing", [&dir](const fs::path& p) { fs::create_symlink(dir.path() / "missing", p); },
       "symbolic link"},
      {"a link to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "symbolic link"},
      // Nobody writes to it: a read would wait for ever.
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "not a regular file"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path file = dir.path() / ("case" + std::to_string(++n)) / kWindowStateFileName;
    fs::create_directories(file.parent_path());
    c.make(file);
    const auto read = read_window_state_file(file);
    if (c.error == nullptr) {
      ASSERT_TRUE(read) << c.name << ": " << read.error().message;
      ASSERT_TRUE(read.value().has_value()) << c.name;
      EXPECT_EQ(*read.value(), read_file(file)) << c.name;
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_NE(read.error().message.find(c.error), std::string::npos) << c.name << ": " << read.error().message;
    }
  }
  // No file: the first launch, not an error.
  const auto missing = read_window_state_file(dir.path() / "none" / kWindowStateFileName);
  ASSERT_TRUE(missing) << missing.error().message;
  EXPECT_FALSE(missing.value().has_value());
}

TEST(WindowStateFileOnDisk, IsWrittenWholeIntoAPrivateFolderAndReplacesALinkWithoutFollowingIt) {
  TempDir dir;
  const fs::path state_home = dir.path() / "state";
  const fs::path folder = state_home / "com.tidewell.desktop";
  ASSERT_TRUE(write_window_state_file(folder, {{1090, 790}, true}));
  EXPECT_EQ(mode_of(state_home), 0700);
  EXPECT_EQ(mode_of(folder), 0700);
  EXPECT_EQ(mode_of(folder / kWindowStateFileName), 0600);
  EXPECT_EQ(kept_in(folder), (KeptWindowState{{1090, 790}, true}));

  // A link put where the file goes is replaced; what it pointed to stays as it was.
  const fs::path outside = dir.path() / "someone-elses.ini";
  write_file(outside, "untouched");
  fs::remove(folder / kWindowStateFileName);
  fs::create_symlink(outside, folder / kWindowStateFileName);
  ASSERT_TRUE(write_window_state_file(folder, {{800, 600}, false}));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / kWindowStateFileName)));
  EXPECT_EQ(read_file(outside), "untouched");
  EXPECT_EQ(kept_in(folder), (KeptWindowState{{800, 600}, false}));

  // Nothing but the file is left in the folder.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 1);

  // A folder that cannot be made: an error, nothing written.
  write_file(dir.path() / "a-file", "x");
  EXPECT_FALSE(write_window_state_file(dir.path() / "a-file" / "com.tidewell.desktop", {{800, 600}, false}));
}

TEST(WindowMemory, SavesAQuietMomentAfterAChangeAndAtOnceWhenAsked) {
  TempDir dir;
  const fs::path folder = dir.path() / "com.tidewell.desktop";
  WindowMemory memory(folder);

  memory.note({{900, 600}, false, false, false}, false);
  ASSERT_TRUE(pump_until([&] { return kept_in(folder).has_value(); })) << "not saved after the quiet period";
  EXPECT_EQ(kept_in(folder), (KeptWindowState{{900, 600}, false}));
  const ino_t saved = inode_of(folder / kWindowStateFileName);

  // Nothing new: nothing written (every write is a new file renamed into place).
  memory.note({{900, 600}, false, false, false}, false);
  memory.save_now();
  EXPECT_EQ(inode_of(folder / kWindowStateFileName), saved);

  // Asked, it saves at once what the quiet period would have.
  memory.note({{1280, 1024}, true, false, false}, false);
  memory.save_now();
  EXPECT_EQ(kept_in(folder), (KeptWindowState{{900, 600}, true}));
}

TEST(WindowMemory, AFolderItCannotWriteIsLoggedOnce) {
  TempDir dir;
  write_file(dir.path() / "a-file", "x");
  const fs::path folder = dir.path() / "a-file" / "com.tidewell.desktop";
  const testing::LogCapture log;
  WindowMemory memory(folder);
  memory.note({{900, 600}, false, false, false}, false);
  memory.save_now();
  memory.note({{901, 600}, false, false, false}, false);
  memory.save_now();
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0].level, "warning");
  EXPECT_NE(lines[0].text.find("Cannot keep the window's size in " + (folder / kWindowStateFileName).string()),
            std::string::npos)
      << lines[0].text;
}

}  // namespace
}  // namespace tidewell_desktop::shell::gtk
