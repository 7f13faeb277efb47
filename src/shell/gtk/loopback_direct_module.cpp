// The GIO module of loopback_direct_resolver.hpp. It is loaded into every process the
// application starts that asks GIO for its proxy resolver (WebKit's network process), so it
// links nothing of the application but the loopback test, and cannot log: every function GIO
// calls is noexcept, so that an exception (out of memory) ends that process rather than unwind
// through GIO.
#include <gio/gio.h>

#include "shell/gtk/loopback_address.hpp"
#include "shell/gtk/loopback_direct_resolver.hpp"

namespace {

using tidewell_desktop::shell::gtk::is_loopback_host;
using tidewell_desktop::shell::gtk::kLoopbackDirectResolverName;
using tidewell_desktop::shell::gtk::kLoopbackDirectResolverType;
using tidewell_desktop::shell::gtk::kSystemProxyResolverVariable;
using tidewell_desktop::shell::gtk::kSystemResolverDataKey;

// Above every resolver GIO and glib-networking register (the portal's is 90).
constexpr gint kPriority = 1000;

GType g_resolver_type = 0;

struct Resolver {
  GObject parent;
  GProxyResolver* system;  // never null once initialised
};

Resolver* as_resolver(gpointer object) { return static_cast<Resolver*>(object); }

// What GIO would have chosen without this module: the resolver GIO_USE_PROXY_RESOLVER named, if
// it is supported, else the supported one of highest priority (GIO's dummy, always direct,
// comes last and is always supported).
GProxyResolver* make_system_resolver() {
  GIOExtensionPoint* point = g_io_extension_point_lookup(G_PROXY_RESOLVER_EXTENSION_POINT_NAME);
  const char* wanted = g_getenv(kSystemProxyResolverVariable);
  for (int pass = wanted != nullptr && *wanted != '\0' ? 0 : 1; pass < 2; ++pass) {
    for (GList* node = g_io_extension_point_get_extensions(point); node != nullptr; node = node->next) {
      auto* extension = static_cast<GIOExtension*>(node->data);
      const GType type = g_io_extension_get_type(extension);
      if (type == g_resolver_type) continue;
      if (pass == 0 && g_strcmp0(g_io_extension_get_name(extension), wanted) != 0) continue;
      GObject* made = g_type_is_a(type, G_TYPE_INITABLE)
                          ? static_cast<GObject*>(g_initable_new(type, nullptr, nullptr, nullptr))
                          : static_cast<GObject*>(g_object_new(type, nullptr));
      if (made == nullptr) continue;
      if (g_proxy_resolver_is_supported(G_PROXY_RESOLVER(made)) != FALSE) return G_PROXY_RESOLVER(made);
      g_object_unref(made);
    }
  }
  return nullptr;
}

bool goes_direct(Resolver* self, const gchar* uri) {
  if (self->system == nullptr) return true;
  gchar* host = nullptr;
  const bool loopback = g_uri_split_network(uri, G_URI_FLAGS_NONE, nullptr, &host, nullptr, nullptr) != FALSE &&
                        host != nullptr && is_loopback_host(host);
  g_free(host);
  return loopback;
}

gchar** direct() {
  auto** proxies = g_new0(gchar*, 2);
  proxies[0] = g_strdup("direct://");
  return proxies;
}

gboolean is_supported(GProxyResolver* /*resolver*/) noexcept { return TRUE; }

gchar** lookup(GProxyResolver* resolver, const gchar* uri, GCancellable* cancellable, GError** error) noexcept {
  auto* self = as_resolver(resolver);
  if (goes_direct(self, uri)) return direct();
  return g_proxy_resolver_lookup(self->system, uri, cancellable, error);
}

void on_system_answer(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  GTask* task = G_TASK(data);
  GError* error = nullptr;
  gchar** proxies = g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), result, &error);
  if (proxies == nullptr) {
    g_task_return_error(task, error);
  } else {
    g_task_return_pointer(task, proxies, reinterpret_cast<GDestroyNotify>(g_strfreev));
  }
  g_object_unref(task);
}

void lookup_async(GProxyResolver* resolver, const gchar* uri, GCancellable* cancellable, GAsyncReadyCallback callback,
                  gpointer data) noexcept {
  auto* self = as_resolver(resolver);
  GTask* task = g_task_new(resolver, cancellable, callback, data);
  if (goes_direct(self, uri)) {
    g_task_return_pointer(task, direct(), reinterpret_cast<GDestroyNotify>(g_strfreev));
    g_object_unref(task);
    return;
  }
  g_proxy_resolver_lookup_async(self->system, uri, cancellable, on_system_answer, task);
}

gchar** lookup_finish(GProxyResolver* /*resolver*/, GAsyncResult* result, GError** error) noexcept {
  return static_cast<gchar**>(g_task_propagate_pointer(G_TASK(result), error));
}

void interface_init(gpointer iface, gpointer /*data*/) noexcept {
  auto* resolver = static_cast<GProxyResolverInterface*>(iface);
  resolver->is_supported = is_supported;
  resolver->lookup = lookup;
  resolver->lookup_async = lookup_async;
  resolver->lookup_finish = lookup_finish;
}

void instance_init(GTypeInstance* instance, gpointer /*klass*/) noexcept {
  auto* self = as_resolver(instance);
  self->system = make_system_resolver();
  // Borrowed by whoever asks which resolver decides for the other addresses.
  g_object_set_data(G_OBJECT(self), kSystemResolverDataKey, self->system);
}

void finalize(GObject* object) noexcept {
  auto* self = as_resolver(object);
  g_clear_object(&self->system);
  G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

void class_init(gpointer klass, gpointer /*data*/) noexcept { G_OBJECT_CLASS(klass)->finalize = finalize; }

}  // namespace

extern "C" {

G_MODULE_EXPORT void g_io_module_load(GIOModule* module) {
  // Loaded by hand and then found again by GIO's own scan: the type is registered once.
  if (g_resolver_type != 0) return;
  const GTypeInfo info = {sizeof(GObjectClass), nullptr, nullptr,       class_init, nullptr, nullptr,
                          sizeof(Resolver),     0,       instance_init, nullptr};
  g_resolver_type = g_type_module_register_type(G_TYPE_MODULE(module), G_TYPE_OBJECT, kLoopbackDirectResolverType,
                                                &info, GTypeFlags{});
  const GInterfaceInfo resolver_info = {interface_init, nullptr, nullptr};
  g_type_module_add_interface(G_TYPE_MODULE(module), g_resolver_type, G_TYPE_PROXY_RESOLVER, &resolver_info);
  g_io_extension_point_implement(G_PROXY_RESOLVER_EXTENSION_POINT_NAME, g_resolver_type, kLoopbackDirectResolverName,
                                 kPriority);
  // Resident: GIO keeps the resolver it made for the rest of the process.
  g_type_module_use(G_TYPE_MODULE(module));
}

G_MODULE_EXPORT void g_io_module_unload(GIOModule* /*module*/) {}

G_MODULE_EXPORT char** g_io_module_query() {
  auto** points = g_new0(char*, 2);
  points[0] = g_strdup(G_PROXY_RESOLVER_EXTENSION_POINT_NAME);
  return points;
}

}  // extern "C"
