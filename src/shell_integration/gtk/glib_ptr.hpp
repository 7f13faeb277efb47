// Owning pointers for GLib memory, GObjects and GErrors.
#pragma once

#include <gio/gio.h>

#include <memory>

namespace tidewell_desktop::shell_integration::gtk {

// Stateless deleters that pair each kind of GLib memory with its release function; unique_ptr
// skips its deleter for null, so g_object_unref and g_error_free are not handed a null pointer.
struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
struct GObjectDeleter {
  void operator()(void* p) const { g_object_unref(p); }
};
struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};

using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

}  // namespace tidewell_desktop::shell_integration::gtk
