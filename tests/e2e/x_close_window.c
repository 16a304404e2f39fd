/* Closes the program's window the way a desktop does and answers the question
 * it may ask. WebDriver's own close goes around the window's close request,
 * and reaches only the web view, not GTK's dialogs.
 *
 *   x_close_window request TITLE     sends the close request (WM_DELETE_WINDOW)
 *                                    to the top-level window named TITLE
 *   x_close_window answer keep|close SHOT.ppm
 *                                    waits for the dialog, writes the screen
 *                                    to SHOT.ppm, then keeps the window
 *                                    (Escape) or presses the dialog's second
 *                                    button, the one that closes
 *
 * DISPLAY names the X server; exits 1 when there is no such window or no
 * dialog after 15 s.
 */
#include <stdio.h>
#include <string.h>

#include "x_dialogs.h"

static Window find_named(Display* d, Window parent, const char* title, int depth) {
  Window root_return, parent_return, *children = NULL;
  unsigned int count = 0;
  Window found = 0;
  if (!XQueryTree(d, parent, &root_return, &parent_return, &children, &count)) return 0;
  for (unsigned int i = 0; i < count && !found; i++) {
    char* name = NULL;
    if (is_viewable(d, children[i]) && XFetchName(d, children[i], &name) && name &&
        strcmp(name, title) == 0)
      found = children[i];
    if (name) XFree(name);
    if (!found && depth < 2) found = find_named(d, children[i], title, depth + 1);
  }
  if (children) XFree(children);
  return found;
}

static int request_close(Display* d, const char* title) {
  Window window = 0;
  for (int i = 0; i < 300 && !window; i++) {
    window = find_named(d, DefaultRootWindow(d), title, 0);
    if (!window) pause_ms(50);
  }
  if (!window) {
    fprintf(stderr, "x_close_window: no window named %s\n", title);
    return 1;
  }
  XEvent event;
  memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window, False, NoEventMask, &event);
  XFlush(d);
  return 0;
}

/* The whole screen as a binary PPM. */
static int write_screen(Display* d, const char* file) {
  Window root = DefaultRootWindow(d);
  XWindowAttributes a;
  XGetWindowAttributes(d, root, &a);
  XImage* image = XGetImage(d, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  FILE* out = fopen(file, "wb");
  if (!image || !out) return 1;
  fprintf(out, "P6\n%d %d\n255\n", a.width, a.height);
  for (int y = 0; y < a.height; y++) {
    for (int x = 0; x < a.width; x++) {
      unsigned long pixel = XGetPixel(image, x, y);
      unsigned char rgb[3] = {(pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff};
      fwrite(rgb, 1, 3, out);
    }
  }
  fclose(out);
  XDestroyImage(image);
  return 0;
}

static int answer(Display* d, int close, const char* shot) {
  Window dialog = wait_for_dialog(d);
  if (!dialog) {
    fprintf(stderr, "x_close_window: no dialog appeared\n");
    return 1;
  }
  pause_ms(600); /* the dialog draws itself */
  if (write_screen(d, shot)) fprintf(stderr, "x_close_window: could not write %s\n", shot);
  XRaiseWindow(d, dialog);
  XSetInputFocus(d, dialog, RevertToParent, CurrentTime);
  XFlush(d);
  pause_ms(200);
  if (close) {
    press(d, XK_Right, 0, 0);
    pause_ms(100);
    press(d, XK_Return, 0, 0);
  } else {
    press(d, XK_Escape, 0, 0);
  }
  for (int i = 0; i < 100; i++) {
    pause_ms(50);
    if (!is_viewable(d, dialog)) return 0;
  }
  fprintf(stderr, "x_close_window: the dialog stayed open\n");
  return 1;
}

int main(int argc, char** argv) {
  const int requesting = argc == 3 && strcmp(argv[1], "request") == 0;
  const int answering = argc == 4 && strcmp(argv[1], "answer") == 0 &&
                        (strcmp(argv[2], "keep") == 0 || strcmp(argv[2], "close") == 0);
  if (!requesting && !answering) {
    fprintf(stderr, "usage: x_close_window request TITLE | answer keep|close SHOT.ppm\n");
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "x_close_window: no display\n");
    return 1;
  }
  XSetErrorHandler(ignore_error);
  const int status = requesting ? request_close(d, argv[2])
                                : answer(d, strcmp(argv[2], "close") == 0, argv[3]);
  XCloseDisplay(d);
  return status;
}
