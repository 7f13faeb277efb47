// Small pure pieces of the shell and the application host.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <vector>

#include "app/icon_theme_path.hpp"
#include "app/manifest.hpp"
#include "app/setup_hook.hpp"
#include "shell/gtk/builtin_content.hpp"
#include "shell/gtk/link_opener.hpp"
#include "shell/gtk/preferred_languages.hpp"
#include "shell/gtk/user_activation.hpp"
#include "shell/link_rate.hpp"
#include "shell/mailto_filter.hpp"
#include "shell/refusal_log.hpp"

namespace tidewell_desktop {
namespace shell {
// Verdicts by name in failure messages.
void PrintTo(LinkRate::Verdict verdict, std::ostream* out) {
  // Indexed by the enumerator's value, so the names must keep the enum's order and grow with it.
  constexpr const char* kNames[] = {"Allowed", "Refused", "RefusedAgain"};
  *out << kNames[static_cast<int>(verdict)];
}
// GoogleTest finds these printers by argument-dependent lookup, so they have to stand in the
// namespace of the verdict types, not in the unnamed one below.
void PrintTo(RefusalLog::Verdict verdict, std::ostream* out) {
  constexpr const char* kNames[] = {"Log", "LogQuietFromNow", "Quiet"};
  *out << kNames[static_cast<int>(verdict)];
}
}  // namespace shell
namespace {

// Presence alone counts: null means no, while the empty string and "0" mean yes. The only other
// refusals are bytes that do not form valid UTF-8.
TEST(Devtools, AnyValidUtf8ValueAsksForTheInspector) {
  EXPECT_FALSE(devtools_requested(nullptr));
  EXPECT_TRUE(devtools_requested(""));
  EXPECT_TRUE(devtools_requested("1"));
  EXPECT_TRUE(devtools_requested("0"));
  EXPECT_TRUE(devtools_requested("日本"));
  EXPECT_FALSE(devtools_requested("\xff"));
  EXPECT_FALSE(devtools_requested("a\xc3"));         // truncated sequence
  EXPECT_FALSE(devtools_requested("\xed\xa0\x80"));  // an encoded surrogate
  // These two bytes would decode to 0x2F, a slash, which has a one-byte form, so a strict decoder
  // must reject them.
  EXPECT_FALSE(devtools_requested("\xc0\xaf"));      // overlong form
}

// The scheme decides, without regard to case. A string that has no scheme is refused, and so is a
// bare "https" without its colon.
TEST(LinkOpener, OnlyWebMailAndTelephoneAddressesLeaveTheApp) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/a?b#c", true},
      {"http://example.com", true},
      {"HTTPS://EXAMPLE.COM", true},
      {"mailto:someone@example.com", true},
      {"tel:+15551234", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,hi", false},
      {"tidewell://localhost/index.html", false},
      {"ftp://example.com", false},
      {"smb://server/share", false},
      {"/relative/path", false},
      {"", false},
      {"https", false},
  };
  for (const auto& [uri, allowed] : cases) EXPECT_EQ(shell::gtk::is_externally_openable(uri), allowed) << uri;
}

// The clock is the test's: each case is a run of links at given times from one start.
TEST(LinkRate, ABurstThenOneLinkPerIntervalWhateverCameBefore) {
  using shell::LinkRate;
  using Verdict = LinkRate::Verdict;
  using std::chrono::milliseconds;
  // Taken from the shell's own constants, so the cases follow a change of the limits. They still
  // assume a burst of at most 50, because one case expects 50 intervals to refill it completely.
  constexpr auto kBurst = shell::kMaxLinkBurstPerWindow;
  const milliseconds interval = shell::kLinkRefillInterval;
  struct Take {
    milliseconds at;
    Verdict verdict;
  };
  // Makes `allowed` permitted links at one moment, followed by the given ones. Calls nest, so a
  // second burst can stand as the tail of a first.
  const auto burst_at = [&](milliseconds at, std::size_t allowed, std::vector<Take> then) {
    std::vector<Take> takes(allowed, Take{at, Verdict::Allowed});
    takes.insert(takes.end(), then.begin(), then.end());
    return takes;
  };
  struct Case {
    const char* name;
    std::vector<Take> takes;
  };
  const milliseconds t0{0};
  // In the second case the spent budget gains nothing until a whole interval has passed: one
  // millisecond earlier is refused, the interval itself brings one link. By three intervals two
  // more have come in, so two links pass and the third is refused. Each refusal that follows an
  // allowed link is Refused, not RefusedAgain, since a new run begins.
  const std::vector<Case> cases = {
      {"a burst, then refusals counted as one run",
       burst_at(t0, kBurst,
                {{t0, Verdict::Refused}, {t0, Verdict::RefusedAgain}, {t0 + interval / 2, Verdict::RefusedAgain}})},
      {"one more per whole interval", burst_at(t0, kBurst,
                                               {{t0 + interval - milliseconds(1), Verdict::Refused},
                                                {t0 + interval, Verdict::Allowed},
                                                {t0 + interval, Verdict::Refused},
                                                {t0 + 3 * interval, Verdict::Allowed},
                                                {t0 + 3 * interval, Verdict::Allowed},
                                                {t0 + 3 * interval, Verdict::Refused}})},
      {"an allowed link ends the run of refusals",
       burst_at(t0, kBurst,
                {{t0, Verdict::Refused}, {t0 + interval, Verdict::Allowed}, {t0 + interval, Verdict::Refused}})},
      // A full budget does not save up: after a long quiet time the burst is still the burst.
      {"a long quiet time after one link",
       burst_at(t0, 1, burst_at(t0 + 100 * interval, kBurst, {{t0 + 100 * interval, Verdict::Refused}}))},
      {"a long quiet time from the start",
       burst_at(t0 + 100 * interval, kBurst, {{t0 + 100 * interval, Verdict::Refused}})},
      {"a spent budget refills to the burst and no further",
       burst_at(t0, kBurst, burst_at(t0 + 50 * interval, kBurst, {{t0 + 50 * interval, Verdict::Refused}}))},
  };
  // Only the distances from this start matter; nothing in the test sleeps.
  const LinkRate::Clock::time_point start = LinkRate::Clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case, so no spent budget or run of refusals leaks into the next one.
    LinkRate rate;
    for (std::size_t i = 0; i < c.takes.size(); ++i) {
      EXPECT_EQ(rate.take(start + c.takes[i].at), c.takes[i].verdict)
          << "link " << i << " at " << c.takes[i].at.count();
    }
  }
}

