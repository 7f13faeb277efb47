// Owning handles for the GLib objects the tray keeps or passes around.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

namespace tidewell_desktop::shell::gtk {

// Building a handle takes over the caller's reference and adds none, so a borrowed pointer needs
// g_object_ref first.
struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* error) const {
    if (error != nullptr) g_error_free(error);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Does not sink a floating variant: if a callee consumes the reference, this handle must not hold
// it too, or it is dropped twice.
struct GVariantUnref {
  void operator()(GVariant* variant) const {
    if (variant != nullptr) g_variant_unref(variant);
  }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

// Collects a GError out-parameter into an owning handle: `call(..., ErrorOut(error))`.
class ErrorOut {
 public:
  explicit ErrorOut(GErrorPtr& target) : target_(target) {}
  // The target is filled only when the temporary dies at the end of the full expression, so read
  // the error in a later statement. A call that succeeds clears any earlier error.
  ~ErrorOut() { target_.reset(raw_); }
  ErrorOut(const ErrorOut&) = delete;
  ErrorOut& operator=(const ErrorOut&) = delete;
  ErrorOut(ErrorOut&&) = delete;
  ErrorOut& operator=(ErrorOut&&) = delete;
  operator GError**() { return &raw_; }  // NOLINT(google-explicit-constructor)

 private:
  GErrorPtr& target_;
  GError* raw_ = nullptr;
};

// An empty handle is allowed and gives a fixed text.
inline std::string error_text(const GErrorPtr& error) {
  return error ? std::string(error->message) : std::string("unknown error");
}

}  // namespace tidewell_desktop::shell::gtk
