// Owning handles for GLib's reference-counted and allocated things, so that no file keeps
// its own deleters or pairs a ref with a manual unref. Each releases on destruction; move
// only. Release happens on the thread that drops the handle: GTK and WebKit objects are
// held only on the main thread.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

#if __has_include(<gdk/gdk.h>)
#include <gdk/gdk.h>
#define GLIMMERTON_HAS_GDK 1
#endif

namespace glimmerton {

// A deleter calling Free: Handle<SecretValue, secret_value_unref> and the like.
template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* p) const {
    if (p) Free(p);
  }
};
template <class T, auto Free>
using Handle = std::unique_ptr<T, FreeWith<Free>>;

// A GObject held by one reference (from a constructor, or taken with retain()).
template <class T>
using GObjectPtr = Handle<T, g_object_unref>;
// Takes a new reference to an object someone else owns.
template <class T>
GObjectPtr<T> retain(T* object) {
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// A string GLib allocated for the caller.
using GCharPtr = Handle<char, g_free>;
using GHashTablePtr = Handle<GHashTable, g_hash_table_unref>;
using GErrorPtr = Handle<GError, g_error_free>;
// A GVariant held by one full reference (sink a floating one before handing it over).
using VariantPtr = Handle<GVariant, g_variant_unref>;

// The out-parameter of a call that may fail: owns the GError it leaves behind.
class GErrorSlot {
 public:
  GErrorSlot() = default;
  GErrorSlot(const GErrorSlot&) = delete;
  GErrorSlot& operator=(const GErrorSlot&) = delete;
  ~GErrorSlot() { GErrorPtr owned(error_); }

  GError** out() { return &error_; }
  bool failed() const { return error_ != nullptr; }
  const char* message() const { return error_ ? error_->message : ""; }
  const GError* get() const { return error_; }

 private:
  GError* error_ = nullptr;
};

#ifdef GLIMMERTON_HAS_GDK
// A copy of an event (gdk_event_copy), as GDK allocates them.
using GdkEventPtr = Handle<GdkEvent, gdk_event_free>;
inline GdkEventPtr copy_event(const GdkEvent* event) {
  return GdkEventPtr(event ? gdk_event_copy(event) : nullptr);
}
#endif

}  // namespace glimmerton
