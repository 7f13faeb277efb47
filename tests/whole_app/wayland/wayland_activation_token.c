/* Asks the compositor for an xdg-activation token the way a launcher does before it starts a
 * program, and prints it: the program hands it to the compositor with its request to be
 * brought forward.
 *   wayland_activation_token [app id]     (WAYLAND_DISPLAY names the compositor) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wayland-client.h>

#include "xdg-activation-v1-client-protocol.h"

/* Connects to the compositor, binds the activation global during the first roundtrip, commits a
   token request and dispatches events until the token arrives. The token passes from on_done to
   main through the listener's data pointer. Exit status 2 means wrong arguments; 1 means no
   compositor, no xdg-activation or a lost connection. */
static struct xdg_activation_v1* activation;

static void on_global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                      uint32_t version) {
  (void)data, (void)version;
  if (strcmp(interface, xdg_activation_v1_interface.name) == 0) {
    activation = wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1);
  }
}

static void on_global_remove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data, (void)registry, (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

/* data is the address of main's text pointer. The event's string is valid only during the
   callback, so a copy is kept, and main frees it. */
static void on_done(void* data, struct xdg_activation_token_v1* token, const char* text) {
  (void)token;
  *(char**)data = strdup(text);
}

static const struct xdg_activation_token_v1_listener token_listener = {on_done};

int main(int argc, char** argv) {
  if (argc > 2) {
    fprintf(stderr, "usage: %s [app id]\n", argv[0]);
    return 2;
  }
  struct wl_display* display = wl_display_connect(NULL);
  if (display == NULL) {
    fprintf(stderr, "wayland_activation_token: no compositor\n");
    return 1;
  }
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, NULL);
  /* Once this returns, on_global has run for the globals on offer, so a null activation means
     there is no support. */
  wl_display_roundtrip(display);
  if (activation == NULL) {
    fprintf(stderr, "wayland_activation_token: the compositor has no xdg-activation\n");
    return 1;
  }
  char* text = NULL;
  struct xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(activation);
  xdg_activation_token_v1_add_listener(token, &token_listener, &text);
  /* The app id has to be set before the commit, which ends the setup of the token. */
  if (argc == 2) xdg_activation_token_v1_set_app_id(token, argv[1]);
  xdg_activation_token_v1_commit(token);
  /* Dispatching also flushes the queued requests, then blocks until events come. */
  while (text == NULL) {
    if (wl_display_dispatch(display) < 0) {
      fprintf(stderr, "wayland_activation_token: the compositor went away\n");
      return 1;
    }
  }
  printf("%s\n", text);
  free(text);
  xdg_activation_token_v1_destroy(token);
  xdg_activation_v1_destroy(activation);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return 0;
}
