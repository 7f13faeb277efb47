// Paths: the standard directories from GLib; join, normalise and split are lexical.
#include <glib.h>

#include "shell/command_core/path_args.hpp"
#include "shell/command_core/paths.hpp"
#include "shell/gtk/command_groups/command_context.hpp"

namespace tidewell_desktop::shell::gtk::command_groups {
namespace {

namespace sc = shell::command_core;

// Answers path questions: standard_dir maps a fixed set of names to GLib's user directories, while
// join, normalize and split pass their decoded arguments to the shared path helpers. The names
// fall into three groups: base directories, user folders that may not be configured, and
// per-application folders built from a base directory. The handlers keep no state between calls,
// and only path.dir reads the manifest.
Result<std::string> standard_dir(const Manifest& manifest, const std::string& name) {
  // The folder name for the four app directories: with identifier "org.example.notes" that is
  // used, and with an empty identifier the package name stands in.
  const std::string app = manifest.identifier.empty() ? manifest.package_name : manifest.identifier;
  const auto special = [&](GUserDirectory which) -> Result<std::string> {
    // GLib owns the returned string and gives null for a folder the user has not configured, so
    // null is tested before the copy into std::string.
    const char* dir = g_get_user_special_dir(which);
    if (dir == nullptr) return make_error("the " + name + " directory is not set up for this user");
    return std::string(dir);
  };
  if (name == "home") return std::string(g_get_home_dir());
  if (name == "config") return std::string(g_get_user_config_dir());
  // The two names are synonyms here: both give the user data directory.
  if (name == "data" || name == "localData") return std::string(g_get_user_data_dir());
  if (name == "cache") return std::string(g_get_user_cache_dir());
  if (name == "runtime") return std::string(g_get_user_runtime_dir());
  if (name == "temp") return std::string(g_get_tmp_dir());
  if (name == "desktop") return special(G_USER_DIRECTORY_DESKTOP);
  if (name == "document") return special(G_USER_DIRECTORY_DOCUMENTS);
  if (name == "download") return special(G_USER_DIRECTORY_DOWNLOAD);
  if (name == "music") return special(G_USER_DIRECTORY_MUSIC);
  if (name == "picture") return special(G_USER_DIRECTORY_PICTURES);
  if (name == "public") return special(G_USER_DIRECTORY_PUBLIC_SHARE);
  if (name == "template") return special(G_USER_DIRECTORY_TEMPLATES);
  if (name == "video") return special(G_USER_DIRECTORY_VIDEOS);
  // With a config directory of /home/user/.config and the identifier "org.example.notes", this
  // names /home/user/.config/org.example.notes. The path is only worked out; the folder is not
  // created here.
  if (name == "appConfig") return sc::join_paths({g_get_user_config_dir(), app});
  if (name == "appData") return sc::join_paths({g_get_user_data_dir(), app});
  if (name == "appCache") return sc::join_paths({g_get_user_cache_dir(), app});
  // Logs go in a folder below the application's data directory, so they sit inside what appData
  // names.
  if (name == "appLog") return sc::join_paths({g_get_user_data_dir(), app, "logs"});
  // Names are matched exactly, case included, so "Home" ends up here.
  return make_error("unknown directory \"" + name + "\"");
}

}  // namespace

void add_path_commands(CommandMap& map, const Context& ctx) {
  add_command<sc::PathDirArgs>(map, ctx, "path.dir", sc::decode_path_dir,
                               [](CommandContext& c, const CommandCaller&, sc::PathDirArgs& args) -> Result<json> {
                                 // The manifest pointer is dereferenced unchecked, so the context
                                 // must have one before this command runs.
                                 auto dir = standard_dir(*c.manifest, args.name);
                                 if (!dir) return dir.error();
                                 return json(dir.value());
                               });
  add_command<sc::PathJoinArgs>(map, ctx, "path.join", sc::decode_path_join,
                                [](CommandContext&, const CommandCaller&, sc::PathJoinArgs& args) -> Result<json> {
                                  return json(sc::join_paths(args.parts));
                                });
  add_command<sc::PathArgs>(map, ctx, "path.normalize", sc::decode_path_normalize,
                            [](CommandContext&, const CommandCaller&, sc::PathArgs& args) -> Result<json> {
                              return json(sc::normalize_path(args.path));
                            });
  add_command<sc::PathArgs>(map, ctx, "path.split", sc::decode_path_split,
                            [](CommandContext&, const CommandCaller&, sc::PathArgs& args) -> Result<json> {
                              const auto parts = sc::split_path(args.path);
                              return json{{"root", parts.root}, {"dir", parts.dir}, {"base", parts.base},
                                          {"name", parts.name}, {"ext", parts.ext}, {"components", parts.components}};
                            });
}

}  // namespace tidewell_desktop::shell::gtk::command_groups
