/* Answers the program's native file dialog the way a person does: waits for
 * a dialog window (a mapped top-level window that is transient for another),
 * gives it the keyboard, opens its location field with Ctrl+L, types the
 * path and presses Return, again while the dialog stays open. WebDriver reaches only the web view,
 * not GTK's own windows, so the end-to-end tests use this beside it.
 *
 *   x_type_path PATH        (DISPLAY names the X server; exits 1 after 15 s)
 */
#include <X11/XKBlib.h>
#include <stdio.h>
#include <string.h>

#include "x_dialogs.h"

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
  Window dialog = wait_for_dialog(d);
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
