// Times the program's start the way a person sees it: from the moment the program is started to the
// first picture on the screen that shows its interface. The program runs as a child process on the
// X display of DISPLAY (a virtual one, bench/first-frame.sh starts it); this process reads the whole
// screen from the X server every few milliseconds and reports when the first pixel appears that is
// neither the empty screen's black nor the window's clear colour 0x303030 (the screen is read through
// shared memory, a few milliseconds a look). It also reports when the
// clear colour itself first shows (the window mapped and its first frame presented).
//
//   bench_first_frame [--timeout seconds] program [arguments...]
// Prints "window cleared: <ms> ms" and "interface on screen: <ms> ms", then ends the program with
// SIGTERM. Exit status 0 when the interface showed, 1 otherwise.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kClearColour = 0x303030;

enum class Seen { Empty, Cleared, Interface };

// The whole screen read into shared memory (MIT-SHM), so that one look costs a few milliseconds.
class ScreenReader {
public:
    ScreenReader(Display* display, Window root, int width, int height)
        : m_display(display), m_root(root), m_width(width), m_height(height) {
        const int screen = DefaultScreen(display);
        m_image =
            XShmCreateImage(display, DefaultVisual(display, screen), unsigned(DefaultDepth(display, screen)),
                            ZPixmap, nullptr, &m_shm, unsigned(width), unsigned(height));
        if (m_image == nullptr || m_image->bits_per_pixel != 32) {
            return;
        }
        m_shm.shmid = shmget(IPC_PRIVATE, size_t(m_image->bytes_per_line) * size_t(height), IPC_CREAT | 0600);
        if (m_shm.shmid < 0) {
            return;
        }
        m_shm.shmaddr = m_image->data = static_cast<char*>(shmat(m_shm.shmid, nullptr, 0));
        m_shm.readOnly = False;
        m_ok = m_shm.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(display, &m_shm) != 0;
        XSync(display, False);
        shmctl(m_shm.shmid, IPC_RMID, nullptr); // goes when both sides have detached
    }
    ~ScreenReader() {
        if (m_ok) {
            XShmDetach(m_display, &m_shm);
        }
        if (m_shm.shmaddr != nullptr && m_shm.shmaddr != reinterpret_cast<char*>(-1)) {
            shmdt(m_shm.shmaddr);
        }
        if (m_image != nullptr) {
            m_image->data = nullptr;
            XDestroyImage(m_image);
        }
    }
    bool ok() const { return m_ok; }

    // What the screen shows: only black, black and the clear colour, or anything else.
    Seen look() {
        if (!XShmGetImage(m_display, m_root, m_image, 0, 0, AllPlanes)) {
            return Seen::Empty;
        }
        Seen seen = Seen::Empty;
        for (int y = 0; y < m_height; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(m_image->data +
                                                                size_t(y) * size_t(m_image->bytes_per_line));
            for (int x = 0; x < m_width; ++x) {
                const uint32_t pixel = row[x] & 0xffffff;
                if (pixel == 0) {
                    continue;
                }
                if (pixel != kClearColour) {
                    return Seen::Interface;
                }
                seen = Seen::Cleared;
            }
        }
        return seen;
    }

private:
    Display* m_display;
    Window m_root;
    int m_width;
    int m_height;
    XShmSegmentInfo m_shm{};
    XImage* m_image = nullptr;
    bool m_ok = false;
};

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

// Starts the command and watches the screen until its interface shows or the time runs out.
int Measure(Display* display, double timeoutSeconds, char** command) {
    const Window root = DefaultRootWindow(display);
    const int width = DisplayWidth(display, DefaultScreen(display));
    const int height = DisplayHeight(display, DefaultScreen(display));
    ScreenReader reader(display, root, width, height);
    if (!reader.ok()) {
        std::fprintf(stderr, "bench_first_frame: the X server cannot share the screen's memory (MIT-SHM)\n");
        return 2;
    }
    if (reader.look() != Seen::Empty) {
        std::fprintf(stderr,
                     "bench_first_frame: the screen is not empty before the start (start Xvfb with -br)\n");
        return 2;
    }

    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("bench_first_frame: fork");
        return 2;
    }
    if (child == 0) {
        execvp(command[0], command);
        std::perror("bench_first_frame: exec");
        _exit(127);
    }

    double clearedMs = -1;
    double interfaceMs = -1;
    const Clock::time_point giveUp = start + std::chrono::milliseconds(int64_t(timeoutSeconds * 1000));
    while (Clock::now() < giveUp) {
        const Seen seen = reader.look();
        const double ms = Ms(Clock::now() - start);
        if (seen != Seen::Empty && clearedMs < 0) {
            clearedMs = ms;
        }
        if (seen == Seen::Interface) {
            interfaceMs = ms;
            break;
        }
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            std::fprintf(stderr, "bench_first_frame: the program ended before it showed its interface\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    if (clearedMs >= 0) {
        std::printf("window cleared: %.0f ms\n", clearedMs);
    }
    if (interfaceMs < 0) {
        std::printf("interface on screen: not within %.0f s\n", timeoutSeconds);
        return 1;
    }
    std::printf("interface on screen: %.0f ms\n", interfaceMs);
    return 0;
}

int main(int argc, char** argv) {
    double timeoutSeconds = 20;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--timeout") == 0) {
        timeoutSeconds = std::atof(argv[2]);
        first = 3;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: %s [--timeout seconds] program [arguments...]\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "bench_first_frame: cannot open the X display (DISPLAY is \"%s\")\n",
                     std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "");
        return 2;
    }
    const int result = Measure(display, timeoutSeconds, argv + first);
    XCloseDisplay(display);
    return result;
}
