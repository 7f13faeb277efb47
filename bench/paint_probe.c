/* Watches the X display for the first new top-level window that shows a page: both sample
 * points (left and right edge of the page, 60% down) carry the page background colour. The
 * program under test stays uninstrumented; only the pixels on the display count. The probe
 * first waits (up to 5 s) for windows of earlier programs to go; any still there are skipped.
 *
 *   tw-bench-paint-probe [--color RRGGBB] [--timeout-ms N] [--trace]
 *
 * Prints "ready" once connected, then "mapped UNIX_MS" for the first large viewable window and
 * "painted UNIX_MS" when the colour is there; exits 0, or 1 on time-out.
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { kMinSide = 200, kPollMicros = 5000, kTolerance = 3, kMaxOld = 256, kClearTimeoutMs = 5000 };

static Window old_windows[kMaxOld];
static unsigned int old_count = 0;

static int is_old(Window window) {
  for (unsigned int i = 0; i < old_count; ++i) {
    if (old_windows[i] == window) return 1;
  }
  return 0;
}

static double unix_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return (double)now.tv_sec * 1000.0 + (double)now.tv_nsec / 1e6;
}

/* A window can vanish between listing and reading it; that is not an error here. */
static int ignore_errors(Display* display, XErrorEvent* event) {
  (void)display;
  (void)event;
  return 0;
}

static int close_to(unsigned long pixel, unsigned long want) {
  for (int shift = 0; shift <= 16; shift += 8) {
    long a = (long)((pixel >> shift) & 0xff);
    long b = (long)((want >> shift) & 0xff);
    if (labs(a - b) > kTolerance) return 0;
  }
  return 1;
}

static int large_and_viewable(Display* display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable &&
         attributes.width >= kMinSide && attributes.height >= kMinSide;
}

/* The colour at (x, y), or -1 when it cannot be read. */
static long pixel_at(Display* display, Window window, int x, int y) {
  XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == NULL) return -1;
  const long pixel = (long)(XGetPixel(image, 0, 0) & 0xffffff);
  XDestroyImage(image);
  return pixel;
}

int main(int argc, char** argv) {
  unsigned long want = 0x0a0a12;
  long timeout_ms = 60000;
  int trace = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--color") == 0 && i + 1 < argc) {
      want = strtoul(argv[++i], NULL, 16);
    } else if (strcmp(argv[i], "--timeout-ms") == 0 && i + 1 < argc) {
      timeout_ms = strtol(argv[++i], NULL, 10);
    } else if (strcmp(argv[i], "--trace") == 0) {
      trace = 1;
    } else {
      fprintf(stderr, "usage: %s [--color RRGGBB] [--timeout-ms N] [--trace]\n", argv[0]);
      return 2;
    }
  }
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "tw-bench-paint-probe: cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);
  const Window root = DefaultRootWindow(display);
  const double clear_deadline = unix_ms() + kClearTimeoutMs;
  for (;;) {
    Window root_out, parent;
    Window* children = NULL;
    unsigned int count = 0;
    old_count = 0;
    if (XQueryTree(display, root, &root_out, &parent, &children, &count) != 0) {
      for (unsigned int i = 0; i < count && old_count < kMaxOld; ++i) {
        if (large_and_viewable(display, children[i])) old_windows[old_count++] = children[i];
      }
      if (children != NULL) XFree(children);
    }
    if (old_count == 0) break;
    if (unix_ms() > clear_deadline) {
      fprintf(stderr, "tw-bench-paint-probe: %u earlier windows still shown; skipping them\n", old_count);
      break;
    }
    struct timespec pause = {0, kPollMicros * 1000L};
    nanosleep(&pause, NULL);
  }
  printf("ready\n");
  fflush(stdout);

  const double deadline = unix_ms() + (double)timeout_ms;
  int mapped_seen = 0;
  long last_left = -2, last_right = -2;
  while (unix_ms() < deadline) {
    Window root_out, parent;
    Window* children = NULL;
    unsigned int count = 0;
    if (XQueryTree(display, root, &root_out, &parent, &children, &count) != 0) {
      for (unsigned int i = 0; i < count; ++i) {
        if (is_old(children[i])) continue;
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) == 0) continue;
        if (attributes.map_state != IsViewable || attributes.width < kMinSide || attributes.height < kMinSide) {
          continue;
        }
        if (!mapped_seen) {
          mapped_seen = 1;
          printf("mapped %.3f\n", unix_ms());
          fflush(stdout);
        }
        const int y = attributes.height * 6 / 10;
        const int left = attributes.width * 3 / 100;
        const int right = attributes.width - 1 - left;
        const long left_pixel = pixel_at(display, children[i], left, y);
        const long right_pixel = pixel_at(display, children[i], right, y);
        if (trace && (left_pixel != last_left || right_pixel != last_right)) {
          printf("colour %.3f %06lx %06lx\n", unix_ms(), (unsigned long)left_pixel, (unsigned long)right_pixel);
          fflush(stdout);
          last_left = left_pixel;
          last_right = right_pixel;
        }
        if (left_pixel >= 0 && right_pixel >= 0 && close_to((unsigned long)left_pixel, want) &&
            close_to((unsigned long)right_pixel, want)) {
          printf("painted %.3f\n", unix_ms());
          fflush(stdout);
          XFree(children);
          XCloseDisplay(display);
          return 0;
        }
      }
      if (children != NULL) XFree(children);
    }
    struct timespec pause = {0, kPollMicros * 1000L};
    nanosleep(&pause, NULL);
  }
  XCloseDisplay(display);
  return 1;
}