// The log hears of the first few refusals in a while, once that it goes quiet, then nothing
// until the while is over; the clock is the test's.
TEST(RefusalLog, AFewLinesAWhileThenOneSayingTheRestGoUnlogged) {
  using shell::RefusalLog;
  using Verdict = RefusalLog::Verdict;
  using std::chrono::milliseconds;
  // Again the shell's own constants. The second case logs twice in its new while, so it needs a
  // limit of at least two.
  constexpr int kLogged = shell::kLoggedRefusalsPerWhile;
  const milliseconds kWhile = shell::kRefusalLogWhile;
  struct Case {
    const char* name;
    std::vector<std::pair<milliseconds, Verdict>> refusals;
  };
  // The whole allowance used up at time zero; the cases built on it begin where the next refusal
  // is the first one too many.
  std::vector<std::pair<milliseconds, Verdict>> spent(kLogged, {milliseconds(0), Verdict::Log});
  // Copies the spent list before adding to it, so the cases do not affect each other.
  const auto after_spent = [&](std::vector<std::pair<milliseconds, Verdict>> then) {
    auto all = spent;
    all.insert(all.end(), then.begin(), then.end());
    return all;
  };
  // A while covers its start but not its end: one millisecond before the end is still quiet, and a
  // refusal exactly at the end opens a new while and is logged.
  const std::vector<Case> cases = {
      {"the first few are logged, one line says the rest are not",
       after_spent({{milliseconds(0), Verdict::LogQuietFromNow},
                    {milliseconds(1), Verdict::Quiet},
                    {kWhile - milliseconds(1), Verdict::Quiet}})},
      {"a new while logs again",
       after_spent({{milliseconds(0), Verdict::LogQuietFromNow}, {kWhile, Verdict::Log}, {kWhile, Verdict::Log}})},
      {"the while starts at the first refusal, not on a fixed beat",
       [&] {
         // The first refusal falls at 100.5 whiles, and the next check at 101.25 is only 0.75 of a
         // while later, so it still belongs to the same one and gets LogQuietFromNow. Counting on
         // a fixed beat would have started afresh at 101 and logged it. At 101.5 the while is
         // really over.
         const milliseconds first = 100 * kWhile + kWhile / 2;
         std::vector<std::pair<milliseconds, Verdict>> refusals(kLogged, {first, Verdict::Log});
         refusals.emplace_back(101 * kWhile + kWhile / 4, Verdict::LogQuietFromNow);
         refusals.emplace_back(first + kWhile, Verdict::Log);
         return refusals;
       }()},
  };
  const RefusalLog::Clock::time_point start = RefusalLog::Clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RefusalLog log;
    for (std::size_t i = 0; i < c.refusals.size(); ++i) {
      EXPECT_EQ(log.count(start + c.refusals[i].first), c.refusals[i].second) << "refusal " << i;
    }
  }
}

