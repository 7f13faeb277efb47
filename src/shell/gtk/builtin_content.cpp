#include "shell/gtk/builtin_content.hpp"

#include "core/callback_guard.hpp"
#include "gtk_common/glib_handle.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

struct ContentSource {
  std::shared_ptr<const Manifest> manifest;
};

void fail(WebKitURISchemeRequest* request, const char* message) {
  const glib::Error error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  return guarded_or(
      [&]() -> void { fail(request, "internal error"); }, "Serving built-in content",
      [&]() -> void {
        const auto* source = static_cast<const ContentSource*>(data);
        glib::Error error;
        const glib::Uri uri(g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, error.out()));
        if (!uri) {
          fail(request, "malformed address");
          return;
        }
        const char* host = g_uri_get_host(uri.get());
        std::string path = g_uri_get_path(uri.get());
        const bool local_host = host != nullptr && std::string_view(host) == "localhost";
        if (!local_host) {
          fail(request, "unknown host");
          return;
        }
        if (path.empty() || path == "/") path = "/index.html";
        const auto found = source->manifest->assets.find(path);
        if (found == source->manifest->assets.end()) {
          fail(request, "not found");
          return;
        }
        const Asset& asset = found->second;
        // The bytes are static program data, so the stream borrows them.
        const auto stream = glib::Object<GInputStream>::adopt(
            g_memory_input_stream_new_from_data(asset.bytes.data(), static_cast<gssize>(asset.bytes.size()), nullptr));
        const auto response = glib::Object<WebKitURISchemeResponse>::adopt(
            webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset.bytes.size())));
        const std::string mime(asset.mime_type);
        webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
        webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
        webkit_uri_scheme_request_finish_with_response(request, response.get());
      });
}

}  // namespace

std::string resolve_window_url(std::string_view url) {
  if (url.find("://") != std::string_view::npos) return std::string(url);
  std::string resolved = std::string(kBuiltinScheme) + "://localhost";
  if (!url.starts_with('/')) resolved += '/';
  resolved += url;
  return resolved;
}

void register_builtin_content(WebKitWebContext* context, std::shared_ptr<const Manifest> manifest) {
  // WebKit keeps this pointer until it runs the destroy callback below, which deletes it and drops
  // its share of the manifest.
  auto* source = new ContentSource{std::move(manifest)};
  webkit_web_context_register_uri_scheme(context, kBuiltinScheme, serve, source,
                                         [](gpointer data) { delete static_cast<ContentSource*>(data); });
}

}  // namespace tidewell_desktop::shell::gtk
