// Every group's argument decoders: malformed requests are refused with exact messages and
// well-formed ones decode to what was sent.
#include <gtest/gtest.h>

#include <functional>

#include "shell/command_core/app_args.hpp"
#include "shell/command_core/base64.hpp"
#include "shell/command_core/event_args.hpp"
#include "shell/command_core/image_args.hpp"
#include "shell/command_core/limits.hpp"
#include "shell/command_core/menu_args.hpp"
#include "shell/command_core/opener_args.hpp"
#include "shell/command_core/path_args.hpp"
#include "shell/command_core/resource_args.hpp"
#include "shell/command_core/tray_args.hpp"
#include "shell/command_core/window_args.hpp"

namespace tidewell_desktop::shell::command_core {
namespace {

using Decoder = std::function<std::string(const json&)>;

// "" when the arguments decode, else the error text.
template <class T>
Decoder outcome_of(Result<T> (*decode)(const json&)) {
  // Drops the decoded value and keeps only the error text, which lets decoders with different
  // result types share one map. Since "" stands for success, a refusal has to carry a non-empty
  // message.
  return [decode](const json& args) {
    auto result = decode(args);
    return result ? std::string() : result.error().message;
  };
}

struct Case {
  // Must be a key of decoders(); the lookup throws for any other name.
  const char* decoder;
  json args;
  std::string error;  // "" = decodes
};

const std::map<std::string, Decoder>& decoders() {
  // Built on the first call and kept for the rest of the run, so references into it stay valid.
  // The keys are short labels for the rows below and for the failure trace, not text that the
  // decoders see.
  static const std::map<std::string, Decoder> all = {
      {"app_listen", outcome_of(decode_app_listen)},
      {"app_unlisten", outcome_of(decode_app_unlisten)},
      {"event_listen", outcome_of(decode_event_listen)},
      {"event_unlisten", outcome_of(decode_event_unlisten)},
      {"event_emit", outcome_of(decode_event_emit)},
      {"event_emit_to", outcome_of(decode_event_emit_to)},
      {"window_target", outcome_of(decode_window_target)},
      {"open_url", outcome_of(decode_opener_open_url)},
      {"reveal", outcome_of(decode_opener_reveal)},
      {"path_dir", outcome_of(decode_path_dir)},
      {"path_join", outcome_of(decode_path_join)},
      {"path_normalize", outcome_of(decode_path_normalize)},
      {"resources_close", outcome_of(decode_resources_close)},
      {"image_from_bytes", outcome_of(decode_image_from_bytes)},
      {"image_from_path", outcome_of(decode_image_from_path)},
      {"image_from_rgba", outcome_of(decode_image_from_rgba)},
      {"menu_new", outcome_of(decode_menu_new)},
      {"menu_insert", outcome_of(decode_menu_insert)},
      {"menu_append", outcome_of(decode_menu_append)},
      {"menu_remove", outcome_of(decode_menu_remove)},
      {"menu_remove_at", outcome_of(decode_menu_remove_at)},
      {"menu_set", outcome_of(decode_menu_set)},
      {"menu_popup", outcome_of(decode_menu_popup)},
      {"tray_new", outcome_of(decode_tray_new)},
      {"tray_get_by_id", outcome_of(decode_tray_get_by_id)},
      {"tray_set_icon", outcome_of(decode_tray_set_icon)},
      {"tray_set_title", outcome_of(decode_tray_set_title)},
      {"tray_set_temp_dir", outcome_of(decode_tray_set_temp_dir)},
      {"tray_set_visible", outcome_of(decode_tray_set_visible)},
  };
  return all;
}

// Holds just the eight signature bytes, with no header or pixels. The table expects it to decode,
// so decode_image_from_bytes goes by the leading bytes and leaves the picture's size to other
// functions.
const std::string kPng1x1 = base64_encode({0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a});

// Each row sends one request and expects one exact message, so where several things are wrong the
// row also fixes which check speaks first. For a 4096x4096 image with empty pixel data, both sides
// are within the limit, but 16777216 pixels exceed 4194304, and that is reported before the
// missing bytes. Null arguments count as an empty object: they pass where every field is optional
// and otherwise give "missing field".
std::vector<Case> cases() {
  // One byte over the limit. The expected message spells out 1024, so it has to change along with
  // kMaxTextLength; the same goes for the literal 129, 257, 300 and 9000 lengths below, which sit
  // just or well past limits named in their messages.
  const std::string long_text(kMaxTextLength + 1, 'x');
  // Some rows turn on a detail. The id 9007199254740992.0 is 2^53, where doubles stop telling
  // neighbouring integers apart, while 3.0 is accepted as a whole number. Three parts of 2000
  // bytes each pass alone but join to 6002 with two separators, over 4096. The path with a NUL
  // gives its length as 4, or the string would end at "/a". "http:foo" has an allowed scheme and
  // fails only at the next check, hence its different message.
  return {
      // Shapes shared by every decoder.
      {"event_listen", json::array({1}), "arguments must be an object"},
      {"event_listen", "ping", "arguments must be an object"},
      {"event_listen", json::object(), "missing field \"event\""},
      {"event_listen", {{"event", "a"}, {"evnt", "b"}}, "unknown field \"evnt\""},
      {"event_listen", {{"event", 5}}, "field \"event\" must be a string"},
      {"resources_close", {{"rid", "3"}}, "field \"rid\" must be a resource id"},
      {"resources_close", {{"rid", 0}}, "field \"rid\" must be a resource id"},
      {"resources_close", {{"rid", -2}}, "field \"rid\" must be a resource id"},
      {"resources_close", {{"rid", 1.5}}, "field \"rid\" must be a resource id"},
      {"resources_close", {{"rid", 9007199254740992.0}}, "field \"rid\" must be a resource id"},
      {"resources_close", {{"rid", 3.0}}, ""},
      {"resources_close", {{"rid", 7}}, ""},
      // Application.
      {"app_listen", {{"event", "reopen"}}, ""},
      {"app_listen", {{"event", "quit"}}, "unknown application event \"quit\""},
      {"app_unlisten", nullptr, "missing field \"rid\""},
      // Events.
      {"event_listen", {{"event", "file-saved:done/x_1"}}, ""},
      {"event_listen", {{"event", ""}}, "event name is empty"},
      {"event_listen",
       {{"event", "has space"}},
       "event name may only hold letters, digits, \"-\", \"/\", \":\" and \"_\""},
      {"event_listen", {{"event", std::string(129, 'e')}}, "event name is longer than 128 characters"},
      {"event_listen", {{"event", "tidewell://menu"}}, ""},
      {"event_emit",
       {{"event", "tidewell://menu"}, {"payload", 1}},
       "events named \"tidewell://...\" come from the shell only"},
      {"event_emit", {{"event", "ping"}}, ""},
      {"event_emit_to", {{"event", "ping"}}, "missing field \"target\""},
      {"event_emit_to", {{"event", "ping"}, {"target", ""}}, "field \"target\" is empty"},
      {"event_emit_to", {{"event", "ping"}, {"target", "main"}, {"payload", {{"a", 1}}}}, ""},
      {"event_unlisten", {{"rid", true}}, "field \"rid\" must be a resource id"},
      // Windows and webviews.
      {"window_target", nullptr, ""},
      {"window_target", {{"label", nullptr}}, ""},
      {"window_target", {{"label", "main"}}, ""},
      {"window_target", {{"label", 1}}, "field \"label\" must be a string"},
      {"window_target", {{"label", ""}}, "field \"label\" is empty"},
      {"window_target", {{"label", std::string(300, 'w')}}, "field \"label\" is longer than 256 bytes"},
      // Link opener.
      {"open_url", {{"url", "https://example.com/a?b=c"}}, ""},
      {"open_url", {{"url", "MAILTO:someone@example.com"}}, ""},
      {"open_url", {{"url", "tel:+4912345"}}, ""},
      {"open_url", {{"url", "file:///etc/passwd"}}, "only mailto:, tel:, http: and https: addresses can be opened"},
      {"open_url", {{"url", "javascript:alert(1)"}}, "only mailto:, tel:, http: and https: addresses can be opened"},
      {"open_url", {{"url", "/relative"}}, "only mailto:, tel:, http: and https: addresses can be opened"},
      {"open_url", {{"url", "http:foo"}}, "field \"url\" is not an absolute web address"},
      {"open_url", {{"url", "https://a\nb"}}, "field \"url\" contains control characters"},
      {"open_url",
       {{"url", std::string("https://x/") + std::string(9000, 'a')}},
       "field \"url\" is longer than 8192 bytes"},
      {"reveal", {{"path", "relative/file"}}, "field \"path\" must be an absolute path"},
      {"reveal", {{"path", std::string("/a\0b", 4)}}, "field \"path\" contains a NUL character"},
      {"reveal", {{"path", "/tmp/x"}}, ""},
      // Paths.
      {"path_dir", {{"name", "download"}}, ""},
      {"path_dir", {{"name", "root"}}, "unknown directory \"root\""},
      {"path_join", {{"parts", {"a", 1}}}, "field \"parts\" must be an array of strings"},
      {"path_join", {{"parts", "a/b"}}, "field \"parts\" must be an array of strings"},
      {"path_join", {{"parts", json::array()}}, ""},
      {"path_join", {{"parts", std::vector<std::string>(257, "a")}}, "field \"parts\" has more than 256 entries"},
      {"path_join",
       {{"parts", std::vector<std::string>(3, std::string(2000, 'p'))}},
       "the joined path is longer than 4096 bytes"},
      {"path_normalize", {{"path", nullptr}}, "field \"path\" must be a string"},
      // Images.
      {"image_from_bytes", {{"bytes", "not base64!"}}, "field \"bytes\" is not base64"},
      {"image_from_bytes",
       {{"bytes", base64_encode({'G', 'I', 'F', '8', '9', 'a'})}},
       "only PNG and JPEG images can be read"},
      {"image_from_bytes", {{"bytes", kPng1x1}}, ""},
      {"image_from_path", {{"path", "x.png"}}, "field \"path\" must be an absolute path"},
      {"image_from_rgba", {{"rgba", base64_encode({1, 2, 3, 4})}, {"width", 1}, {"height", 1}}, ""},
      {"image_from_rgba",
       {{"rgba", base64_encode({1, 2, 3})}, {"width", 1}, {"height", 1}},
       "field \"rgba\" holds 3 bytes; 1x1 pixels need 4"},
      {"image_from_rgba",
       {{"rgba", ""}, {"width", 0}, {"height", 1}},
       "field \"width\" must be an integer from 1 to 4096"},
      {"image_from_rgba",
       {{"rgba", ""}, {"width", 5000}, {"height", 1}},
       "field \"width\" must be an integer from 1 to 4096"},
      {"image_from_rgba",
       {{"rgba", ""}, {"width", 4096}, {"height", 4096}},
       "images are limited to 4096 pixels a side and 4194304 pixels in all"},
      {"image_from_rgba", {{"rgba", ""}, {"width", 1}}, "missing field \"height\""},
      // Menus.
      {"menu_new", {{"kind", "item"}, {"text", "Open"}, {"accelerator", "CmdOrCtrl+O"}}, ""},
      {"menu_new", {{"kind", "check"}, {"text", "Wrap"}, {"checked", true}}, ""},
      {"menu_new", {{"kind", "menu"}, {"items", {1, 2}}}, ""},
      {"menu_new", {{"text", "x"}}, "missing field \"kind\""},
      {"menu_new",
       {{"kind", "button"}},
       "field \"kind\" must be \"menu\", \"submenu\", \"item\", \"check\", \"icon\" or \"separator\""},
      {"menu_new", {{"kind", "item"}, {"checked", true}}, "field \"checked\" applies to check items only"},
      {"menu_new", {{"kind", "item"}, {"items", {1}}}, "field \"items\" applies to menus and submenus only"},
      {"menu_new", {{"kind", "menu"}, {"text", "x"}}, "field \"text\" does not apply to a menu"},
      {"menu_new", {{"kind", "item"}, {"icon", 3}}, "field \"icon\" applies to icon items only"},
      {"menu_new",
       {{"kind", "separator"}, {"accelerator", "Ctrl+S"}},
       "field \"accelerator\" does not apply to a separator"},
      {"menu_new", {{"kind", "item"}, {"accelerator", "Hyper+S"}}, "unknown modifier \"Hyper\""},
      {"menu_new", {{"kind", "item"}, {"accelerator", "Ctrl+Shift"}}, "unknown key \"Shift\""},
      {"menu_new", {{"kind", "item"}, {"accelerator", "Ctrl++"}}, ""},
      {"menu_new", {{"kind", "item"}, {"text", long_text}}, "field \"text\" is longer than 1024 bytes"},
      {"menu_new",
       {{"kind", "menu"}, {"items", std::vector<int>(257, 1)}},
       "field \"items\" has more than 256 entries"},
      {"menu_insert", {{"rid", 1}, {"items", {2}}}, "missing field \"position\""},
      {"menu_insert",
       {{"rid", 1}, {"items", {2}}, {"position", -1}},
       "field \"position\" must be an integer from 0 to 256"},
      {"menu_append", {{"rid", 1}, {"items", {2}}, {"position", 0}}, "unknown field \"position\""},
      {"menu_append", {{"rid", 1}, {"items", {"2"}}}, "field \"items\" must be an array of resource ids"},
      {"menu_remove", {{"rid", 1}}, "missing field \"item\""},
      {"menu_remove_at", {{"rid", 1}, {"position", 300}}, "field \"position\" must be an integer from 0 to 256"},
      {"menu_set", {{"rid", 1}}, "nothing to change: give text, enabled, checked, accelerator or icon"},
      {"menu_set", {{"rid", 1}, {"enabled", "yes"}}, "field \"enabled\" must be true or false"},
      {"menu_set", {{"rid", 1}, {"accelerator", nullptr}}, ""},
      {"menu_set", {{"rid", 1}, {"icon", nullptr}}, ""},
      {"menu_popup", {{"rid", 1}, {"window", 2}}, "field \"window\" must be a string"},
      // Tray.
      {"tray_new", nullptr, ""},
      {"tray_new", {{"id", ""}}, "field \"id\" is empty"},
      {"tray_new", {{"menu", "m"}}, "field \"menu\" must be a resource id"},
      {"tray_new", {{"tempDir", "tmp"}}, "field \"tempDir\" must be an absolute path"},
      {"tray_new", {{"showMenuOnLeftClick", 1}}, "field \"showMenuOnLeftClick\" must be true or false"},
      {"tray_get_by_id", nullptr, "missing field \"id\""},
      {"tray_set_icon", {{"rid", 1}}, "missing field \"icon\""},
      {"tray_set_icon", {{"rid", 1}, {"icon", nullptr}}, ""},
      {"tray_set_title", {{"rid", 1}, {"title", nullptr}}, ""},
      {"tray_set_title", {{"rid", 1}, {"title", false}}, "field \"title\" must be a string"},
      {"tray_set_temp_dir", {{"rid", 1}, {"path", "rel"}}, "field \"path\" must be an absolute path"},
      {"tray_set_visible", {{"rid", 1}}, "missing field \"visible\""},
  };
}

TEST(CommandDecoders, RefuseMalformedRequestsWithExactMessages) {
  // The temporary vector lives until the loop ends. EXPECT rather than ASSERT in the body lets the
  // remaining rows run after a mismatch.
  for (const auto& c : cases()) {
    // Cut to 200 characters because some rows carry thousands. The whole value is dumped first,
    // and dump() throws by default on invalid UTF-8, so rows should hold valid text.
    SCOPED_TRACE(std::string(c.decoder) + " " + c.args.dump().substr(0, 200));
    // The map is const, so operator[] is not available; at() turns a mistyped decoder name into an
    // exception that fails the test.
    const auto& decode = decoders().at(c.decoder);
    EXPECT_EQ(decode(c.args), c.error);
  }
}

TEST(CommandDecoders, DecodeWhatWasSent) {
  // The table above only tells acceptance from refusal; from here on the decoded fields are
  // compared with the request.
  auto menu = decode_menu_new(
      {{"kind", "check"}, {"id", "wrap"}, {"text", "Wrap"}, {"checked", true}, {"accelerator", "Alt+W"}});
  // Has to be an ASSERT: the lines below call value(), which needs a successful result.
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu.value().kind, MenuKind::Check);
  EXPECT_EQ(menu.value().id, "wrap");
  EXPECT_EQ(menu.value().text, "Wrap");
  EXPECT_TRUE(menu.value().checked);
  EXPECT_EQ(menu.value().accelerator, "Alt+W");

