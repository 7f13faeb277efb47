// Owning handles for GLib objects, so early returns never leak a reference.
#pragma once

#include <glib-object.h>

#include <string>
#include <utility>

namespace tidewell_desktop::shell::gtk {

template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference the caller already owns.
  explicit GObjectPtr(T* owned) : ptr_(owned) {}
  GObjectPtr(const GObjectPtr& other) : ptr_(other.ptr_) {
    if (ptr_ != nullptr) g_object_ref(ptr_);
  }
  GObjectPtr(GObjectPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~GObjectPtr() {
    if (ptr_ != nullptr) g_object_unref(ptr_);
  }

  // Adds a reference of its own.
  static GObjectPtr retain(T* borrowed) {
    if (borrowed != nullptr) g_object_ref(borrowed);
    return GObjectPtr(borrowed);
  }

  [[nodiscard]] T* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

// A GError slot that frees itself; pass `out()` to the C call.
class GErrorSlot {
 public:
  GErrorSlot() = default;
  GErrorSlot(const GErrorSlot&) = delete;
  GErrorSlot& operator=(const GErrorSlot&) = delete;
  ~GErrorSlot() {
    if (error_ != nullptr) g_error_free(error_);
  }
  GError** out() { return &error_; }
  explicit operator bool() const { return error_ != nullptr; }
  [[nodiscard]] std::string message() const { return error_ != nullptr ? error_->message : "unknown error"; }

 private:
  GError* error_ = nullptr;
};

// g_free on scope exit for strings GLib hands over.
class GCharPtr {
 public:
  explicit GCharPtr(gchar* owned) : ptr_(owned) {}
  GCharPtr(const GCharPtr&) = delete;
  GCharPtr& operator=(const GCharPtr&) = delete;
  ~GCharPtr() { g_free(ptr_); }
  [[nodiscard]] const gchar* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  gchar* ptr_;
};

}  // namespace tidewell_desktop::shell::gtk
