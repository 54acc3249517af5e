// Starts a program and measures it from outside, for scripts/bench.
//
//   bench_launch [--window TITLE] [--output FILE] -- PROGRAM [ARGS...]
//
// The program's standard output and error go to FILE when given (this tool's own output is its
// report).
// Prints, once the program has ended, "exit CODE SECONDS MAX_RSS_KB": its exit code (128 + the
// signal when a signal ended it), the wall time from just before it was started until it ended,
// and its peak resident memory. With --window, the X server of $DISPLAY is watched from before
// the start, and as soon as the program maps a top-level window captioned TITLE this prints
// "window SECONDS WINDOW_ID" (the time from the start to the map), so that the caller can go on
// driving the window; the program is killed should this tool end first. Watching map notifications,
// rather than polling for the window, makes the time as precise as the delivery of one X event.
// Gives up after 60 s without a window.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A 32-bit CARDINAL property of a window, or -1.
long CardinalProperty(Display* display, Window window, Atom property) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long value = -1;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data && format == 32 && count == 1)
        value = *reinterpret_cast<long*>(data);
    if (data)
        XFree(data);
    return value;
}

std::string Utf8Property(Display* display, Window window, Atom property, Atom utf8) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string value;
    if (XGetWindowProperty(display, window, property, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data && format == 8)
        value.assign(reinterpret_cast<char*>(data), count);
    if (data)
        XFree(data);
    return value;
}

// A window that vanished between its notification and the look at its properties is no error.
int IgnoreXErrors(Display*, XErrorEvent*) {
    return 0;
}

// Waits for the child's top-level window captioned title and sets when it was mapped (the
// notification's arrival); false when the child ended first or none came within 60 s.
bool WaitForWindow(Display* display, pid_t child, const std::string& title, Clock::time_point start,
                   Window& found, Clock::time_point& mapped) {
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    const Atom nameAtom = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    while (SecondsSince(start) < 60) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            const Clock::time_point arrived = Clock::now();
            if (event.type != MapNotify || event.xmap.override_redirect)
                continue;
            const Window window = event.xmap.window;
            if (CardinalProperty(display, window, pidAtom) == child &&
                Utf8Property(display, window, nameAtom, utf8) == title) {
                found = window;
                mapped = arrived;
                return true;
            }
        }
        int status;
        if (waitpid(child, &status, WNOHANG | WNOWAIT) == child)
            return false;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, 20);
    }
    return false;
}

} // namespace

int main(int argc, char* argv[]) {
    const char* title = nullptr;
    const char* output = nullptr;
    int first = 1;
    for (; first + 1 < argc && std::strcmp(argv[first], "--") != 0; first += 2) {
        if (!std::strcmp(argv[first], "--window"))
            title = argv[first + 1];
        else if (!std::strcmp(argv[first], "--output"))
            output = argv[first + 1];
        else
            break;
    }
    if (first >= argc - 1 || std::strcmp(argv[first], "--") != 0) {
        std::fprintf(stderr,
                     "usage: bench_launch [--window TITLE] [--output FILE] -- PROGRAM [ARGS...]\n");
        return 2;
    }
    char** program = argv + first + 1;

    Display* display = nullptr;
    if (title) {
        display = XOpenDisplay(nullptr);
        if (!display) {
            std::fprintf(stderr, "bench_launch: cannot open the display\n");
            return 1;
        }
        XSetErrorHandler(IgnoreXErrors);
        XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
        XSync(display, False);
    }

    std::fflush(stdout);
    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("bench_launch: fork");
        return 1;
    }
    if (child == 0) {
        // Ending this tool (or its caller killing it) ends the program too.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (display)
            close(ConnectionNumber(display));
        if (output) {
            const int fd = open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || dup2(fd, STDERR_FILENO) < 0) {
                std::fprintf(stderr, "bench_launch: cannot write %s: %s\n", output,
                             std::strerror(errno));
                _exit(127);
            }
        }
        execvp(program[0], program);
        std::fprintf(stderr, "bench_launch: cannot run %s: %s\n", program[0], std::strerror(errno));
        _exit(127);
    }

    if (display) {
        Window window = 0;
        Clock::time_point mapped;
        if (WaitForWindow(display, child, title, start, window, mapped)) {
            std::printf("window %.6f %lu\n", std::chrono::duration<double>(mapped - start).count(),
                        window);
        } else {
            std::printf("nowindow\n");
        }
        std::fflush(stdout);
    }

    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const double seconds = SecondsSince(start);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("exit %d %.6f %ld\n", code, seconds, usage.ru_maxrss);
    if (display)
        XCloseDisplay(display);
    return 0;
}
