// A small X11 probe for end-to-end tests: finds windows by name, sends them a real close
// request (WM_DELETE_WINDOW, as a window manager's close button does), waits for a pixel
// colour, and measures how long a program takes to show its first frame.
//
//   xprobe find NAME TIMEOUT_MS [PID]                 prints the window id (of that process)
//   xprobe close WID
//   xprobe wait-pixel WID X Y R G B TIMEOUT_MS        exit 0 once the pixel has that colour
//   xprobe first-frame NAME X Y R G B TIMEOUT_MS -- CMD...
//        starts CMD, prints "first_frame_ms: T" when the pixel of window NAME shows the
//        colour, then closes the window and prints "exit_status: S".
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int g_ignored_errors = 0;
int ignore_errors(Display*, XErrorEvent*) {
    ++g_ignored_errors;  // windows come and go while we look at them
    return 0;
}

bool viewable(Display* d, Window w) {
    XWindowAttributes attr;
    return XGetWindowAttributes(d, w, &attr) != 0 && attr.map_state == IsViewable;
}

long window_pid(Display* d, Window w) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format, &n,
                           &after, &data) == Success &&
        data != nullptr) {
        if (n == 1 && format == 32) pid = *reinterpret_cast<long*>(data);
        XFree(data);
    }
    return pid;
}

// A mapped window with that name (SDL may make and drop a first window before the real one),
// belonging to process `pid` when one is given.
Window find_named(Display* d, Window w, const std::string& name, long pid = 0) {
    char* wname = nullptr;
    if (XFetchName(d, w, &wname) != 0 && wname != nullptr) {
        const bool same = name == wname;
        XFree(wname);
        if (same && viewable(d, w) && (pid == 0 || window_pid(d, w) == pid)) return w;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n) == 0) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && found == 0; ++i) found = find_named(d, children[i], name, pid);
    if (children != nullptr) XFree(children);
    return found;
}

bool pixel_is(Display* d, Window w, int x, int y, int r, int g, int b) {
    XWindowAttributes attr;
    if (XGetWindowAttributes(d, w, &attr) == 0 || attr.map_state != IsViewable) return false;
    if (x >= attr.width || y >= attr.height) return false;
    XImage* img = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (img == nullptr) return false;
    const unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    const int pr = static_cast<int>((p >> 16) & 0xff), pg = static_cast<int>((p >> 8) & 0xff),
              pb = static_cast<int>(p & 0xff);
    return std::abs(pr - r) <= 2 && std::abs(pg - g) <= 2 && std::abs(pb - b) <= 2;
}

void send_close(Display* d, Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &ev);
    XSync(d, False);
}

Window wait_window(Display* d, const std::string& name, int timeout_ms, long pid) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < end) {
        if (Window w = find_named(d, DefaultRootWindow(d), name, pid)) return w;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

int usage() {
    std::fprintf(stderr, "usage: see the comment at the top of xprobe.cpp\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        std::fprintf(stderr, "xprobe: cannot open the display\n");
        return 2;
    }
    XSetErrorHandler(ignore_errors);
    const std::string cmd = argv[1];
    if (cmd == "find" && (argc == 4 || argc == 5)) {
        Window w = wait_window(d, argv[2], std::atoi(argv[3]), argc == 5 ? std::atol(argv[4]) : 0);
        if (w == 0) return 1;
        std::printf("%lu\n", w);
        return 0;
    }
    if (cmd == "close" && argc == 3) {
        send_close(d, std::strtoul(argv[2], nullptr, 0));
        return 0;
    }
    if (cmd == "wait-pixel" && argc == 9) {
        const Window w = std::strtoul(argv[2], nullptr, 0);
        const auto end = Clock::now() + std::chrono::milliseconds(std::atoi(argv[8]));
        while (Clock::now() < end) {
            if (pixel_is(d, w, std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]),
                         std::atoi(argv[7])))
                return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return 1;
    }
    if (cmd == "first-frame" && argc >= 11 && std::string(argv[9]) == "--") {
        const std::string name = argv[2];
        const int x = std::atoi(argv[3]), y = std::atoi(argv[4]), r = std::atoi(argv[5]), g = std::atoi(argv[6]),
                  b = std::atoi(argv[7]), timeout = std::atoi(argv[8]);
        const auto start = Clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            execvp(argv[10], argv + 10);
            _exit(127);
        }
        const auto end = start + std::chrono::milliseconds(timeout);
        Window w = 0;
        bool shown = false;
        while (Clock::now() < end && !shown) {
            if (w == 0) w = find_named(d, DefaultRootWindow(d), name, pid);
            if (w != 0 && pixel_is(d, w, x, y, r, g, b))
                shown = true;
            else
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (shown)
            std::printf("first_frame_ms: %.1f\n", ms);
        else
            std::printf("first_frame_ms: timeout\n");
        if (w != 0) send_close(d, w);
        // A program that ignores the close request is ended, so that the probe never hangs.
        int status = 0;
        const auto give_up = Clock::now() + std::chrono::seconds(5);
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (Clock::now() > give_up) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::printf("exit_status: %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        return shown ? 0 : 1;
    }
    return usage();
}
