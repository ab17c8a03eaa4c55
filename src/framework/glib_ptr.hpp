// Owning holders for GLib, GObject and json-glib allocations: each one is released in exactly one
// place, its holder's destructor.
#pragma once

#include <glib-object.h>

#include <memory>

namespace pelimo {

template <auto Release>
struct Releaser {
  template <typename T>
  void operator()(T* pointer) const {
    if (pointer) Release(pointer);
  }
};

template <typename T>
using GObjectPtr = std::unique_ptr<T, Releaser<g_object_unref>>;
using GCharPtr = std::unique_ptr<gchar, Releaser<g_free>>;
using GStrvPtr = std::unique_ptr<gchar*, Releaser<g_strfreev>>;
using GErrorPtr = std::unique_ptr<GError, Releaser<g_error_free>>;
using GBytesPtr = std::unique_ptr<GBytes, Releaser<g_bytes_unref>>;
using GVariantPtr = std::unique_ptr<GVariant, Releaser<g_variant_unref>>;
using GKeyFilePtr = std::unique_ptr<GKeyFile, Releaser<g_key_file_unref>>;

/** Takes a new reference to an object the caller does not own. */
template <typename T>
GObjectPtr<T> retain(T* object) {
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

/** Writes a GError into a holder: `GErrorPtr e; call(..., out(e))`. */
class GErrorOut {
 public:
  explicit GErrorOut(GErrorPtr& holder) : holder_(holder) {}
  ~GErrorOut() { holder_.reset(raw_); }
  GErrorOut(const GErrorOut&) = delete;
  GErrorOut& operator=(const GErrorOut&) = delete;
  operator GError**() { return &raw_; }  // NOLINT(google-explicit-constructor)

 private:
  GErrorPtr& holder_;
  GError* raw_ = nullptr;
};

inline GErrorOut out(GErrorPtr& holder) {
  return GErrorOut(holder);
}

}  // namespace pelimo
