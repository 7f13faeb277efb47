/* A plain window of another application for tests that cover the program's window with one:
 * it is mapped where it is told, and like a toolkit's window it reports the time of each click
 * and key press to the window manager (_NET_WM_USER_TIME), which is how a window manager that
 * prevents focus stealing knows the person is working in it. Prints "window <id>" once mapped
 * and "input <time>" for each click or key press, one line each.
 *   x11_cover_window <width>x<height>+<x>+<y> */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  unsigned width = 0, height = 0;
  int x = 0, y = 0;
  if (argc != 2 || sscanf(argv[1], "%ux%u+%d+%d", &width, &height, &x, &y) != 4) {
    fprintf(stderr, "usage: %s <width>x<height>+<x>+<y>\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "cannot open display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), x, y, width, height, 0,
                                            BlackPixel(display, screen), WhitePixel(display, screen));
  XStoreName(display, window, "cover");
  /* Where it is told, not where the window manager would place it. */
  XSizeHints* hints = XAllocSizeHints();
  hints->flags = USPosition | USSize;
  hints->x = x, hints->y = y, hints->width = (int)width, hints->height = (int)height;
  XSetWMNormalHints(display, window, hints);
  XFree(hints);
  XSelectInput(display, window, ButtonPressMask | KeyPressMask | StructureNotifyMask);
  const Atom user_time = XInternAtom(display, "_NET_WM_USER_TIME", False);
  XMapWindow(display, window);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    Time time = CurrentTime;
    if (event.type == MapNotify) {
      printf("window %lu\n", (unsigned long)window);
    } else if (event.type == ButtonPress) {
      time = event.xbutton.time;
    } else if (event.type == KeyPress) {
      time = event.xkey.time;
    }
    if (time != CurrentTime) {
      const unsigned long value = time;
      XChangeProperty(display, window, user_time, XA_CARDINAL, 32, PropModeReplace, (const unsigned char*)&value, 1);
      XFlush(display);
      printf("input %lu\n", value);
    }
    fflush(stdout);
  }
}
