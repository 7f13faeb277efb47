// Download names as a page may suggest them, and the names they end up with.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "shell/download_names.hpp"

namespace tidewell_desktop::testing {
namespace {

using shell::clean_download_name;
using shell::kMaxDownloadNameBytes;

TEST(DownloadNames, Cleaning) {
  struct Case {
    std::string suggested;
    std::string name;
  };
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"..\\..\\evil.desktop", "evil.desktop"},
      {".profile", "profile"},
      {"...", "download"},
      {"", "download"},
      {" . hidden.txt", "hidden.txt"},
      {"name.txt. . ", "name.txt"},
      {"a\nb\tc\x7f"
       "d\x01.txt",
       "abcd.txt"},
      {"dir/", "download"},
      {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
      {"bad\xff.txt", "download"},
      {"xsessionrc", "xsessionrc"},
      // Slashes a file manager shows like "/", and breaks in the line a name is shown on.
      {"report\u2215..\u2215etc.pdf", "report_.._etc.pdf"},
      {"a\u2044b.txt", "a_b.txt"},
      {"a\u29f8b\uff0fc.txt", "a_b_c.txt"},
      {"line\u2028two\u2029.txt", "line_two_.txt"},
      {"\u2215etc\u2215passwd", "_etc_passwd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_download_name(c.suggested), c.name) << c.suggested;
  }
}

TEST(DownloadNames, LongNamesKeepTheirExtensionAndWholeCharacters) {
  const std::string long_stem(300, 'a');
  const auto with_extension = clean_download_name(long_stem + ".tar");
  EXPECT_EQ(with_extension.size(), kMaxDownloadNameBytes);
  EXPECT_TRUE(with_extension.ends_with("a.tar"));

  std::string wide;
  for (int i = 0; i < 150; ++i) wide += "\xc3\xa9";  // 300 bytes of two-byte characters
  const auto cut = clean_download_name(wide);
  EXPECT_LE(cut.size(), kMaxDownloadNameBytes);
  EXPECT_EQ(cut.size() % 2, 0u) << "a character was cut in half";

  const auto long_extension = clean_download_name("x." + std::string(300, 'e'));
  EXPECT_EQ(long_extension.size(), kMaxDownloadNameBytes);
}

// What a cut leaves: never a name ending in dots or blanks, and a "dot part" kept only when it
// is short enough to be an extension; a longer one (a sentence with a full stop) gives way to
// the name's beginning.
TEST(DownloadNames, ACutNameIsTrimmedAndKeepsOnlyAShortExtension) {
  const std::string stem(300, 'x');
  const std::string sentence = "Minutes of the meeting on the third of March" + std::string(110, 'm');
  struct Case {
    const char* what;
    std::string suggested;
    std::string name;
  };
  const Case cases[] = {
      {"cut before two dots", std::string(198, 'a') + ".." + std::string(100, 'b'), std::string(198, 'a')},
      {"cut after a blank", std::string(199, 'a') + " " + std::string(50, 'b'), std::string(199, 'a')},
      {"cut after blanks and a dot", std::string(196, 'a') + " . ." + std::string(50, 'b'), std::string(196, 'a')},
      {"an extension one byte under the bound", stem + "." + std::string(48, 'e'),
       std::string(151, 'x') + "." + std::string(48, 'e')},
      {"an extension as long as the bound", stem + "." + std::string(49, 'e'), std::string(200, 'x')},
      {"a sentence with a full stop", sentence + ". " + std::string(160, 'y'),
       (sentence + ". " + std::string(160, 'y')).substr(0, 200)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_download_name(c.suggested), c.name) << c.what;
  }
}

TEST(DownloadNames, NumberedAndUnique) {
  EXPECT_EQ(shell::numbered_download_name("report.pdf", 0), "report.pdf");
  EXPECT_EQ(shell::numbered_download_name("report.pdf", 1), "report (1).pdf");
  EXPECT_EQ(shell::numbered_download_name("archive.tar.gz", 2), "archive.tar (2).gz");
  EXPECT_EQ(shell::numbered_download_name("README", 3), "README (3)");
  EXPECT_EQ(shell::numbered_download_name(".x", 1), ".x (1)");

  std::set<std::string> taken = {"report.pdf", "report (1).pdf.part", "report (2).pdf"};
  const auto is_taken = [&](const std::string& name) { return taken.contains(name); };
  EXPECT_EQ(shell::unique_download_name("report.pdf", is_taken), "report (3).pdf");
  EXPECT_EQ(shell::unique_download_name("other.pdf", is_taken), "other.pdf");
}

}  // namespace
}  // namespace tidewell_desktop::testing
