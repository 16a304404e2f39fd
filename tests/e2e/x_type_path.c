/* Answers the program's native file dialog the way a person does: waits for
 * a dialog window (a mapped top-level window that is transient for another),
 * gives it the keyboard, opens its location field with Ctrl+L, types the
 * path and presses Return, again while the dialog stays open. WebDriver reaches only the web view,
 * not GTK's own windows, so the end-to-end tests use this beside it.
 *
 *   x_type_path PATH        (DISPLAY names the X server; exits 1 after 15 s)
 */
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

static void pause_ms(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

static int is_viewable(Display* d, Window w) {
  XWindowAttributes a;
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

/* A viewable window below the root (at any depth of frame windows) that has
 * WM_TRANSIENT_FOR; GTK sets it on a dialog with a parent. */
static Window find_dialog(Display* d, Window parent, int depth) {
  Window root_return, parent_return, *children = NULL;
  unsigned int count = 0;
  Window found = 0;
  if (!XQueryTree(d, parent, &root_return, &parent_return, &children, &count)) return 0;
  for (unsigned int i = count; i-- > 0 && !found;) {
    Window transient_for = 0;
    if (is_viewable(d, children[i]) && XGetTransientForHint(d, children[i], &transient_for) &&
        transient_for)
      found = children[i];
    else if (depth < 2)
      found = find_dialog(d, children[i], depth + 1);
  }
  if (children) XFree(children);
  return found;
}

static void press(Display* d, KeySym sym, int shift, int control) {
  KeyCode code = XKeysymToKeycode(d, sym);
  KeyCode shift_code = XKeysymToKeycode(d, XK_Shift_L);
  KeyCode control_code = XKeysymToKeycode(d, XK_Control_L);
  if (!code) return;
  if (control) XTestFakeKeyEvent(d, control_code, True, CurrentTime);
  if (shift) XTestFakeKeyEvent(d, shift_code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(d, shift_code, False, CurrentTime);
  if (control) XTestFakeKeyEvent(d, control_code, False, CurrentTime);
  XFlush(d);
  pause_ms(15);
}

/* A character needs Shift when its key's unshifted symbol is another one. */
static void type_char(Display* d, char c) {
  KeySym sym = c == '/'   ? XK_slash
               : c == '.' ? XK_period
               : c == '-' ? XK_minus
               : c == '_' ? XK_underscore
                          : (KeySym)(unsigned char)c;
  KeyCode code = XKeysymToKeycode(d, sym);
  if (!code) return;
  KeySym plain = XkbKeycodeToKeysym(d, code, 0, 0);
  press(d, sym, plain != sym, 0);
}

/* Gives the dialog the keyboard, opens its location field and types PATH over
 * whatever it holds, then presses Return. */
static void answer(Display* d, Window dialog, const char* path) {
  XRaiseWindow(d, dialog);
  XSetInputFocus(d, dialog, RevertToParent, CurrentTime);
  XFlush(d);
  pause_ms(200);
  press(d, XK_l, 0, 1);
  pause_ms(200);
  press(d, XK_a, 0, 1);
  for (const char* c = path; *c; c++) type_char(d, *c);
  pause_ms(300);
  press(d, XK_Return, 0, 0);
}

/* The dialog's window is destroyed once it has taken the path; asking about
 * it then is an error that only means "gone". */
static int ignore_error(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: x_type_path PATH\n");
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "x_type_path: no display\n");
    return 1;
  }
  XSetErrorHandler(ignore_error);
  Window dialog = 0;
  for (int i = 0; i < 300 && !dialog; i++) {
    dialog = find_dialog(d, DefaultRootWindow(d), 0);
    if (!dialog) pause_ms(50);
  }
  if (!dialog) {
    fprintf(stderr, "x_type_path: no dialog appeared\n");
    return 1;
  }
  pause_ms(400); /* the dialog finishes building its widgets */
  /* On a busy machine the keys can reach the dialog before its location field
   * is ready (they start the file list's search instead), and Return then
   * chooses nothing: type again until the dialog has gone. */
  for (int attempt = 0; attempt < 4; attempt++) {
    answer(d, dialog, argv[1]);
    for (int i = 0; i < 80; i++) {
      pause_ms(50);
      if (!is_viewable(d, dialog)) {
        XCloseDisplay(d);
        return 0;
      }
    }
  }
  fprintf(stderr, "x_type_path: the dialog did not take the path\n");
  XCloseDisplay(d);
  return 1;
}
