// Embedded scripts are function expressions that the shell runs by writing a call around them.
// Values reach a script only as arguments of that call, as JSON text or as another embedded
// function expression, never by editing the script's own text.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace tidewell_desktop::shell {

class ScriptArgument {
 public:
  // JSON is expression syntax in JavaScript; ASCII-only text leaves no line separators or
  // invalid bytes for a parser to trip over.
  [[nodiscard]] static ScriptArgument data(const nlohmann::json& value) {
    return ScriptArgument(value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
  }
  // Another script compiled into the program, itself a function expression.
  [[nodiscard]] static ScriptArgument function(std::string_view embedded) {
    return ScriptArgument(std::string(embedded));
  }

  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  explicit ScriptArgument(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// `(<function>)(<arguments>);` as one script. The closing parenthesis goes on a line of its own
// so a comment that ends the function's text cannot swallow it.
[[nodiscard]] inline std::string script_call(std::string_view function,
                                             std::initializer_list<ScriptArgument> arguments) {
  while (!function.empty() &&
         (function.back() == '\n' || function.back() == ' ' || function.back() == '\t' || function.back() == '\r')) {
    function.remove_suffix(1);
  }
  std::string out = "(";
  out += function;
  out += "\n)(";
  const char* separator = "";
  for (const auto& argument : arguments) {
    out += separator;
    out += argument.text();
    separator = ", ";
  }
  out += ");\n";
  return out;
}

}  // namespace tidewell_desktop::shell
