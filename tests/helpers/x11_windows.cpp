// Test peer for desktop tests: does to a running application's windows what a window manager
// would, over the X protocol.
//   pelimo-test-x11 list <pid> <title>    one line per top-level window: "<id> viewable|hidden"
//   pelimo-test-x11 close <pid> <title>   asks each viewable window to close (WM_DELETE_WINDOW)
//   pelimo-test-x11 startup-messages      prints "ready", then each startup-notification message
//                                         sent to the root window ("remove: ID=..." when a
//                                         window took its activation token), one a line, until
//                                         killed
//   pelimo-test-x11 key <pid> <title> <keysym>
//                                         focuses the viewable window and presses the key, as a
//                                         user at the keyboard would (XTest: real input events)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct XFreer {
  void operator()(void* data) const {
    if (data) XFree(data);
  }
};

long window_pid(Display* display, Window window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* raw = nullptr;
  const Atom atom = XInternAtom(display, "_NET_WM_PID", False);
  if (XGetWindowProperty(display, window, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &raw) !=
      Success) {
    return -1;
  }
  std::unique_ptr<unsigned char, XFreer> data(raw);
  if (!data || count != 1 || format != 32) return -1;
  return static_cast<long>(*reinterpret_cast<unsigned long*>(data.get()));
}

std::string window_title(Display* display, Window window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* raw = nullptr;
  const Atom atom = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  if (XGetWindowProperty(display, window, atom, 0, 1024, False, utf8, &type, &format, &count, &after, &raw) !=
      Success) {
    return {};
  }
  std::unique_ptr<unsigned char, XFreer> data(raw);
  return data ? std::string(reinterpret_cast<char*>(data.get()), count) : std::string();
}

// Under a reparenting window manager a client's top-level window sits inside the manager's frame,
// so the whole tree is searched, not only the root's children.
void find_app_windows(Display* display, Window window, long pid, const std::string& title, std::vector<Window>& found) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
  std::unique_ptr<Window, XFreer> owned(children);
  for (unsigned int i = 0; i < count; ++i) {
    if (window_pid(display, children[i]) == pid && window_title(display, children[i]) == title) {
      found.push_back(children[i]);
    } else {
      find_app_windows(display, children[i], pid, title, found);
    }
  }
}

std::vector<Window> app_windows(Display* display, long pid, const std::string& title) {
  std::vector<Window> found;
  find_app_windows(display, DefaultRootWindow(display), pid, title, found);
  return found;
}

bool viewable(Display* display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// The startup-notification protocol: a message is sent as client messages of 20 bytes each to
// the root window, the first typed _NET_STARTUP_INFO_BEGIN, the rest _NET_STARTUP_INFO, the last
// holding the terminating NUL.
int watch_startup_messages(Display* display) {
  const Window root = DefaultRootWindow(display);
  const Atom begin = XInternAtom(display, "_NET_STARTUP_INFO_BEGIN", False);
  const Atom more = XInternAtom(display, "_NET_STARTUP_INFO", False);
  XSelectInput(display, root, PropertyChangeMask);
  XSync(display, False);
  std::printf("ready\n");
  std::fflush(stdout);
  std::string message;
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != ClientMessage || event.xclient.format != 8) continue;
    if (event.xclient.message_type == begin) {
      message.clear();
    } else if (event.xclient.message_type != more) {
      continue;
    }
    const char* bytes = event.xclient.data.b;
    const std::size_t length = strnlen(bytes, 20);
    message.append(bytes, length);
    if (length < 20) {
      std::printf("%s\n", message.c_str());
      std::fflush(stdout);
      message.clear();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "startup-messages") == 0) {
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) {
      std::fprintf(stderr, "cannot open display\n");
      return 1;
    }
    return watch_startup_messages(display.get());
  }
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s list|close <pid> <title> | key <pid> <title> <keysym> | startup-messages\n",
                 argv[0]);
    return 2;
  }
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) {
    std::fprintf(stderr, "cannot open display\n");
    return 1;
  }
  const std::string command = argv[1];
  const long pid = std::strtol(argv[2], nullptr, 10);
  const auto windows = app_windows(display.get(), pid, argv[3]);
  if (command == "list") {
    for (Window window : windows) {
      std::printf("%lu %s\n", window, viewable(display.get(), window) ? "viewable" : "hidden");
    }
    return 0;
  }
  if (command == "close") {
    const Atom protocols = XInternAtom(display.get(), "WM_PROTOCOLS", False);
    const Atom del = XInternAtom(display.get(), "WM_DELETE_WINDOW", False);
    int sent = 0;
    for (Window window : windows) {
      if (!viewable(display.get(), window)) continue;
      XEvent event;
      std::memset(&event, 0, sizeof event);
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = protocols;
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(del);
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(display.get(), window, False, NoEventMask, &event);
      ++sent;
    }
    XFlush(display.get());
    return sent > 0 ? 0 : 1;
  }
  if (command == "key" && argc == 5) {
    const KeySym keysym = XStringToKeysym(argv[4]);
    const KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(display.get(), keysym);
    if (keycode == 0) {
      std::fprintf(stderr, "unknown key %s\n", argv[4]);
      return 2;
    }
    for (Window window : windows) {
      if (!viewable(display.get(), window)) continue;
      XRaiseWindow(display.get(), window);
      XSetInputFocus(display.get(), window, RevertToParent, CurrentTime);
      XSync(display.get(), False);
      XTestFakeKeyEvent(display.get(), keycode, True, CurrentTime);
      XTestFakeKeyEvent(display.get(), keycode, False, CurrentTime);
      XSync(display.get(), False);
      return 0;
    }
    return 1;
  }
  std::fprintf(stderr, "unknown command %s\n", command.c_str());
  return 2;
}
