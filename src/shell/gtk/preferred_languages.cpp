/*
 * Turns the locale names that GLib reports into language tags and hands them to WebKit in the same
 * order of preference. If no name yields a tag, WebKit's setting is left as it is.
 */
#include "shell/gtk/preferred_languages.hpp"

#include <algorithm>

namespace tidewell_desktop::shell::gtk {
namespace {

bool is_tag_character(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::vector<std::string> language_tags(std::span<const std::string> locale_names) {
  std::vector<std::string> tags;
  for (const auto& name : locale_names) {
    // language[_territory][.codeset][@modifier]: the codeset and modifier are no part of a tag.
    std::string tag = name.substr(0, name.find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX") continue;
    // "de_DE.UTF-8" has been cut to "de_DE" by now and becomes "de-DE".
    std::replace(tag.begin(), tag.end(), '_', '-');
    const bool well_formed = tag.front() != '-' && tag.back() != '-' && std::all_of(tag.begin(), tag.end(), [](char c) {
                               return c == '-' || is_tag_character(c);
                             });
    // GLib lists a locale with and without its codeset, and both give the same tag; the first
    // keeps its place in the order.
    if (!well_formed || std::find(tags.begin(), tags.end(), tag) != tags.end()) continue;
    tags.push_back(std::move(tag));
  }
  return tags;
}

void use_locale_languages(WebKitWebContext* context) {
  std::vector<std::string> names;
  for (const char* const* name = g_get_language_names(); *name != nullptr; ++name) names.emplace_back(*name);
  const auto tags = language_tags(names);
  if (tags.empty()) return;
  // Holds pointers into tags, which must not change before the call below.
  std::vector<const char*> list;
  list.reserve(tags.size() + 1);
  for (const auto& tag : tags) list.push_back(tag.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, list.data());
}

}  // namespace tidewell_desktop::shell::gtk
