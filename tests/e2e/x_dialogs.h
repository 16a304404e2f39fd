/* What the XTest helpers of the end-to-end tests share: finding the
 * program's dialog window among the X server's windows, and pressing keys. */
#ifndef X_DIALOGS_H
#define X_DIALOGS_H

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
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

/* The dialog's window is destroyed once it is answered; asking about it then
 * is an error that only means "gone". */
static int ignore_error(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

/* Waits up to 15 s for a dialog; 0 when none appeared. */
static Window wait_for_dialog(Display* d) {
  Window dialog = 0;
  for (int i = 0; i < 300 && !dialog; i++) {
    dialog = find_dialog(d, DefaultRootWindow(d), 0);
    if (!dialog) pause_ms(50);
  }
  return dialog;
}

#endif
