// Owning handles for GLib values, so every early return releases what it was handed.
#pragma once

#include <glib-object.h>

#include <string>
#include <utility>

namespace tidewell_desktop::glib {

// Move-only owner of a value released by one free function.
template <class T, auto Free>
class Handle {
 public:
  Handle() = default;
  // Takes over a value the caller owns (transfer full).
  explicit Handle(T* owned) noexcept : ptr_(owned) {}
  Handle(Handle&& other) noexcept : ptr_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    reset(other.release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  [[nodiscard]] T* get() const noexcept { return ptr_; }
  T* operator->() const noexcept { return ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }

  // Hands ownership back to the caller.
  [[nodiscard]] T* release() noexcept { return std::exchange(ptr_, nullptr); }
  void reset(T* owned = nullptr) noexcept {
    if (T* old = std::exchange(ptr_, owned); old != nullptr) Free(old);
  }
  // For C out-parameters: frees what is held, then lets the call store a new value.
  [[nodiscard]] T** out() noexcept {
    reset();
    return &ptr_;
  }

 private:
  T* ptr_ = nullptr;
};

using String = Handle<gchar, g_free>;
using Variant = Handle<GVariant, g_variant_unref>;
using Bytes = Handle<GBytes, g_bytes_unref>;
using Uri = Handle<GUri, g_uri_unref>;
using Source = Handle<GSource, g_source_unref>;
// Pass `error.out()` as the GError** of a call.
using Error = Handle<GError, g_error_free>;

inline std::string error_text(const Error& error) {
  return error ? std::string(error->message) : std::string("unknown error");
}

// A GObject reference; copies add a reference, moves leave the source empty.
template <class T>
class Object {
 public:
  Object() = default;

  // Takes over a reference the caller owns. A floating reference (a fresh GInitiallyUnowned) is
  // sunk, so it becomes ours rather than the next container's.
  [[nodiscard]] static Object adopt(T* owned) noexcept {
    if (owned != nullptr && g_object_is_floating(owned)) g_object_ref_sink(owned);
    return Object(owned);
  }
  // Adds a reference of its own to an object someone else keeps.
  [[nodiscard]] static Object retain(T* borrowed) noexcept {
    if (borrowed != nullptr) g_object_ref(borrowed);
    return Object(borrowed);
  }

  Object(const Object& other) noexcept : ptr_(other.ptr_) {
    if (ptr_ != nullptr) g_object_ref(ptr_);
  }
  Object(Object&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  Object& operator=(const Object& other) noexcept {
    if (this != &other) {
      Object copy(other);
      std::swap(ptr_, copy.ptr_);
    }
    return *this;
  }
  Object& operator=(Object&& other) noexcept {
    Object taken(std::move(other));
    std::swap(ptr_, taken.ptr_);
    return *this;
  }
  ~Object() { reset(); }

  [[nodiscard]] T* get() const noexcept { return ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }

  // Hands the reference back to the caller.
  [[nodiscard]] T* release() noexcept { return std::exchange(ptr_, nullptr); }
  void reset() noexcept {
    if (T* old = std::exchange(ptr_, nullptr); old != nullptr) g_object_unref(old);
  }

 private:
  explicit Object(T* owned) noexcept : ptr_(owned) {}

  T* ptr_ = nullptr;
};

}  // namespace tidewell_desktop::glib
