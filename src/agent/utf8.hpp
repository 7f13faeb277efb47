// UTF-8 checks for values that come from outside: environment variables and paths.
#pragma once

#include <string>
#include <string_view>

namespace tidewell_desktop {

// Well-formed UTF-8 only: no overlong forms, no surrogates, nothing past U+10FFFF.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Each maximal ill-formed subsequence becomes one U+FFFD; valid text is returned unchanged.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

}  // namespace tidewell_desktop