  auto set = decode_menu_set({{"rid", 4}, {"accelerator", nullptr}, {"text", "New"}});
  ASSERT_TRUE(set);
  // The accelerator is an optional inside an optional, which keeps three requests apart: field
  // absent (outer empty), field null (outer set, inner empty) and field with a value (both set).
  ASSERT_TRUE(set.value().accelerator.has_value());
  EXPECT_FALSE(set.value().accelerator->has_value());  // present and null: remove it
  EXPECT_EQ(set.value().text, "New");
  // The icon was not sent, so even the outer optional is empty, unlike the null accelerator.
  EXPECT_FALSE(set.value().icon.has_value());

  // Two pixels of four bytes each make the 8 bytes that a 2x1 image needs; any other count would
  // be refused.
  auto rgba = decode_image_from_rgba({{"rgba", base64_encode({1, 2, 3, 4, 5, 6, 7, 8})}, {"width", 2}, {"height", 1}});
  ASSERT_TRUE(rgba);
  EXPECT_EQ(rgba.value().rgba, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(rgba.value().width, 2U);

  // The payload is free-form JSON, so a nested object with an array has to come through unchanged.
  auto emit = decode_event_emit_to({{"target", "main"}, {"event", "e"}, {"payload", {{"k", {1, 2}}}}});
  ASSERT_TRUE(emit);
  EXPECT_EQ(emit.value().target, "main");
  EXPECT_EQ(emit.value().payload, (json{{"k", {1, 2}}}));

  // The request uses camelCase names, which arrive in snake_case members.
  auto tray = decode_tray_new({{"id", "t"}, {"menu", 3}, {"showMenuOnLeftClick", false}, {"tempDir", "/tmp/t"}});
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray.value().id, "t");
  EXPECT_EQ(tray.value().menu, 3U);
  EXPECT_FALSE(tray.value().show_menu_on_left_click);
  EXPECT_EQ(tray.value().temp_dir, "/tmp/t");
}

TEST(Accelerators, ParseModifiersAndKeys) {
  struct Expected {
    const char* text;
    // Rows fill these by position. Four bools in a row would still compile if swapped, so the
    // order here and in the rows must agree.
    bool control, shift, alt, super;
    const char* key;
  };
  // The expected keys are X11 keysym names: letters become lower case, "Enter" becomes "Return"
  // and "," becomes "comma". CmdOrCtrl sets control and leaves super clear. In "Ctrl++" the first
  // plus separates and the second is the key, and "PageDown" shows that no modifier is required.
  const Expected good[] = {
      {"CmdOrCtrl+Shift+S", true, true, false, false, "s"}, {"Alt+F4", false, false, true, false, "F4"},
      {"Super+Enter", false, false, false, true, "Return"}, {"Ctrl+,", true, false, false, false, "comma"},
      {"Ctrl++", true, false, false, false, "plus"},        {"PageDown", false, false, false, false, "Page_Down"},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_accelerator(c.text);
    // Stops at a failed parse, printing its message, because the checks below read the value.
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed.value().control, c.control);
    EXPECT_EQ(parsed.value().shift, c.shift);
    EXPECT_EQ(parsed.value().alt, c.alt);
    EXPECT_EQ(parsed.value().super, c.super);
    EXPECT_EQ(parsed.value().key, c.key);
  }
  // In turn: nothing at all, a modifier with no key, an empty modifier, an empty piece between two
  // separators, a function key beyond the accepted range and an unknown name. "Ctrl++S" differs
  // from the valid "Ctrl++" in having something after the second plus.
  for (const char* bad : {"", "Ctrl+", "+S", "Ctrl++S", "F25", "Ctrl+Banana"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_accelerator(bad));
  }
}