// The clock is the test's: each case is a run of inputs, forgettings and uses at given times.
TEST(UserActivation, EachInputAllowsOneUseWithinItsLifetime) {
  using shell::gtk::UserActivation;
  using std::chrono::milliseconds;
  const milliseconds life = shell::gtk::kUserGestureLifetime;
  enum class Op { Input, Forget, Take };
  // The expected answer is read for Take steps only; Input and Forget leave it at its default.
  struct Step {
    Op op;
    milliseconds at;
    bool taken = false;  // what a Take answers
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const milliseconds t0{0};
  // Inputs do not add up: three at 0, 40 and 80 ms followed by two uses at 100 ms give one yes and
  // one no. The lifetime includes its last moment and is counted from the newest input, so a use
  // at 1.5 lifetimes succeeds when a second input came at 1.0, although the first has run out by
  // then.
  const std::vector<Case> cases = {
      {"no input, no use", {{Op::Take, t0, false}}},
      {"one input, one use", {{Op::Input, t0}, {Op::Take, t0, true}, {Op::Take, t0, false}}},
      {"a use at the end of the lifetime", {{Op::Input, t0}, {Op::Take, t0 + life, true}}},
      {"none just after it", {{Op::Input, t0}, {Op::Take, t0 + life + milliseconds(1), false}}},
      {"inputs with no use between them give one",
       {{Op::Input, t0},
        {Op::Input, t0 + milliseconds(40)},
        {Op::Input, t0 + milliseconds(80)},
        {Op::Take, t0 + milliseconds(100), true},
        {Op::Take, t0 + milliseconds(100), false}}},
      {"a later input lives from its own time",
       {{Op::Input, t0}, {Op::Input, t0 + life}, {Op::Take, t0 + life + life / 2, true}}},
      {"each input after a use gives another",
       {{Op::Input, t0},
        {Op::Take, t0, true},
        {Op::Input, t0 + milliseconds(1)},
        {Op::Take, t0 + milliseconds(2), true},
        {Op::Take, t0 + milliseconds(3), false}}},
      {"a new page forgets it", {{Op::Input, t0}, {Op::Forget, t0}, {Op::Take, t0, false}}},
      {"an input after a new page counts",
       {{Op::Input, t0}, {Op::Forget, t0}, {Op::Input, t0 + milliseconds(1)}, {Op::Take, t0 + milliseconds(1), true}}},
  };
  const UserActivation::Clock::time_point start = UserActivation::Clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserActivation activation;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const auto& step = c.steps[i];
      switch (step.op) {
        case Op::Input:
          activation.note_input(start + step.at);
          break;
        case Op::Forget:
          // Forgetting takes no time argument, so the time written in a Forget step only helps the
          // reader.
          activation.forget();
          break;
        case Op::Take:
          EXPECT_EQ(activation.take(start + step.at), step.taken) << "step " << i << " at " << step.at.count();
          break;
      }
    }
  }
}

