/* The floor for any WebKitGTK application: one GTK 3 window with one WebKitGTK 4.1 web view,
 * opened straight on a URL. Nothing else: no application object, no D-Bus, no tray.
 *
 *   tw-bench-window [--compositing=never] [--navigate-on-signal] URL
 *
 * --compositing=never    hardware acceleration policy NEVER (no compositing, no GL)
 * --navigate-on-signal   open on about:blank and load URL when SIGUSR1 arrives, to time a
 *                        navigation in a web view that is already up
 */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static gboolean on_usr1(gpointer data) {
  void** pair = data;
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(pair[0]), (const char*)pair[1]);
  return G_SOURCE_CONTINUE;
}

int main(int argc, char** argv) {
  gboolean no_compositing = FALSE;
  gboolean on_signal = FALSE;
  const char* url = NULL;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--compositing=never") == 0) {
      no_compositing = TRUE;
    } else if (strcmp(argv[i], "--navigate-on-signal") == 0) {
      on_signal = TRUE;
    } else if (url == NULL && argv[i][0] != '-') {
      url = argv[i];
    } else {
      fprintf(stderr, "usage: %s [--compositing=never] [--navigate-on-signal] URL\n", argv[0]);
      return 2;
    }
  }
  if (url == NULL) {
    fprintf(stderr, "usage: %s [--compositing=never] [--navigate-on-signal] URL\n", argv[0]);
    return 2;
  }

  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "tw-bench-window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1000, 700);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  if (no_compositing) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  void* pair[2] = {view, (void*)url};
  if (on_signal) {
    g_unix_signal_add(SIGUSR1, on_usr1, pair);
    webkit_web_view_load_uri(view, "about:blank");
  } else {
    webkit_web_view_load_uri(view, url);
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
