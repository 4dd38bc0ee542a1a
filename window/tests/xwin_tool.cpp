// A small X client for the window smoke test:
//   xwin_tool wait NAME SECONDS   waits until a top-level window named NAME is mapped
//   xwin_tool count NAME          prints how many mapped windows are named NAME
//   xwin_tool close NAME          asks each such window to close (WM_DELETE_WINDOW),
//                                 as a window manager does when the user closes it
//   xwin_tool cover X Y W H MS    shows a plain window over that rectangle of the
//                                 screen for MS milliseconds, then takes it away
// Exit code 0 on success, 1 when the window was not found, 2 on bad usage.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string WindowName(Display* d, Window w) {
  XTextProperty prop;
  std::string name;
  Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
  if (XGetTextProperty(d, w, &prop, netName) && prop.value != nullptr) {
    name.assign(reinterpret_cast<char*>(prop.value), prop.nitems);
    XFree(prop.value);
  } else if (XGetWMName(d, w, &prop) && prop.value != nullptr) {
    name.assign(reinterpret_cast<char*>(prop.value), prop.nitems);
    XFree(prop.value);
  }
  return name;
}

void Collect(Display* d, Window w, const std::string& name, std::vector<Window>& out) {
  XWindowAttributes attrs;
  if (XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable && WindowName(d, w) == name) {
    out.push_back(w);
  }
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n; ++i) Collect(d, children[i], name, out);
    if (children != nullptr) XFree(children);
  }
}

std::vector<Window> Find(Display* d, const std::string& name) {
  std::vector<Window> found;
  Collect(d, DefaultRootWindow(d), name, found);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fputs("xwin_tool: no display\n", stderr);
    return 2;
  }
  const std::string cmd = argv[1];
  const std::string name = argv[2];
  if (cmd == "wait" && argc == 4) {
    const int tenths = std::atoi(argv[3]) * 10;
    for (int i = 0; i < tenths; ++i) {
      if (!Find(d, name).empty()) return 0;
      usleep(100000);
    }
    return 1;
  }
  if (cmd == "count") {
    std::printf("%zu\n", Find(d, name).size());
    return 0;
  }
  if (cmd == "cover" && argc == 7) {
    // No window manager places or decorates it: it lies exactly there, and
    // what was under it is exposed when it goes, as under any closed window.
    XSetWindowAttributes attrs;
    attrs.override_redirect = True;
    attrs.background_pixel = BlackPixel(d, DefaultScreen(d));
    const Window w = XCreateWindow(d, DefaultRootWindow(d), std::atoi(argv[2]), std::atoi(argv[3]),
                                   static_cast<unsigned>(std::atoi(argv[4])), static_cast<unsigned>(std::atoi(argv[5])),
                                   0, CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel,
                                   &attrs);
    XMapRaised(d, w);
    XSync(d, False);
    usleep(static_cast<useconds_t>(std::atoi(argv[6])) * 1000);
    XDestroyWindow(d, w);
    XSync(d, False);
    XCloseDisplay(d);
    return 0;
  }
  if (cmd == "close") {
    const std::vector<Window> windows = Find(d, name);
    Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
    for (Window w : windows) {
      XEvent ev;
      std::memset(&ev, 0, sizeof ev);
      ev.xclient.type = ClientMessage;
      ev.xclient.window = w;
      ev.xclient.message_type = protocols;
      ev.xclient.format = 32;
      ev.xclient.data.l[0] = static_cast<long>(del);
      ev.xclient.data.l[1] = CurrentTime;
      XSendEvent(d, w, False, NoEventMask, &ev);
    }
    XFlush(d);
    XCloseDisplay(d);
    return windows.empty() ? 1 : 0;
  }
  return 2;
}