// The theme folder beside an executable reaches the tray host: only one that this user made and
// nobody else can change.
TEST(IconThemePath, OnlyAFolderNobodyElseCanChangeIsOffered) {
  namespace fs = std::filesystem;
  // The process id keeps test runs at the same time out of each other's folders.
  const fs::path root = fs::temp_directory_path() / ("tidewell-icon-theme-" + std::to_string(::getpid()));
  // The loosened bits are the one thing that differs between cases, so a refusal can only come
  // from them.
  struct Case {
    const char* name;
    fs::perms loosened;  // added to the share folder's mode
    bool offered;
  };
  const Case cases[] = {
      {"a build tree's own folder", fs::perms::none, true},
      {"a folder the group may change", fs::perms::group_write, false},
      {"a folder everyone may change", fs::perms::others_write, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The round before left a folder with loosened modes, so each case starts from nothing.
    fs::remove_all(root);
    const fs::path apps = root / "share" / "icons" / "hicolor" / "scalable" / "apps";
    fs::create_directories(apps);
    fs::create_directories(root / "bin");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its mode is changed.
    std::ofstream(apps / "com.example.app.svg") << "<svg/>";
    // A umask such as 002 leaves new folders writable by the group, which would spoil the case
    // that expects an offer, so those bits are removed first.
    for (const fs::path& p : {root / "share", root / "share" / "icons", apps / "com.example.app.svg"}) {
      fs::permissions(p, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
    }
    // Only the share folder is loosened. The icons folder and the file below it stay as they were,
    // so a check of the deepest path alone would not pass this test.
    fs::permissions(root / "share", c.loosened, fs::perm_options::add);
    const auto found = icon_theme_path_for(root / "bin" / "app", "com.example.app", "/usr/share");
    // The answer is the icons folder, the parent of the theme, not the folder the icon lies in. A
    // refusal is an empty string.
    EXPECT_EQ(found, c.offered ? (root / "share" / "icons").string() : std::string());
    // A system data folder is searched by hosts anyway.
    if (c.offered) {
      // Here root/share is itself given as the system data folder, so the layout accepted above
      // now yields nothing. The refused cases are left out because they give the empty string
      // either way.
      EXPECT_EQ(icon_theme_path_for(root / "bin" / "app", "com.example.app", root.string() + "/share"), "");
    }
  }
  fs::remove_all(root);
}

// Field names are compared after percent-decoding and without case, but a kept field is passed on
// exactly as written: "%53ubject" is read as Subject and keeps its spelling. Addresses of other
// schemes come back unchanged.
TEST(MailtoFilter, OnlyTheFieldsOfAnOrdinaryMessageReachTheMailClient) {
  // The address part runs to the first literal "?" and is cut at the first encoded one, so
  // "%3Fattach=/etc/shadow&to=..." leaves just "mailto:". An encoded "&" inside a body does not
  // separate fields and stays. Fragments and empty fields go, and when no field remains the "?"
  // goes too.
  const std::pair<const char*, const char*> cases[] = {
      {"mailto:a@example.org", "mailto:a@example.org"},
      {"mailto:a@example.org?subject=Hi&body=Text", "mailto:a@example.org?subject=Hi&body=Text"},
      {"mailto:a@example.org?attach=/home/u/.ssh/id_ed25519", "mailto:a@example.org"},
      {"mailto:a@example.org?subject=Hi&attach=~/.ssh/id_rsa&body=x", "mailto:a@example.org?subject=Hi&body=x"},
      {"mailto:a@example.org?ATTACHMENT=x&Cc=b@example.org", "mailto:a@example.org?Cc=b@example.org"},
      {"MAILTO:a@example.org?%61ttach=x&%53ubject=s", "MAILTO:a@example.org?%53ubject=s"},
      {"mailto:?to=a@example.org&bcc=c@example.org&in-reply-to=x", "mailto:?to=a@example.org&bcc=c@example.org"},
      {"mailto:a@example.org%3Fattach=/etc/shadow", "mailto:a@example.org"},
      // However the encoded "?" is spelled and wherever it stands in the address part.
      {"mailto:a@example.org%3fattach=/etc/shadow", "mailto:a@example.org"},
      {"mailto:%3Fattach=/etc/shadow&to=a@example.org", "mailto:"},
      {"mailto:a@example.org%3F", "mailto:a@example.org"},
      {"mailto:a@example.org%3F?subject=Hi&attach=x", "mailto:a@example.org?subject=Hi"},
      {"mailto:a%3fb%3Fattach=x", "mailto:a"},
      {"mailto:a@example.org%3fattach=/etc/shadow?subject=Hi", "mailto:a@example.org?subject=Hi"},
      {"mailto:a@example.org?body=a%26attach%3Dx#frag", "mailto:a@example.org?body=a%26attach%3Dx"},
      {"mailto:a@example.org?subject", "mailto:a@example.org?subject"},
      {"mailto:a@example.org?&&attach&", "mailto:a@example.org"},
      {"https://example.org/?attach=x", "https://example.org/?attach=x"},
      {"tel:+1?attach=x", "tel:+1?attach=x"},
  };
  for (const auto& [uri, expected] : cases) EXPECT_EQ(shell::filtered_mailto(uri), expected) << uri;
}

// The encoding and the "@" modifier are cut off, "_" becomes "-", and a tag already listed is
// dropped, so the first place of each counts. For "sr_RS@latin", "sr_RS", "sr@latin", "sr" that
// leaves sr-RS and sr. C, POSIX and malformed names give no tag and do not stop the names after
// them.
TEST(PreferredLanguages, LocaleNamesBecomeLanguageTagsInOrder) {
  using Names = std::vector<std::string>;
  const std::pair<Names, Names> cases[] = {
      // What GLib makes of LANG=ja_JP.UTF-8.
      {{"ja_JP.UTF-8", "ja_JP", "ja.UTF-8", "ja", "C"}, {"ja-JP", "ja"}},
      // LANGUAGE=ja wins over LANG, so GLib hands over only its entries.
      {{"ja", "C"}, {"ja"}},
      {{"zh_TW.UTF-8", "zh_TW", "zh.UTF-8", "zh", "C"}, {"zh-TW", "zh"}},
      // A LANGUAGE list keeps its order; repeats go.
      {{"fr_FR", "fr", "de_DE", "de", "fr", "C"}, {"fr-FR", "fr", "de-DE", "de"}},
      {{"sr_RS@latin", "sr_RS", "sr@latin", "sr", "C"}, {"sr-RS", "sr"}},
      {{"C.UTF-8", "C"}, {}},
      {{"POSIX"}, {}},
      {{"", "_", "en_", "ja JP", "en_GB"}, {"en-GB"}},
  };
  for (const auto& [names, tags] : cases) {
    EXPECT_EQ(shell::gtk::language_tags(names), tags) << ::testing::PrintToString(names);
  }
}

// A path means the same with or without its leading slash; a complete URL passes through
// untouched.
TEST(BuiltinContent, WindowUrlsResolveUnderTheBuiltInScheme) {
  EXPECT_EQ(shell::gtk::resolve_window_url("index.html"), "tidewell://localhost/index.html");
  EXPECT_EQ(shell::gtk::resolve_window_url("/shell.js"), "tidewell://localhost/shell.js");
  EXPECT_EQ(shell::gtk::resolve_window_url("http://localhost:9090/"), "http://localhost:9090/");
}

TEST(Manifest, DescribesTheOneHiddenMainWindowAndTheApp) {
  const auto manifest = build_manifest();
  EXPECT_EQ(manifest.product_name, "Tidewell");
  EXPECT_EQ(manifest.version, "1.0.0");
  EXPECT_EQ(manifest.identifier, "com.tidewell.desktop");
  EXPECT_EQ(manifest.description, "Tidewell Desktop - Native wrapper for agent web UI");
  EXPECT_EQ(manifest.package_name, "tidewell-desktop");
  // Asserted, since front() on an empty list would be undefined.
  ASSERT_EQ(manifest.windows.size(), 1U);
  const auto& window = manifest.windows.front();
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Tidewell");
  EXPECT_EQ(window.width, 1000);
  EXPECT_EQ(window.height, 700);
  EXPECT_EQ(window.min_width, 720);
  EXPECT_EQ(window.min_height, 480);
  // The window starts hidden, so it appears only once something calls show() on it.
  EXPECT_FALSE(window.visible);
  EXPECT_TRUE(window.hidden_title);
  EXPECT_TRUE(window.title_bar_overlay);
  EXPECT_TRUE(window.resizable && window.maximizable && window.minimizable && window.closable);
  EXPECT_EQ(manifest.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                                      "icons/icon.ico", "icons/icon.png"}));
  EXPECT_EQ(manifest.default_window_icon.width, 32U);
  EXPECT_EQ(manifest.default_window_icon.height, 32U);
  // 32 by 32 pixels of four bytes each make 4096.
  EXPECT_EQ(manifest.default_window_icon.rgba.size(), 4096U);
  ASSERT_EQ(manifest.grants.size(), 1U);
  EXPECT_EQ(manifest.grants.front().windows, std::vector<std::string>{"main"});
  EXPECT_TRUE(manifest.grants.front().local);
  EXPECT_EQ(manifest.grants.front().remote_origins,
            (std::vector<std::string>{"http://localhost:*", "http://127.0.0.1:*"}));
}

TEST(Manifest, CarriesExactlyTheTwoBuiltInFiles) {
  const auto manifest = build_manifest();
  // An exact count, so adding a built-in file means changing this test as well.
  ASSERT_EQ(manifest.assets.size(), 2U);
  // Assets are keyed by URL path with the leading slash. The page names its script relatively, as
  // "shell.js", which leads to the key "/shell.js".
  const auto& page = manifest.assets.at("/index.html");
  EXPECT_TRUE(page.bytes.starts_with("<!DOCTYPE html>\n<html lang=\"en\">"));
  EXPECT_NE(page.bytes.find("<script src=\"shell.js\"></script>"), std::string_view::npos);
  EXPECT_EQ(page.mime_type, "text/html");
  const auto& script = manifest.assets.at("/shell.js");
  EXPECT_TRUE(script.bytes.ends_with("})(window);\n"));
  EXPECT_EQ(script.mime_type, "text/javascript");
}

}  // namespace
}  // namespace tidewell_desktop
