// Pages learn the person's language (navigator.language, Accept-Language) from the locale
// environment: LANGUAGE, then LC_ALL, LC_MESSAGES, LANG, as GLib reads them. UI thread.
#pragma once

#include <webkit2/webkit2.h>

#include <span>
#include <string>
#include <vector>

namespace tidewell_desktop::shell::gtk {

// POSIX locale names ("ja_JP.UTF-8", "sr_RS@latin", "C") as language tags ("ja-JP", "sr-RS"),
// in order, without duplicates; names that carry no language ("C", "POSIX") are left out.
[[nodiscard]] std::vector<std::string> language_tags(std::span<const std::string> locale_names);

// Before the context's first page loads. In the C locale WebKit keeps its own default.
void use_locale_languages(WebKitWebContext* context);

}  // namespace tidewell_desktop::shell::gtk
