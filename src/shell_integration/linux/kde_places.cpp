#include "shell_integration/linux/kde_places.hpp"

#include <fcntl.h>
#include <glib.h>
#include <libxml/parser.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/system_paths.hpp"
#include "gtk_common/glib_handle.hpp"

namespace tidewell_desktop::shell_integration::linux_desktop {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFileName = "user-places.xbel";
constexpr std::string_view kBookmarkNamespace = "http://www.freedesktop.org/standards/desktop-bookmarks";
constexpr int kNewFileMode = 0666;    // narrowed by the umask, as KDE's own file is
constexpr int kNewFolderMode = 0700;  // what XDG asks for a data folder that has to be made

std::string system_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

Error left_alone(const fs::path& file, const std::string& why) {
  return make_error(file.native() + " " + why + "; it is left alone");
}

// --- reading -----------------------------------------------------------------------------------

struct PlacesText {
  std::string bytes;
  int mode = 0;
};

// Nothing when the file is absent. Links, FIFOs, devices and anything too large are refused
// before a byte is read, and the open itself neither follows a link nor waits on a FIFO.
Result<std::optional<PlacesText>> read_places(const fs::path& file) {
  struct stat seen {};
  if (::lstat(file.c_str(), &seen) != 0) {
    if (errno == ENOENT) return std::optional<PlacesText>{};
    return make_error("cannot read " + file.native() + ": " + system_error(errno));
  }
  if (S_ISLNK(seen.st_mode)) return left_alone(file, "is a symbolic link");
  if (!S_ISREG(seen.st_mode)) return left_alone(file, "is not a regular file");
  if (static_cast<std::uintmax_t>(seen.st_size) > kPlacesFileLimit) {
    return left_alone(file, "is larger than " + std::to_string(kPlacesFileLimit) + " bytes");
  }
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return make_error("cannot read " + file.native() + ": " + system_error(errno));
  struct stat opened {};
  PlacesText text;
  std::string failure;
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != seen.st_ino ||
      opened.st_dev != seen.st_dev) {
    failure = "was replaced while it was read";
  } else {
    text.mode = static_cast<int>(opened.st_mode & 07777);
    // One byte past the limit tells a file that grew since lstat.
    std::vector<char> buffer(kPlacesFileLimit + 1);
    std::size_t filled = 0;
    while (filled < buffer.size()) {
      const ssize_t got = ::read(fd, buffer.data() + filled, buffer.size() - filled);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        failure = "cannot be read: " + system_error(errno);
        break;
      }
      if (got == 0) break;
      filled += static_cast<std::size_t>(got);
    }
    if (failure.empty() && filled > kPlacesFileLimit)
      failure = "is larger than " + std::to_string(kPlacesFileLimit) + " bytes";
    text.bytes.assign(buffer.data(), filled);
  }
  ::close(fd);
  if (!failure.empty()) return left_alone(file, failure);
  return std::optional<PlacesText>(std::move(text));
}

// --- where things are ----------------------------------------------------------------------------

struct Range {
  std::size_t begin = 0;
  std::size_t end = 0;
};

struct PlacesBookmark {
  std::string href;
  Range range;
};

// What an edit needs to know of the document, with byte offsets into its text.
struct PlacesDocument {
  bool root_is_xbel = false;
  bool root_self_closing = false;
  std::size_t root_start_tag_begin = 0;
  std::size_t root_end_tag_begin = 0;          // where new entries go
  std::optional<std::string> bookmark_prefix;  // the root's prefix for the desktop-bookmarks namespace
  std::vector<PlacesBookmark> bookmarks;       // the root's <bookmark> children
};

struct ParseState {
  const std::string* text = nullptr;
  xmlParserCtxtPtr ctxt = nullptr;
  PlacesDocument document;
  int depth = 0;
  bool declares_entities = false;
  bool offsets_lost = false;
  std::optional<PlacesBookmark> open_bookmark;

