// File names for downloads: what a page suggests becomes one plain name in the download
// folder, never a path, a hidden file or an existing file's name. Pure; any backend uses it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tidewell_desktop::shell {

inline constexpr std::size_t kMaxDownloadNameBytes = 200;
inline constexpr const char* kFallbackDownloadName = "download";
// What stands in a name for a character that looks like a slash or breaks a line.
inline constexpr char kLookAlikeReplacement = '_';
// The suffix of a download still being written.
inline constexpr std::string_view kPartialSuffix = ".part";

// A cut name keeps an extension shorter than this; a longer "extension" is most likely part of
// the name (a sentence with a full stop) and the name's beginning matters more.
inline constexpr std::size_t kMaxKeptExtensionBytes = kMaxDownloadNameBytes / 4;

// The last path part of `suggested` (either slash), without control characters, with each
// look-alike slash (U+2215, U+2044, U+29F8, U+FF0F) and line or paragraph separator (U+2028,
// U+2029) replaced by kLookAlikeReplacement, without leading dots and white space, without
// trailing dots and white space, at most kMaxDownloadNameBytes bytes of whole UTF-8
// characters (an extension shorter than kMaxKeptExtensionBytes kept, and trimmed again after
// the cut); kFallbackDownloadName when nothing is left or the input is not UTF-8.
[[nodiscard]] std::string clean_download_name(std::string_view suggested);

// "name (n).ext" for n > 0 (the extension is the part from the last dot on, when the name has
// one after its first character); `name` itself for n == 0.
[[nodiscard]] std::string numbered_download_name(std::string_view name, unsigned n);

// The first numbered name for which neither the name nor its partial file is taken.
[[nodiscard]] std::string unique_download_name(std::string_view name,
                                               const std::function<bool(const std::string&)>& taken);

}  // namespace tidewell_desktop::shell
