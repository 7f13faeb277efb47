// What the bridge accepts from a page: each kind decoded, everything else refused, and the
// size and depth bounds that keep page-chosen values from exhausting the UI process.
#include <gtest/gtest.h>

#include <string>

#include "shell/command_message.hpp"

using namespace tidewell_desktop::shell;

namespace {

// The envelope object is itself one nesting level, so the message is depth + 1 levels deep:
// nested_args(2) puts [[]] inside {} and reaches three.
std::string nested_args(int depth) {
  return R"({"kind":"invoke","command":"c","origin":"o","args":)" + std::string(depth, '[') + std::string(depth, ']') +
         "}";
}

}  // namespace

TEST(CommandMessage, DecodesACallWithItsArgumentsAndOrigin) {
  auto decoded = decode_command_message(
      R"({"kind":"invoke","command":"quit_app","args":{"a":[1,"x"]},"origin":"http://localhost:9090"})");
  // get_if gives a null pointer when the variant holds another alternative, so the assertion must
  // stop the test before the dereferences below.
  const auto* invoke = std::get_if<InvokeMessage>(&decoded);
  ASSERT_NE(invoke, nullptr);
  EXPECT_EQ(invoke->command, "quit_app");
  EXPECT_EQ(invoke->origin, "http://localhost:9090");
  EXPECT_EQ(invoke->args, nlohmann::json::parse(R"({"a":[1,"x"]})"));
}

TEST(CommandMessage, MissingArgumentsAreNull) {
  // The origin here is the four-letter string "null", which is accepted. A JSON null origin is
  // refused, as a case in the next test shows.
  auto decoded = decode_command_message(R"({"kind":"invoke","command":"c","origin":"null"})");
  ASSERT_TRUE(std::holds_alternative<InvokeMessage>(decoded));
  EXPECT_TRUE(std::get<InvokeMessage>(decoded).args.is_null());
}

TEST(CommandMessage, RefusesEverythingElse) {
  const char* const cases[] = {
      "",
      "not json",
      "[]",
      R"("invoke")",
      "{}",
      R"({"kind":1})",
      R"({"kind":"other","command":"c","origin":"o"})",
      R"({"kind":"invoke","origin":"o"})",
      R"({"kind":"invoke","command":"c"})",
      R"({"kind":"invoke","command":7,"origin":"o"})",
      R"({"kind":"invoke","command":"c","origin":null})",
      R"({"kind":"open-link"})",
      // Links reach the system only as new-window requests that WebKit vouches for.
      R"({"kind":"open-link","url":"https://example.invalid/"})",
      R"({"kind":"invoke","command":"c","origin":"o")",
      R"({"kind":"invoke","command":"c","origin":"o"} trailing)",
  };
  for (const char* text : cases) {
    // Refusal is a returned alternative, not an exception, so one bad case doesn't keep the later
    // ones from running.
    EXPECT_TRUE(std::holds_alternative<MalformedMessage>(decode_command_message(text))) << text;
  }
}

TEST(CommandMessage, BoundsNestingDepth) {
  // With the envelope's own level added, this message is exactly kMaxCommandMessageDepth deep, and
  // the next one is a single level deeper.
  EXPECT_TRUE(std::holds_alternative<InvokeMessage>(decode_command_message(nested_args(kMaxCommandMessageDepth - 1))));
  EXPECT_TRUE(std::holds_alternative<MalformedMessage>(decode_command_message(nested_args(kMaxCommandMessageDepth))));
  // Deep enough that copying or printing it recursively would overflow the stack.
  EXPECT_TRUE(std::holds_alternative<MalformedMessage>(decode_command_message(nested_args(1'000'000))));
}

TEST(CommandMessage, BoundsSize) {
  const std::string head = R"({"kind":"invoke","command":"c","origin":"o","args":")";
  const std::string tail = "\"}";
  // The filler makes up whatever head and tail leave, so the message is exactly
  // kMaxCommandMessageBytes long. Head is 52 bytes and tail 2, so the filler is the limit minus
  // 54.
  const std::string fits = head + std::string(kMaxCommandMessageBytes - head.size() - tail.size(), 'x') + tail;
  EXPECT_TRUE(std::holds_alternative<InvokeMessage>(decode_command_message(fits)));
  // Trailing whitespace is still valid JSON, so only the one extra byte can cause this refusal.
  EXPECT_TRUE(std::holds_alternative<MalformedMessage>(decode_command_message(fits + " ")));
}
