// The built-in web content, compiled into the program from ui/ at build time.
#pragma once

#include <string_view>

namespace tidewell_desktop::embedded {

[[nodiscard]] std::string_view index_html();
[[nodiscard]] std::string_view shell_js();

}  // namespace tidewell_desktop::embedded
