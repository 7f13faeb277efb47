/*
 * Tests that a path is a real directory, that its mode gives everyone full rights, and that its
 * default ACL does the same for others. The tests run in that order and stop at the first failure,
 * whose text becomes the error. The mode covers the folder itself and the default ACL what is
 * created inside it, so neither can stand in for the other.
 */
#include "shell_integration/linux/folder_check.hpp"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/process.hpp"

namespace tidewell_desktop::shell_integration::linux_desktop {
namespace {

constexpr mode_t kOpenMode = 0777;
constexpr const char* kDefaultAclAttribute = "system.posix_acl_default";

// The kernel's ACL attribute layout: a 4-byte version, then 8-byte entries of tag, permissions, id,
// all little-endian.
constexpr std::uint32_t kAclVersion = 2;
constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kEntrySize = 8;
constexpr std::uint16_t kTagOther = 0x20;
constexpr std::uint16_t kReadWriteSearch = 07;

// Built up byte by byte, so the host's byte order and alignment do not matter: 0x20 0x00 gives
// 0x20. The caller must keep at + width inside the view and width at 4 or less.
std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

std::string octal_mode(mode_t mode) {
  std::array<char, 8> text{};
  std::snprintf(text.data(), text.size(), "%04o", static_cast<unsigned>(mode & 07777));
  return text.data();
}

// The folder's default ACL into `value`, read without following a link; 0 or the errno.
int read_default_acl(const std::filesystem::path& folder, std::string& value) {
  // Size and value come from two calls, and the attribute can change in between. A shorter value
  // is cut to what was read; a longer one starts the round again, three rounds at most.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const ssize_t size = ::lgetxattr(folder.c_str(), kDefaultAclAttribute, nullptr, 0);
    if (size < 0) return errno;
    value.assign(static_cast<std::size_t>(size), '\0');
    const ssize_t read = ::lgetxattr(folder.c_str(), kDefaultAclAttribute, value.data(), value.size());
    if (read >= 0) {
      value.resize(static_cast<std::size_t>(read));
      return 0;
    }
    if (errno != ERANGE) return errno;  // ERANGE: it grew in the meantime
  }
  return ERANGE;
}

Result<void> check_default_acl(const std::filesystem::path& folder) {
  std::string acl;
  if (const int err = read_default_acl(folder, acl)) {
    if (err == ENODATA) {
      return make_error("has no default ACL, so what is made inside would not stay writable by every user");
    }
    return make_error("has no readable default ACL: " + process::os_error_text(err));
  }
  if (!default_acl_opens_to_everyone(acl)) {
    return make_error("has a default ACL that does not let every user read and write what is made inside");
  }
  return {};
}

}  // namespace

bool default_acl_opens_to_everyone(std::string_view xattr_value) {
  // One entry makes 12 bytes, 4 of header and 8 of entry. A header alone passes here, but the loop
  // then finds no entry for others and the answer is false.
  if (xattr_value.size() < kHeaderSize || (xattr_value.size() - kHeaderSize) % kEntrySize != 0) return false;
  if (little_endian(xattr_value, 0, 4) != kAclVersion) return false;
  for (std::size_t at = kHeaderSize; at < xattr_value.size(); at += kEntrySize) {
    const auto tag = static_cast<std::uint16_t>(little_endian(xattr_value, at, 2));
    const auto perm = static_cast<std::uint16_t>(little_endian(xattr_value, at + 2, 2));
    // The first entry for others decides: permissions 07 pass, while 06 lacks search and fails.
    if (tag == kTagOther) return (perm & kReadWriteSearch) == kReadWriteSearch;
  }
  return false;
}

FolderCheck check_shared_folder(const std::filesystem::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    const int err = errno;
    if (err == ENOENT) return {false, make_error("is missing (the tidewell-desktop package creates it)")};
    return {false, make_error("cannot be checked: " + process::os_error_text(err))};
  }
  if (S_ISLNK(info.st_mode)) return {false, make_error("is a symbolic link, not a folder; it is left alone")};
  if (!S_ISDIR(info.st_mode)) return {false, make_error("is not a folder")};
  // Every bit of the mask must be set: 0755 fails, while 1777 passes because the sticky bit lies
  // outside it. From here on is_folder is true even when the result is an error.
  if ((info.st_mode & kOpenMode) != kOpenMode) {
    return {true, make_error("is not open to every user (mode " + octal_mode(info.st_mode) + ", needs 0777)")};
  }
  return {true, check_default_acl(folder)};
}

}  // namespace tidewell_desktop::shell_integration::linux_desktop
