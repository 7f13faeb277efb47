/*
 * Checks the arguments of the path calls before any path work is done. The decoders differ in
 * their field: a directory name must be in the standard list, join parts must fit the length limit
 * together, and normalize and split share one reader for a single path.
 */
#include "shell/command_core/path_args.hpp"

#include <algorithm>

#include "shell/command_core/limits.hpp"

namespace tidewell_desktop::shell::command_core {
namespace {

Result<PathArgs> one_path(const json& args) {
  auto reader = ArgReader::open(args, {"path"});
  if (!reader) return reader.error();
  auto path = reader.value().string("path", kMaxPathLength);
  if (!path) return path.error();
  return PathArgs{std::move(path).value()};
}

}  // namespace

Result<PathDirArgs> decode_path_dir(const json& args) {
  auto reader = ArgReader::open(args, {"name"});
  if (!reader) return reader.error();
  auto name = reader.value().string("name", kMaxLabelLength);
  if (!name) return name.error();
  // The comparison is exact, so "Home" is refused while "home" passes.
  if (std::find(kStandardDirectories.begin(), kStandardDirectories.end(), name.value()) == kStandardDirectories.end()) {
    return make_error("unknown directory \"" + name.value() + "\"");
  }
  return PathDirArgs{std::move(name).value()};
}

Result<PathJoinArgs> decode_path_join(const json& args) {
  auto reader = ArgReader::open(args, {"parts"});
  if (!reader) return reader.error();
  auto parts = reader.value().strings("parts", kMaxPathParts, kMaxPathLength);
  if (!parts) return parts.error();
  std::size_t total = 0;
  // Counting one slash for each part gives an upper bound: "a" and "b" count as 4 bytes, though
  // "a/b" has 3. A join that would just fit can therefore be refused.
  for (const auto& part : parts.value()) total += part.size() + 1;
  if (total > kMaxPathLength)
    return make_error("the joined path is longer than " + std::to_string(kMaxPathLength) + " bytes");
  return PathJoinArgs{std::move(parts).value()};
}

Result<PathArgs> decode_path_normalize(const json& args) { return one_path(args); }
Result<PathArgs> decode_path_split(const json& args) { return one_path(args); }

}  // namespace tidewell_desktop::shell::command_core