  [[nodiscard]] std::size_t position() const {
    const long consumed = xmlByteConsumed(ctxt);
    return consumed < 0 ? 0 : std::min(static_cast<std::size_t>(consumed), text->size());
  }
  // The parser stands somewhere between a tag's last name or attribute and just past its '>';
  // '<' cannot occur inside a tag, so the last one before that point opens it.
  [[nodiscard]] std::optional<std::size_t> tag_begin() const {
    const std::size_t at = position();
    if (at == 0) return std::nullopt;
    const auto found = text->rfind('<', at - 1);
    return found == std::string::npos ? std::nullopt : std::optional<std::size_t>(found);
  }
  [[nodiscard]] std::optional<std::size_t> tag_end() const {
    const std::size_t at = position();
    if (at > 0 && (*text)[at - 1] == '>') return at;
    const auto found = text->find('>', at);
    return found == std::string::npos ? std::nullopt : std::optional<std::size_t>(found + 1);
  }
};

ParseState& state_of(void* data) { return *static_cast<ParseState*>(data); }

std::string_view view(const xmlChar* text) {
  return text == nullptr ? std::string_view{} : std::string_view(reinterpret_cast<const char*>(text));
}

void on_start_element(void* data, const xmlChar* localname, const xmlChar* /*prefix*/, const xmlChar* uri,
                      int nb_namespaces, const xmlChar** namespaces, int nb_attributes, int /*nb_defaulted*/,
                      const xmlChar** attributes) {
  auto& state = state_of(data);
  const int depth = state.depth++;
  if (depth == 0) {
    state.document.root_is_xbel = uri == nullptr && view(localname) == "xbel";
    const auto begin = state.tag_begin();
    if (!begin) state.offsets_lost = true;
    state.document.root_start_tag_begin = begin.value_or(0);
    // (prefix, URI) pairs.
    for (std::ptrdiff_t i = 0; i < nb_namespaces; ++i) {
      const xmlChar* prefix = namespaces[2 * i];
      if (prefix != nullptr && view(namespaces[2 * i + 1]) == kBookmarkNamespace) {
        state.document.bookmark_prefix = std::string(view(prefix));
      }
    }
    return;
  }
  if (depth != 1 || uri != nullptr || view(localname) != "bookmark") return;
  PlacesBookmark bookmark;
  // (local name, prefix, URI, value, value end) per attribute.
  for (std::ptrdiff_t i = 0; i < nb_attributes; ++i) {
    const xmlChar** attribute = attributes + 5 * i;
    if (attribute[2] == nullptr && view(attribute[0]) == "href") {
      bookmark.href.assign(reinterpret_cast<const char*>(attribute[3]),
                           static_cast<std::size_t>(attribute[4] - attribute[3]));
    }
  }
  const auto begin = state.tag_begin();
  if (!begin || state.text->compare(*begin, 9, "<bookmark") != 0) state.offsets_lost = true;
  bookmark.range.begin = begin.value_or(0);
  state.open_bookmark = std::move(bookmark);
}

void on_end_element(void* data, const xmlChar* /*localname*/, const xmlChar* /*prefix*/, const xmlChar* /*uri*/) {
  auto& state = state_of(data);
  const int depth = --state.depth;
  if (depth == 1 && state.open_bookmark) {
    const auto end = state.tag_end();
    if (!end) state.offsets_lost = true;
    state.open_bookmark->range.end = end.value_or(0);
    state.document.bookmarks.push_back(std::move(*state.open_bookmark));
    state.open_bookmark.reset();
  }
  if (depth != 0) return;
  const auto end = state.tag_end();
  if (!end) {
    state.offsets_lost = true;
    return;
  }
  const auto end_tag = state.text->rfind('<', *end - 1);
  if (end_tag == state.document.root_start_tag_begin) {
    state.document.root_self_closing = true;
    state.document.root_end_tag_begin = *end - 2;  // at "/>"
  } else if (end_tag == std::string::npos || state.text->compare(end_tag, 2, "</") != 0) {
    state.offsets_lost = true;
  } else {
    state.document.root_end_tag_begin = end_tag;
  }
}

void on_entity_declaration(void* data, const xmlChar* /*name*/, int /*type*/, const xmlChar* /*public_id*/,
                           const xmlChar* /*system_id*/, xmlChar* /*content*/) {
  state_of(data).declares_entities = true;
}

// libxml2 reports through this instead of printing; the context keeps the last error.
void on_error(void* /*data*/, xmlErrorPtr /*error*/) {}

bool declared_utf8(const xmlChar* encoding) {
  return encoding == nullptr || g_ascii_strcasecmp(reinterpret_cast<const char*>(encoding), "UTF-8") == 0;
}