TEST(Base64, RoundTripsAndRejectsMalformedText) {
  // Lengths 0, 1, 2, 3 and 5 cover each way the input can end: a remainder of one byte needs two
  // padding signs, two bytes need one, and full groups of three need none.
  for (const std::vector<std::uint8_t>& bytes :
       {std::vector<std::uint8_t>{}, {0}, {0xff, 0xfe}, {1, 2, 3}, {0, 0, 0, 0, 255}}) {
    // Decoding yields an optional, so the empty input must come back as a present, empty vector,
    // distinct from a failure.
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
  }
  // The 16 bits of "Ma" split into 19, 22 and, after two zero bits are added, 4, which are T, W
  // and E; one "=" fills the group of four.
  EXPECT_EQ(base64_encode({'M', 'a'}), "TWE=");
  // In turn: a length that is no multiple of four, data after padding, a single character that
  // carries only 6 bits, padding before the end, a line break and a character outside the
  // alphabet.
  for (const char* bad : {"TWE", "TW=E", "T===", "TWE=TWE=", "TW\nE", "TWE*"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(base64_decode(bad).has_value());
  }
}

TEST(ImageHeaders, ReadTheStatedSizeBeforeDecoding) {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13,
                                   'I',  'H', 'D', 'R', 0,    0,    0x12, 0x34, 0, 1, 0, 0};
  // PNG integers are big-endian. After the 8-byte signature come a 4-byte length and "IHDR", so
  // the width is at offset 16 and the height at 20; the array ends right after them.
  auto size = image_dimensions(png);
  ASSERT_TRUE(size);
  EXPECT_EQ(size.value().width, 0x1234U);
  EXPECT_EQ(size.value().height, 0x10000U);
  // The size, 4660x65536, is read without complaint, since the limit of 4096 a side is applied by
  // this separate call. Reading a size successfully therefore does not mean that it is acceptable.
  EXPECT_FALSE(check_image_size(size.value().width, size.value().height));

  // SOI, an APP0 segment, then a baseline frame header of 640x480.
  std::vector<std::uint8_t> jpeg = {0xff, 0xd8, 0xff, 0xe0, 0, 4, 0, 0, 0xff, 0xc0, 0, 11, 8, 0x01, 0xe0, 0x02, 0x80};
  // The APP0 length of 4 includes its own two bytes, so the next marker is at 2 + 2 + 4 = 8. In
  // that frame header the length and the precision byte come before the size.
  size = image_dimensions(jpeg);
  ASSERT_TRUE(size);
  // JPEG stores the height first: 0x01e0 is 480 and 0x0280 is 640. Distinct sides make a swap
  // visible.
  EXPECT_EQ(size.value().width, 640U);
  EXPECT_EQ(size.value().height, 480U);

  // Leaves the frame marker as the last two bytes, so the header is announced but its size is
  // gone.
  jpeg.resize(10);
  EXPECT_FALSE(image_dimensions(jpeg));
  // Cuts after the width at offsets 16 to 19; with no height left the header must be refused, not
  // read past its end.
  png.resize(20);
  EXPECT_FALSE(image_dimensions(png));
}

}  // namespace
}  // namespace tidewell_desktop::shell::command_core
