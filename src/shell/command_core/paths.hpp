// Lexical path operations on POSIX paths. Pure: the file system is never consulted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tidewell_desktop::shell::command_core {

// Removes empty and "." components and folds ".." into the component before it; ".." never
// climbs above the root, and leading ".." of a relative path stay. "" becomes ".".
[[nodiscard]] std::string normalize_path(std::string_view path);

// Joins the non-empty parts with "/" and normalises the result; an absolute part in the
// middle does not restart the path (as in Node's path.join).
[[nodiscard]] std::string join_paths(const std::vector<std::string>& parts);

struct PathParts {
  std::string root;  // "/" or ""
  std::string dir;   // everything before the last component ("" when there is none)
  std::string base;  // the last component
  std::string name;  // base without its extension
  std::string ext;   // ".txt"; "" for none and for dot files like ".profile"
  std::vector<std::string> components;
};

// Splits without normalising; repeated and trailing slashes are ignored.
[[nodiscard]] PathParts split_path(std::string_view path);

}  // namespace tidewell_desktop::shell::command_core