Result<PlacesDocument> locate(const fs::path& file, const std::string& text) {
  // Only UTF-8 keeps parser offsets and bytes the same; KDE writes nothing else.
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) == FALSE) {
    return left_alone(file, "is not UTF-8 text");
  }
  // Entities could expand far beyond the file; KDE declares none.
  if (text.find("<!ENTITY") != std::string::npos) return left_alone(file, "declares XML entities");

  // libxml2's global set-up is not safe to race; the folder and uninstall threads may both come here.
  static std::once_flag initialised;
  std::call_once(initialised, [] { xmlInitParser(); });
  xmlSAXHandler sax{};
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = on_start_element;
  sax.endElementNs = on_end_element;
  sax.entityDecl = on_entity_declaration;
  sax.serror = on_error;
  ParseState state;
  state.text = &text;
  xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, &state, nullptr, 0, nullptr);
  if (ctxt == nullptr) return make_error("cannot start an XML parser");
  state.ctxt = ctxt;
  // Never the network, never a DTD; predefined entities and character references decoded.
  (void)xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  const int parsed = xmlParseChunk(ctxt, text.data(), static_cast<int>(text.size()), 1);
  std::optional<Error> refusal;
  if (parsed != 0 || ctxt->wellFormed == 0 || ctxt->nsWellFormed == 0) {
    const xmlError* error = xmlCtxtGetLastError(ctxt);
    std::string detail = error != nullptr && error->message != nullptr ? error->message : "parse error";
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
    const int line = error != nullptr ? error->line : 0;
    refusal = left_alone(file, "is not well-formed XML (line " + std::to_string(line) + ": " + detail + ")");
  } else if (!declared_utf8(ctxt->encoding)) {
    refusal = left_alone(file, "is not UTF-8 text");
  }
  xmlFreeParserCtxt(ctxt);
  if (refusal) return *refusal;
  if (state.declares_entities) return left_alone(file, "declares XML entities");
  if (!state.document.root_is_xbel) return left_alone(file, "is not an XBEL bookmarks file");
  if (state.offsets_lost) return left_alone(file, "could not be read in a way that allows editing it");
  return std::move(state.document);
}

// --- locations -----------------------------------------------------------------------------------

// The local folder a file: address names, or nothing for any other address.
std::optional<fs::path> local_folder(const std::string& href) {
  glib::String host;
  const glib::String path(g_filename_from_uri(href.c_str(), host.out(), nullptr));
  if (!path) return std::nullopt;
  if (host && std::string_view(host.get()) != "localhost") return std::nullopt;
  return fs::path(path.get());
}

// "/srv/tidewell/" and "/srv/./tidewell" are the folder "/srv/tidewell".
fs::path tidy(const fs::path& folder) {
  fs::path normal = folder.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

bool names_folder(const PlacesBookmark& bookmark, const fs::path& folder) {
  const auto location = local_folder(bookmark.href);
  return location && tidy(*location) == tidy(folder);
}

// --- writing -------------------------------------------------------------------------------------

std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Our entry, laid out as KDE lays out its own (one space per level).
Result<std::string> bookmark_entry(const KdePlace& place, const std::optional<std::string>& prefix) {
  const glib::String uri(g_filename_to_uri(place.folder.c_str(), nullptr, nullptr));
  if (!uri) return make_error("folder path " + place.folder.native() + " cannot be made a URI");
  const std::string icon = prefix ? "<" + *prefix + ":icon name=\"" + escaped(place.icon_name) + "\"/>"
                                  : "<bookmark:icon xmlns:bookmark=\"" + std::string(kBookmarkNamespace) +
                                        "\" name=\"" + escaped(place.icon_name) + "\"/>";
  return " <bookmark href=\"" + escaped(uri.get()) + "\">\n  <title>" + escaped(place.title) +
         "</title>\n  <info>\n   <metadata owner=\"http://freedesktop.org\">\n    " + icon +
         "\n   </metadata>\n  </info>\n </bookmark>\n";
}

Result<void> make_folder(const fs::path& folder) {
  fs::path made;
  for (const auto& part : folder) {
    made /= part;
    if (::mkdir(made.c_str(), kNewFolderMode) != 0 && errno != EEXIST) {
      return make_error("cannot create " + made.native() + ": " + system_error(errno));
    }
  }
  return {};
}

// A new file beside the old one, then a rename: KDE never reads half a file, and the old mode stays.
Result<void> replace_file(const fs::path& file, const std::string& text, int mode) {
  glib::Error error;
  if (g_file_set_contents_full(file.c_str(), text.data(), static_cast<gssize>(text.size()),
                               G_FILE_SET_CONTENTS_CONSISTENT, mode, error.out()) == FALSE) {
    return make_error("cannot write " + file.native() + ": " + glib::error_text(error));
  }
  return {};
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// An entry together with its line when it stands on lines of its own, so that taking away what
// an add put in gives back the file byte for byte.
Range whole_lines(const std::string& text, Range range) {
  std::size_t begin = range.begin;
  while (begin > 0 && is_blank(text[begin - 1])) --begin;
  if (begin != 0 && text[begin - 1] != '\n') return range;
  std::size_t end = range.end;
  while (end < text.size() && is_blank(text[end])) ++end;
  if (end < text.size() && text[end] == '\r') ++end;
  if (end < text.size() && text[end] == '\n') return Range{begin, end + 1};
  return range;
}

}  // namespace

std::optional<fs::path> kde_places_file_location() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') return fs::path(xdg) / kFileName;
  if (const auto home = home_dir()) return *home / ".local" / "share" / kFileName;
  return std::nullopt;
}

