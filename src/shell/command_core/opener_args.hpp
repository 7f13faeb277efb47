// Arguments of the link-opener group (opener.*).
#pragma once

#include "shell/command_core/args.hpp"

namespace tidewell_desktop::shell::command_core {

struct OpenUrlArgs {
  std::string url;
};
// Only absolute mailto:, tel:, http: and https: addresses.
[[nodiscard]] Result<OpenUrlArgs> decode_opener_open_url(const json& args);

struct RevealArgs {
  std::string path;
};
// An absolute path; whether it exists is for the caller to find out.
[[nodiscard]] Result<RevealArgs> decode_opener_reveal(const json& args);

// An absolute, NUL-free path under the length limit; the field name is used in messages.
[[nodiscard]] Result<std::string> absolute_path(const ArgReader& reader, std::string_view key);

}  // namespace tidewell_desktop::shell::command_core
