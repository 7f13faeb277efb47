/*
 * Works on paths as plain text in two steps: cut into components at the slashes, then rebuild from
 * them. Joining goes through normalising, while splitting keeps "." and ".." as they stand.
 */
#include "shell/command_core/paths.hpp"

namespace tidewell_desktop::shell::command_core {
namespace {

// Empty pieces are dropped, so "/a//b/" gives "a" and "b". The leading slash is lost here, and
// callers must test for it themselves.
std::vector<std::string> components_of(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) out.emplace_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

}  // namespace

std::string normalize_path(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string> kept;
  for (auto& part : components_of(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // A ".." cancels a real component but not another "..": "a/../../b" becomes "../b", while
      // "/../b" becomes "/b".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(part);
      }
      continue;
    }
    kept.push_back(std::move(part));
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

// Doubled slashes from the plain join vanish in normalising: "/a" and "/b" give "/a/b". No parts,
// or only empty ones, give ".".
std::string join_paths(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return normalize_path(joined);
}

PathParts split_path(std::string_view path) {
  PathParts parts;
  // Appending a char, not assigning a literal: GCC 12 at -O2 misreads the literal assignment
  // as an overlapping copy (-Wrestrict).
  if (!path.empty() && path.front() == '/') parts.root.push_back('/');
  parts.components = components_of(path);
  if (parts.components.empty()) return parts;
  parts.base = parts.components.back();
  for (std::size_t i = 0; i + 1 < parts.components.size(); ++i) {
    if (i > 0) parts.dir += '/';
    parts.dir += parts.components[i];
  }
  // The root goes in front last, so "/a" has dir "/" and "/a/b" has "/a".
  parts.dir = parts.root + parts.dir;
  const std::size_t dot = parts.base.rfind('.');
  // The last dot decides: "b.tar.gz" splits into "b.tar" and ".gz". The name ".." needs its own
  // test because its last dot is at index 1.
  if (dot != std::string::npos && dot > 0 && parts.base != "..") {
    parts.name = parts.base.substr(0, dot);
    parts.ext = parts.base.substr(dot);
  } else {
    parts.name = parts.base;
  }
  return parts;
}

}  // namespace tidewell_desktop::shell::command_core