bool desktop_is_kde(std::string_view current_desktop) {
  while (!current_desktop.empty()) {
    const auto colon = current_desktop.find(':');
    const std::string_view name = current_desktop.substr(0, colon);
    if (name.size() == 3 && g_ascii_strncasecmp(name.data(), "KDE", 3) == 0) return true;
    current_desktop = colon == std::string_view::npos ? std::string_view{} : current_desktop.substr(colon + 1);
  }
  return false;
}

Result<void> add_kde_place(const fs::path& file, const KdePlace& place, WhenMissing missing) {
  auto read = read_places(file);
  if (!read) return read.error();
  if (!read.value()) {
    if (missing == WhenMissing::LeaveMissing) return {};
    auto entry = bookmark_entry(place, "bookmark");
    if (!entry) return entry.error();
    if (auto made = make_folder(file.parent_path()); !made) return made.error();
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xbel>\n<xbel xmlns:bookmark=\"" +
                             std::string(kBookmarkNamespace) + "\">\n" + entry.value() + "</xbel>\n";
    return replace_file(file, text, kNewFileMode);
  }
  PlacesText& existing = *read.value();
  auto document = locate(file, existing.bytes);
  if (!document) return document.error();
  for (const auto& bookmark : document.value().bookmarks) {
    if (names_folder(bookmark, place.folder)) return {};
  }
  auto entry = bookmark_entry(place, document.value().bookmark_prefix);
  if (!entry) return entry.error();
  std::string text = existing.bytes;
  const auto& doc = document.value();
  if (doc.root_self_closing) {
    // <xbel .../> gets a body and an end tag.
    text.replace(doc.root_end_tag_begin, 2, ">\n" + entry.value() + "</xbel>");
  } else {
    // At the start of the end tag's line when it has one to itself, so the entry is a line too.
    std::size_t at = doc.root_end_tag_begin;
    std::size_t line = at;
    while (line > 0 && is_blank(text[line - 1])) --line;
    if (line == 0 || text[line - 1] == '\n') {
      at = line;
    } else {
      entry.value().insert(0, "\n");
    }
    text.insert(at, entry.value());
  }
  return replace_file(file, text, existing.mode);
}

Result<void> remove_kde_places(const fs::path& file, const fs::path& folder) {
  auto read = read_places(file);
  if (!read) return read.error();
  if (!read.value()) return {};
  PlacesText& existing = *read.value();
  auto document = locate(file, existing.bytes);
  if (!document) return document.error();
  std::vector<Range> ours;
  for (const auto& bookmark : document.value().bookmarks) {
    if (names_folder(bookmark, folder)) ours.push_back(whole_lines(existing.bytes, bookmark.range));
  }
  if (ours.empty()) return {};
  std::string text = existing.bytes;
  // From the last to the first, so the earlier offsets still hold.
  for (std::size_t i = ours.size(); i-- > 0;) text.erase(ours[i].begin, ours[i].end - ours[i].begin);
  return replace_file(file, text, existing.mode);
}

}  // namespace tidewell_desktop::shell_integration::linux_desktop
