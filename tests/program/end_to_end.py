#!/usr/bin/env python3
"""The real program, used end to end as a person would, on a private virtual display.

Starts Xvfb (1600 x 1200), starts the program on it with HOME and XDG_CONFIG_HOME in a work folder of
the build tree (the user's real settings are never touched, and the root volume's test folder is that
home folder) and a stand-in save panel (a `zenity` script first on PATH), then with xdotool:

  1. waits for the main window and checks that it shows this machine's disk (the selected card) and
     the version text in its title bar;
  2. opens the first volume of the card and makes it the test volume ("Use this volume for testing");
  3. opens "Benchmark parameters" and drags the repetitions and file-size sliders to their left ends
     (2 repetitions, 64 MB);
  4. presses Start, watches the benchmark graph and the gauges move, and waits for the results window
     to open by itself;
  5. presses Export; the stand-in panel answers with a path in the work folder, and the document written
     there must parse and hold two write and two read speeds of the run's parameters;
  6. opens the settings window, which shows the version text above its scale buttons, and presses
     "Big": the window becomes 1290 x 930 and the user's settings file is rewritten with the scale 1.5;
  7. presses Ctrl+Q: the program ends with status 0, and no "speed-test.bin" is left behind.

The program uploads to a results server of the test on 127.0.0.1 (tests/upload/https_server.py, trusted
through VELTRIM_RESULTS_CA_BUNDLE) that takes the request and never answers: the run must end and the
results window open all the same, and Ctrl+Q must end the program at once while that upload still waits.

With --lookup-hangs the results host is a name whose lookup never ends: the program runs in a mount
namespace of its own whose resolv.conf names only a name server of the test on a loopback address, which
takes every query and never answers (as a captive portal or a VPN that is down does). Steps 1 to 4 as
above, then Ctrl+Q once the run's upload is looking the name up: the program must end within 2 s.

Every screenshot is kept as a PNG under the artifacts folder; the checks on them are pixel probes at
the places where the screens draw their widgets (interface units, times the scale, from the window's
origin). Exit status 0 when every check passes.
"""

import argparse
import ctypes
import ctypes.util
import json
import math
import os
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import zlib

SCREEN_W, SCREEN_H = 1600, 1200
BASE_W, BASE_H = 860, 620
TEST_FILE = "speed-test.bin"
# How long leaving may take once asked (a signal, Ctrl+Q) while something outside hangs (a host lookup, a
# save panel, a SMART tool). What these tests catch waits for that thing, for 30 s or minutes; a program
# that waits for nothing ends in a fraction of a second on a quiet machine, but its teardown (the renderer,
# the driver, the sanitizers' own exit) is work of its own that a machine whose every core is busy does
# several times slower. The bound tells the two apart on any machine: 5 s, 10 s under the sanitizers.
EXIT_LIMIT = 10.0 if os.environ.get("VELTRIM_SANITIZED") == "1" else 5.0

# Colours of the shipped default theme (the first one, "Forest") and the screens' fixed colours.
CLCK = (0x0B, 0x6E, 0x4F)
ACNT = (0x07, 0xA0, 0xC3)
FOCU = (0xB5, 0xF4, 0x4A)
BODY = (0x88, 0x07, 0x5F)
SUB_WINDOW = tuple(int(c * 0.7) for c in BODY)  # sub-windows are filled with BODY x 0.7
WRITE_BARS = (192, 160, 0)  # the benchmark graph's series colours
READ_BARS = (0, 160, 192)


class Failure(Exception):
    pass


def log(text):
    print("[%7.2f] %s" % (time.monotonic() - START, text), flush=True)


START = time.monotonic()


# ---------------------------------------------------------------------------------------------------
# Screenshots: straight from the X server with XGetImage (a few milliseconds, so frames of a short
# run can be caught), or through ImageMagick's `import` when libX11 cannot be loaded.


class XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int),
        ("data", ctypes.POINTER(ctypes.c_ubyte)),
        ("byte_order", ctypes.c_int),
        ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int),
        ("bitmap_pad", ctypes.c_int),
        ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int),
        ("red_mask", ctypes.c_ulong),
        ("green_mask", ctypes.c_ulong),
        ("blue_mask", ctypes.c_ulong),
    ]


class Shot:
    """One screenshot of a rectangle of the screen, as the X server keeps it: 32-bit pixels, blue,
    green, red and one unused byte, row by row."""

    def __init__(self, left, top, width, height, bgrx):
        self.left, self.top, self.width, self.height, self.bgrx = left, top, width, height, bgrx
        # When the screen held these pixels (monotonic clock): a test that times what it saw measures to
        # here, not to after its own probes and PNG writing.
        self.taken = time.monotonic()

    def pixel(self, x, y):
        """The colour at screen position (x, y)."""
        x, y = int(x) - self.left, int(y) - self.top
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise Failure("probe (%d, %d) lies outside the screenshot" % (x + self.left, y + self.top))
        at = 4 * (y * self.width + x)
        b, g, r = self.bgrx[at : at + 3]
        return (r, g, b)

    def region(self, x, y, w, h):
        """The bytes of a rectangle, to compare two shots."""
        rows = []
        for row in range(int(y) - self.top, int(y + h) - self.top):
            at = 4 * (row * self.width + int(x) - self.left)
            rows.append(self.bgrx[at : at + 4 * int(w)])
        return b"".join(rows)

    def save_png(self, path):
        raw = bytearray()
        stride = 4 * self.width
        line = bytearray(3 * self.width)
        for y in range(self.height):
            row = self.bgrx[y * stride : (y + 1) * stride]
            line[0::3], line[1::3], line[2::3] = row[2::4], row[1::4], row[0::4]
            raw.append(0)
            raw += line

        def chunk(kind, body):
            crc = zlib.crc32(kind + body) & 0xFFFFFFFF
            return len(body).to_bytes(4, "big") + kind + body + crc.to_bytes(4, "big")

        head = self.width.to_bytes(4, "big") + self.height.to_bytes(4, "big") + bytes([8, 2, 0, 0, 0])
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
            f.write(chunk(b"IHDR", head))
            f.write(chunk(b"IDAT", zlib.compress(bytes(raw), 3)))
            f.write(chunk(b"IEND", b""))


class Screen:
    def __init__(self, display):
        self.display_name = display
        self.x11 = None
        self.dpy = None
        name = ctypes.util.find_library("X11") or "libX11.so.6"
        try:
            x11 = ctypes.CDLL(name)
            x11.XOpenDisplay.restype = ctypes.c_void_p
            x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
            x11.XDefaultRootWindow.restype = ctypes.c_ulong
            x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
            x11.XGetImage.restype = ctypes.POINTER(XImage)
            x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                      ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
            x11.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
            x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
            # An X error (a window gone while it is read) fails that one screenshot instead of ending
            # the driver, as libX11's default handler would.
            handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
            self.error_handler = handler_type(lambda display, event: 0)
            x11.XSetErrorHandler.argtypes = [handler_type]
            x11.XSetErrorHandler.restype = ctypes.c_void_p
            x11.XSetErrorHandler(self.error_handler)
            dpy = x11.XOpenDisplay(display.encode())
            if dpy:
                self.x11, self.dpy = x11, dpy
                self.root = x11.XDefaultRootWindow(dpy)
        except (OSError, AttributeError):
            pass
        if self.dpy is None:
            log("libX11 not usable from Python; screenshots go through ImageMagick's import")

    def close(self):
        if self.dpy:
            self.x11.XCloseDisplay(self.dpy)
            self.dpy = None

    def grab(self, rect=(0, 0, SCREEN_W, SCREEN_H)):
        """A screenshot of the rectangle (x, y, width, height) of the screen, cut to the screen."""
        left, top = max(0, rect[0]), max(0, rect[1])
        width = min(SCREEN_W, rect[0] + rect[2]) - left
        height = min(SCREEN_H, rect[1] + rect[3]) - top
        if width <= 0 or height <= 0:
            raise Failure("the window %s lies off the screen" % (rect,))
        if self.dpy:
            z_pixmap, all_planes = 2, 0xFFFFFFFF
            image = self.x11.XGetImage(self.dpy, self.root, left, top, width, height, all_planes, z_pixmap)
            if not image:
                raise Failure("XGetImage of the root window failed")
            im = image.contents
            try:
                if im.bits_per_pixel != 32 or im.red_mask != 0xFF0000 or im.blue_mask != 0xFF:
                    raise Failure("unexpected screen format: %d bits per pixel" % im.bits_per_pixel)
                data = ctypes.string_at(im.data, im.bytes_per_line * im.height)
                if im.bytes_per_line != 4 * im.width:
                    data = b"".join(data[y * im.bytes_per_line : y * im.bytes_per_line + 4 * im.width]
                                    for y in range(im.height))
                return Shot(left, top, im.width, im.height, data)
            finally:
                self.x11.XDestroyImage(image)
        crop = "%dx%d+%d+%d" % (width, height, left, top)
        ppm = subprocess.run(["import", "-window", "root", "-crop", crop, "+repage", "-depth", "8",
                              "ppm:-"],
                             env=dict(os.environ, DISPLAY=self.display_name), check=True,
                             stdout=subprocess.PIPE).stdout
        # P6 header: magic, width, height and maximum, separated by white space; one white-space byte
        # ends it (pixels may start with bytes that look like white space).
        fields, at = [], 0
        while len(fields) < 4:
            while ppm[at : at + 1].isspace():
                at += 1
            end = at
            while not ppm[end : end + 1].isspace():
                end += 1
            fields.append(ppm[at:end])
            at = end
        width, height = int(fields[1]), int(fields[2])
        rgb = ppm[at + 1 : at + 1 + 3 * width * height]
        bgrx = bytearray(4 * width * height)
        bgrx[0::4], bgrx[1::4], bgrx[2::4] = rgb[2::3], rgb[1::3], rgb[0::3]
        return Shot(left, top, width, height, bytes(bgrx))


# ---------------------------------------------------------------------------------------------------
# Colour checks


def process_state(pid):
    """Where a program that does not end waits: its signal masks (a signal pending, blocked or ignored)
    and, for each thread, its name, state and the kernel function it sleeps in."""
    lines = []
    try:
        with open("/proc/%d/status" % pid) as f:
            keep = ("State", "SigPnd", "ShdPnd", "SigBlk", "SigIgn", "SigCgt")
            lines.append(" ".join(l.strip().replace(":\t", "=") for l in f if l.split(":")[0] in keep))
        for tid in sorted(os.listdir("/proc/%d/task" % pid), key=int):
            task = "/proc/%d/task/%s/" % (pid, tid)
            try:
                with open(task + "stat") as f:
                    stat = f.read()
                with open(task + "wchan") as f:
                    wchan = f.read().strip()
                with open(task + "status") as f:
                    blocked = [l.split()[1] for l in f if l.startswith(("SigPnd", "SigBlk"))]
            except OSError:
                continue
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            lines.append("thread %s %s %s wchan=%s pending/blocked=%s" % (
                tid, name, stat.rsplit(")", 1)[1].split()[0], wchan or "-", "/".join(blocked)))
    except OSError as e:
        lines.append("no state: %s" % e)
    return "\n".join(lines)


def near(colour, expected, tolerance):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def brightness(colour):
    return sum(colour) / 3


class Driver:
    def __init__(self, args):
        self.args = args
        self.work = os.path.abspath(args.work)
        self.artifacts = os.path.abspath(args.artifacts)
        self.home = os.path.join(self.work, "home")
        self.config = os.path.join(self.work, "config")
        self.bin = os.path.join(self.work, "bin")
        self.export_path = os.path.join(self.work, "export", "results.json")
        self.panel_args = os.path.join(self.work, "save-panel-arguments.txt")
        self.settings_path = os.path.join(self.config, "veltrim", "settings.json")
        self.xvfb = None
        self.app = None
        self.app_log = None
        self.screen = None
        self.window = None
        self.origin = (0, 0)
        self.scale = 1.0
        self.size = None
        self.shot_count = 0
        self.last_shot_path = None
        self.seen_test_files = set()
        self.watching = False
        self.server = None
        self.server_dir = os.path.join(self.work, "results-server")
        self.name_server = None
        self.benchmark_folder = None
        self.queries = 0
        self.resolv_conf = os.path.join(self.work, "resolv.conf")

    # --- set-up --------------------------------------------------------------------------------------

    def prepare_folders(self):
        shutil.rmtree(self.work, ignore_errors=True)
        shutil.rmtree(self.artifacts, ignore_errors=True)
        for folder in (self.home, self.config, self.bin, os.path.dirname(self.export_path), self.artifacts):
            os.makedirs(folder)
        # The stand-in save panel: records its arguments and answers as zenity does, with the chosen
        # path on its standard output and status 0.
        panel = os.path.join(self.bin, "zenity")
        with open(panel, "w") as f:
            f.write("#!/bin/sh\n")
            f.write("# Stands in for the save panel: the user chose the path below.\n")
            f.write('printf "%%s\\n" "$@" > %s\n' % shlex.quote(self.panel_args))
            f.write("printf '%%s\\n' %s\n" % shlex.quote(self.export_path))
        os.chmod(panel, 0o755)

    def start_display(self):
        # -noreset: the server would reset itself whenever its last client leaves (a screenshot, xdotool
        # before the program is up) and refuse the next one meanwhile.
        read_fd, write_fd = os.pipe()
        with open(os.path.join(self.artifacts, "xvfb.log"), "w") as xvfb_log:
            self.xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "%dx%dx24" % (SCREEN_W, SCREEN_H),
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=xvfb_log)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            part = os.read(read_fd, 16)
            if not part:
                break
            number += part
        os.close(read_fd)
        if not number.strip():
            raise Failure("Xvfb did not start (see %s)" % os.path.join(self.artifacts, "xvfb.log"))
        self.display = ":" + number.decode().strip()
        log("virtual display %s, %d x %d" % (self.display, SCREEN_W, SCREEN_H))
        self.screen = Screen(self.display)

    def start_results_server(self):
        """A results server that takes each request and never answers, with a certificate of its own."""
        os.makedirs(self.server_dir)
        cert, key = os.path.join(self.work, "server.pem"), os.path.join(self.work, "server.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "upload", "https_server.py")
        self.server = subprocess.Popen([sys.executable, script, "--dir", self.server_dir, "--cert", cert,
                                        "--key", key, "--never-answer"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = os.path.join(self.server_dir, "port")
        deadline = time.monotonic() + 20
        while not os.path.exists(port_file):
            if time.monotonic() > deadline or self.server.poll() is not None:
                raise Failure("the test's results server did not start")
            time.sleep(0.01)
        with open(port_file) as f:
            self.results_env = {"VELTRIM_RESULTS_HOST": "127.0.0.1:" + f.read().strip(),
                                "VELTRIM_RESULTS_CA_BUNDLE": cert,
                                "no_proxy": "127.0.0.1", "NO_PROXY": "127.0.0.1"}
        log("results server on %s, never answering" % self.results_env["VELTRIM_RESULTS_HOST"])

    def start_silent_name_server(self):
        """A name server on a loopback address that reads every query and never answers, and a
        resolv.conf that names it alone with the resolver's longest waits: a lookup lasts minutes."""
        for address in ("127.0.53.1", "127.0.53.2", "127.53.0.1"):
            sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                sock.bind((address, 53))
            except OSError:
                sock.close()
                continue
            self.name_server = sock
            break
        if self.name_server is None:
            raise Failure("no loopback address is free on port 53 for the test's name server")
        sock = self.name_server
        with open(self.resolv_conf, "w") as f:
            f.write("nameserver %s\noptions timeout:30 attempts:5\n" % sock.getsockname()[0])

        def drop():
            while True:
                try:
                    sock.recv(4096)
                except OSError:
                    return  # closed at the end
                self.queries += 1

        threading.Thread(target=drop, daemon=True).start()
        # A name only a name server can answer, in the domain reserved never to exist.
        self.results_env = {"VELTRIM_RESULTS_HOST": "results.silent-name-server.invalid"}
        log("name server on %s:53, never answering" % sock.getsockname()[0])

    def start_program(self):
        env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "XDG_CONFIG_HOME"):
            env.pop(name, None)
        env.update({
            "DISPLAY": self.display,
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config,
            "PATH": self.bin + os.pathsep + env.get("PATH", "/usr/bin:/bin"),
        })
        env.update(self.results_env)
        self.app_log = open(os.path.join(self.artifacts, "program-output.txt"), "w")
        command = [os.path.abspath(self.args.program)]
        if getattr(self.args, "lookup_hangs", False):
            # The test's resolv.conf stands over the system's for the program alone; unshare and sh end
            # in the program itself (exec), so that the process started here is the program.
            command = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                       'mount --bind "$0" /etc/resolv.conf && exec "$@"', self.resolv_conf] + command
        # A program started with SIGHUP ignored (under nohup) keeps it ignored, as it should; the tests
        # that send it one start it as a terminal does, with the signal's default, however they were run.
        hangup = signal.getsignal(signal.SIGHUP)
        if hangup == signal.SIG_IGN:
            signal.signal(signal.SIGHUP, signal.SIG_DFL)
        try:
            self.app = subprocess.Popen(command, env=env, cwd=self.work,
                                        stdout=self.app_log, stderr=subprocess.STDOUT)
        finally:
            if hangup == signal.SIG_IGN:
                signal.signal(signal.SIGHUP, hangup)
        log("started %s (pid %d)" % (self.args.program, self.app.pid))

    def stop_everything(self):
        self.watching = False
        if self.app and self.app.poll() is None:
            self.app.send_signal(signal.SIGTERM)
            try:
                self.app.wait(15)
            except subprocess.TimeoutExpired:
                self.app.kill()
                self.app.wait()
        if self.app_log:
            self.app_log.close()
        if self.server and self.server.poll() is None:
            self.server.terminate()
            self.server.wait()
        if self.name_server:
            self.name_server.close()
        if self.screen:
            self.screen.close()
        if self.xvfb and self.xvfb.poll() is None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()

    # --- X helpers ----------------------------------------------------------------------------------

    def xdotool(self, *words, check=True):
        r = subprocess.run(["xdotool"] + [str(w) for w in words], env=dict(os.environ, DISPLAY=self.display),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if check and r.returncode != 0:
            raise Failure("xdotool %s failed: %s" % (" ".join(map(str, words)), r.stderr.strip()))
        return r.stdout

    def alive(self):
        if self.app.poll() is not None:
            raise Failure("the program ended unexpectedly with status %d (output: %s)"
                          % (self.app.returncode, os.path.join(self.artifacts, "program-output.txt")))

    def find_window(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.alive()
            ids = self.xdotool("search", "--onlyvisible", "--pid", self.app.pid, check=False).split()
            if not ids:
                ids = self.xdotool("search", "--onlyvisible", "--name", "^veltrim$", check=False).split()
            if ids:
                self.window = ids[-1]
                return
            time.sleep(0.1)
        raise Failure("no window of the program appeared within %d s" % timeout)

    def geometry(self):
        out = self.xdotool("getwindowgeometry", "--shell", self.window)
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def to_screen(self, ux, uy):
        """Interface units of the main window to screen pixels."""
        return (int(round(self.origin[0] + ux * self.scale)), int(round(self.origin[1] + uy * self.scale)))

    def move(self, ux, uy):
        x, y = self.to_screen(ux, uy)
        self.xdotool("mousemove", x, y)

    def click(self, ux, uy, what):
        """A person's click: point, let the widget notice the pointer, press, hold, release."""
        log("click %s at (%g, %g)" % (what, ux, uy))
        self.move(ux, uy)
        time.sleep(self.args.settle)
        self.xdotool("mousedown", 1)
        time.sleep(self.args.settle)
        self.xdotool("mouseup", 1)
        time.sleep(self.args.settle)

    def press(self, ux, uy, what, before, seen_what, seen, name, attempts=3):
        """Clicks until `seen` holds on a screenshot: a click that the program missed (pressed and
        released between two of its frames on a busy machine) is made again while `before`, the
        state the click should leave, still holds."""
        for attempt in range(1, attempts + 1):
            self.click(ux, uy, what)
            try:
                return self.wait_for(seen_what, seen, self.args.timeout / attempts, name)
            except Failure:
                if attempt == attempts or not before(self.grab()):
                    raise
                log("the click was not taken; again")

    def drag(self, ux, uy, to_ux, what):
        """Presses at (ux, uy), moves in steps to to_ux on the same row, releases there."""
        log("drag %s from (%g, %g) to x %g" % (what, ux, uy, to_ux))
        self.move(ux, uy)
        time.sleep(self.args.settle)
        self.xdotool("mousedown", 1)
        time.sleep(self.args.settle)
        steps = 8
        for i in range(1, steps + 1):
            self.move(ux + (to_ux - ux) * i / steps, uy)
            time.sleep(self.args.settle / 2)
        time.sleep(self.args.settle)
        self.xdotool("mouseup", 1)
        time.sleep(self.args.settle)

    # --- screenshots and probes ----------------------------------------------------------------------

    def grab(self):
        """A screenshot of the program's window (or the whole screen before it is known)."""
        if self.window is None or self.size is None:
            return self.screen.grab()
        return self.screen.grab(self.origin + self.size)

    def shot(self, name=None):
        s = self.grab()
        if name:
            self.shot_count += 1
            path = os.path.join(self.artifacts, "%02d-%s.png" % (self.shot_count, name))
            s.save_png(path)
            self.last_shot_path = path
        return s

    def at(self, s, ux, uy):
        return s.pixel(*self.to_screen(ux, uy))

    def wait_for(self, what, predicate, timeout, name):
        """Screenshots until predicate(shot) holds; keeps the first shot that satisfies it."""
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            self.alive()
            last = self.grab()
            if predicate(last):
                self.shot_count += 1
                path = os.path.join(self.artifacts, "%02d-%s.png" % (self.shot_count, name))
                last.save_png(path)
                self.last_shot_path = path
                log("seen: %s (%s)" % (what, os.path.basename(path)))
                return last
            time.sleep(0.05)
        path = os.path.join(self.artifacts, "failed-%s.png" % name)
        if last:
            last.save_png(path)
        raise Failure("not seen within %d s: %s (last screenshot %s)" % (timeout, what, path))

    def expect(self, condition, text):
        if not condition:
            raise Failure("%s (screenshot %s)" % (text, self.last_shot_path))
        log("ok: " + text)

    # Probes of the screens, at scale 1 unless the scale has changed. Places are those of the main
    # window and its sub-windows centred on the 860 x 620 interface.

    def card_selected(self, s):
        # The selected card's header band (FOCU) at the card's place (50, 40) in the strip.
        return near(self.at(s, 60, 66), FOCU, 24)

    def start_enabled(self, s):
        # The Start button (20, 560, 260, 40) in the click colour (greenish), not the grey of a
        # button that cannot act.
        r, g, b = self.at(s, 30, 590)
        return g - r > 50

    def sub_window_at(self, s, ux, uy):
        return near(self.at(s, ux, uy), SUB_WINDOW, 14)

    def text_pixels(self, s, ux, uy, uw, uh, colour, tolerance=40):
        """Screen pixels of the interface rectangle (ux, uy, uw, uh) near `colour`: the glyph cores of a
        label drawn in that colour."""
        left, top = self.to_screen(ux, uy)
        right, bottom = self.to_screen(ux + uw, uy + uh)
        return sum(1 for y in range(top, bottom) for x in range(left, right)
                   if near(s.pixel(x, y), colour, tolerance))

    def version_text_shown(self, s, ux, uy, uw, uh, where):
        # "Brennova Veltrim v1.0.8" in the accent colour leaves a few hundred such pixels at scale 1.
        count = self.text_pixels(s, ux, uy, uw, uh, ACNT)
        self.expect(count > 60 * self.scale * self.scale,
                    "the version text is shown %s (%d text pixels)" % (where, count))

    # --- the journey ---------------------------------------------------------------------------------

    def run(self):
        self.prepare_folders()
        var_tmp_before = os.path.exists(os.path.join("/var/tmp", TEST_FILE))
        self.start_display()
        if getattr(self.args, "lookup_hangs", False):
            self.start_silent_name_server()
        else:
            self.start_results_server()
        self.start_program()
        started = time.monotonic()
        self.find_window(self.args.timeout)
        log("window %s after %.1f s" % (self.window, time.monotonic() - started))
        self.step_main_window()
        self.step_choose_volume()
        self.step_parameters()
        self.step_run()
        if getattr(self.args, "lookup_hangs", False):
            self.step_quit_while_lookup_hangs()
            self.step_no_test_file_left(var_tmp_before)
            log("PASS: the program ended at once while the results host's lookup hung (%d screenshots in %s)"
                % (self.shot_count, self.artifacts))
            return
        self.step_export()
        self.step_settings()
        self.step_quit()
        self.step_no_test_file_left(var_tmp_before)
        self.judge_read_gauge()
        log("PASS: the program was used end to end (%d screenshots in %s)"
            % (self.shot_count, self.artifacts))

    def settled_geometry(self, timeout):
        """The window's place and size once two readings half a second apart agree (the window layer
        moves and sizes the window after it has appeared)."""
        deadline = time.monotonic() + timeout
        last = self.geometry()
        while time.monotonic() < deadline:
            time.sleep(0.5)
            self.alive()
            now = self.geometry()
            if now == last:
                return now
            last = now
        return last

    def step_main_window(self):
        x, y, w, h = self.settled_geometry(self.args.timeout)
        self.origin, self.size = (x, y), (w, h)
        log("main window at (%d, %d), %d x %d" % (x, y, w, h))
        self.expect((w, h) == (BASE_W, BASE_H), "the main window is %d x %d at scale 1" % (BASE_W, BASE_H))
        # Discovery runs after the window opens; the card rises into the strip within a second.
        s = self.wait_for("this machine's disk as the selected card", self.card_selected, self.args.timeout,
                          "main-window")
        self.idle = s
        # The header image covers the top, the bottom bar the lower part: neither is the clear colour.
        self.expect(self.start_enabled(s), "Start is enabled: the disk has a volume to test on")
        self.expect(near(self.at(s, 533, 372), ACNT, 40), "the \"Benchmark parameters\" button is shown")
        # The top label (W - 230, 0, 220, 30), right of the title.
        self.version_text_shown(s, BASE_W - 230, 4, 220, 22, "in the main window's title bar")

    def step_choose_volume(self):
        # The selected card's first volume button: 180 x 24 at (card x + 30, card y + 200).
        # The volume dialog, 360 x 240 centred on the view: (250, 190); its body below the details.
        dialog_open = lambda s: self.sub_window_at(s, 262, 420)
        dialog = self.press(170, 252, "the card's first volume button", lambda s: not dialog_open(s),
                            "the volume dialog", dialog_open, "volume-dialog")
        r, g, b = self.at(dialog, 330, 395)
        self.expect(g - r > 50, "\"Use this volume for testing\" is enabled: the volume is writable")
        self.expect(near(self.at(dialog, 60, 66), tuple(c // 4 for c in FOCU), 24),
                    "the modal dialog dims the main window behind it")
        # "Use this volume for testing" at (65, 190) in the dialog, 240 x 30.
        self.press(435, 395, "\"Use this volume for testing\"", dialog_open,
                   "the dialog closed and the card shown again",
                   lambda s: not dialog_open(s) and self.card_selected(s), "volume-chosen")

    def step_parameters(self):
        # The window (270, 85, 320, 450): its body below the "Defaults" button.
        window_open = lambda s: self.sub_window_at(s, 280, 527)
        s = self.press(430, 380, "\"Benchmark parameters\"", lambda s: not window_open(s),
                       "the parameters window", window_open, "parameters-window")
        # Knobs (radius 6 around the slider's middle row) on sliders 170 wide at x 290: 5 repetitions of
        # 2..10 at 290 + trunc(3/8 x 170) = 353, 512 MB of 64..1024 at 290 + trunc(448/960 x 170) = 369.
        rows = [("repetitions", 164, 353), ("file size", 244, 369)]
        for name, cy, kx in rows:
            self.expect(not self.sub_window_at(s, kx, cy - 4), "the %s knob stands at x %d" % (name, kx))
            self.expect(self.sub_window_at(s, 292, cy - 4), "the %s slider's left end is free" % name)
        for name, cy, kx in rows:
            self.drag(kx, cy, 250, "the %s slider to its left end" % name)
        s = self.wait_for("both knobs at their sliders' left ends",
                          lambda s: all(not self.sub_window_at(s, 291, cy - 4)
                                        and self.sub_window_at(s, kx, cy - 4) for _, cy, kx in rows),
                          self.args.timeout, "parameters-set")
        # The window's close button (6, 6, 20, 20).
        self.press(286, 101, "the parameters window's close button", window_open,
                   "the parameters window closed", lambda s: not window_open(s) and self.card_selected(s),
                   "parameters-closed")

    def needle_angle(self, s, cx, cy):
        """The needle's direction in degrees (clockwise from +x, y down): the whitest point on the
        circle of 85 units about the gauge's centre (between the hub and the scale band)."""
        best, best_angle = -1, None
        for tenth in range(0, 3600, 5):
            a = math.radians(tenth / 10)
            p = self.at(s, cx + 85 * math.cos(a), cy + 85 * math.sin(a))
            v = min(p)  # white has all three channels high; the coloured band has not
            if v > best:
                best, best_angle = v, tenth / 10
        return best_angle, best

    def watch_test_files(self, folders):
        """Notes every moment a test file exists in one of the folders, on its own thread."""
        self.watching = True

        def loop():
            while self.watching:
                for folder in folders:
                    if os.path.exists(os.path.join(folder, TEST_FILE)):
                        self.seen_test_files.add(folder)
                time.sleep(0.005)

        t = threading.Thread(target=loop, daemon=True)
        t.start()
        return t

    def bar_colours(self, s):
        """Which bar colours the benchmark graph (20, 40, 820, 320) shows: a sparse scan of its plot."""
        seen = set()
        for uy in range(80, 300, 4):
            for ux in range(60, 800, 3):
                p = self.at(s, ux, uy)
                if near(p, WRITE_BARS, 40):
                    seen.add("write")
                elif near(p, READ_BARS, 40):
                    seen.add("read")
            if len(seen) == 2:
                break
        return seen

    def step_run(self):
        # Gauges: 150 x 150 at (40, 330) and (600, 330), centred at x + 0.75 w; the number in the
        # middle shows the speed at once, the needle follows it a tenth of the way per frame.
        gauges = {"write": (152.5, 442.5), "read": (712.5, 442.5)}
        idle_needles, idle_numbers = {}, {}
        for name, (cx, cy) in gauges.items():
            angle, level = self.needle_angle(self.idle, cx, cy)
            idle_needles[name] = angle
            idle_numbers[name] = self.gauge_number(self.idle, cx, cy)
            self.expect(level > 200 and abs(angle - 120) < 4,
                        "the %s gauge's needle rests at 120 degrees before the run (%.1f)" % (name, angle))
        graph_area = self.to_screen(20, 40) + (int(820 * self.scale), int(320 * self.scale))
        watcher = self.watch_test_files([self.home + "/", "/var/tmp/"])
        self.click(150, 580, "\"Start benchmark\"")
        started = time.monotonic()
        # While the run goes the graph replaces the cards and the parameters button is hidden; the
        # results window (760 x 520 at (50, 50)) opens by itself at the end. Frames are taken as fast
        # as they come and looked at afterwards (at most 200 kept, evenly spread).
        results_open = lambda s: self.sub_window_at(s, 70, 560)
        frames = []
        deadline = started + self.args.run_timeout
        idle_since, presses = time.monotonic(), 1
        while True:
            self.alive()
            if time.monotonic() > deadline:
                raise Failure("the results window did not open within %d s of Start" % self.args.run_timeout)
            s = self.grab()
            if results_open(s):
                break
            if not (self.card_selected(s) and near(self.at(s, 533, 372), ACNT, 40)):
                idle_since = None
            elif idle_since is not None and time.monotonic() - idle_since > 10 and presses < 3:
                log("Start was not taken; again")
                self.click(150, 580, "\"Start benchmark\"")
                idle_since, presses = time.monotonic(), presses + 1
            frames.append((time.monotonic() - started, s))
            if len(frames) >= 200:
                frames = frames[::2]
            time.sleep(0.005)
        run_time = time.monotonic() - started
        self.watching = False
        watcher.join()
        running = []  # (seconds since Start, gauges that moved, graph area checksum)
        kept = {}
        bars = set()
        for t, s_run in frames:
            if self.card_selected(s_run) or near(self.at(s_run, 533, 372), ACNT, 40):
                continue  # not yet (or no longer) drawn as running
            moved = set()
            for name, (cx, cy) in gauges.items():
                if (self.gauge_number(s_run, cx, cy) != idle_numbers[name]
                        or abs(self.needle_angle(s_run, cx, cy)[0] - idle_needles[name]) > 1.5):
                    moved.add(name)
                    kept.setdefault(name, s_run)
            running.append((t, moved, zlib.crc32(s_run.region(*graph_area))))
            kept.setdefault("first", s_run)
            kept["last"] = s_run
            new_bars = self.bar_colours(s_run) - bars if len(bars) < 2 else set()
            if new_bars:
                bars |= new_bars
                kept.setdefault("bars-" + "-".join(sorted(bars)), s_run)
        frames = None
        log("the run took about %.1f s; %d frames of it caught" % (run_time, len(running)))
        for t, moved, _ in running[:: max(1, len(running) // 12)]:
            log("  at %.2f s: gauges off their rest: %s" % (t, ", ".join(sorted(moved)) or "none"))
        for name, frame in kept.items():
            self.shot_count += 1
            path = os.path.join(self.artifacts, "%02d-running-%s.png" % (self.shot_count, name))
            frame.save_png(path)
            self.last_shot_path = path
        # On a fast disk with a quiet machine the whole run (2 x 64 MB) can end within a few of the
        # program's frames, before a screenshot catches one; the run's screens are then judged only when
        # the passes the program printed lasted long enough to be drawn and grabbed.
        self.app_log.flush()
        with open(os.path.join(self.artifacts, "program-output.txt"), errors="replace") as f:
            passes = pass_seconds(f.read())
        if sum(passes) < 1.0:
            log("NOTE: the run's passes (%s s) were too short to be watched frame by frame; "
                "the gauges are judged after it" % ", ".join("%.2f" % v for v in passes))
        else:
            self.expect(len(running) > 0,
                        "frames of the running benchmark were seen (the graph instead of the cards)")
            self.expect(len({crc for *_, crc in running}) > 1, "the benchmark graph changed during the run")
            self.expect(bars == {"write", "read"},
                        "the graph showed write and read bars (%s)" % ", ".join(sorted(bars)))
            self.expect("write" in kept, "the write gauge moved during the run")
        # A read pass on a fast disk can end between two of the program's frames (about 12 a second
        # on a busy machine), and then the read gauge never shows it; that is judged at the end, from
        # the pass times the program prints.
        self.read_gauge_moved = "read" in kept
        self.gauges, self.idle_numbers, self.idle_needles = gauges, idle_numbers, idle_needles
        self.shot_count += 1
        path = os.path.join(self.artifacts, "%02d-results-window.png" % self.shot_count)
        s.save_png(path)
        self.last_shot_path = path
        log("seen: the results window (%s)" % os.path.basename(path))
        # The results window is modal over the main window: the bottom bar behind it is dimmed.
        self.expect(brightness(self.at(s, 20, 600)) <= brightness(self.at(self.idle, 20, 600)) * 0.3 + 8,
                    "the modal results window dims the main window")
        # Export (400, 460, 160, 40) in the window is enabled once the run's results document is made:
        # the run builds it at its end, after reading the system's information, and the window may show
        # a frame before that.
        export_enabled = lambda shot: (lambda r, g, b: g - r > 50)(*self.at(shot, 460, 515))
        if not export_enabled(s):
            log("Export is grey while the results document is made; waiting")
            self.wait_for("Export enabled", export_enabled, self.args.timeout, "results-export-enabled")

    def gauge_number(self, s, cx, cy):
        """A checksum of the speed printed in the gauge's middle."""
        x, y = self.to_screen(cx - 38, cy - 14)
        return zlib.crc32(s.region(x, y, int(76 * self.scale), int(32 * self.scale)))

    def step_export(self):
        for attempt in range(1, 4):
            self.click(530, 530, "\"Export\"")
            deadline = time.monotonic() + self.args.timeout / 3
            while not os.path.exists(self.export_path) and time.monotonic() < deadline:
                self.alive()
                time.sleep(0.1)
            if os.path.exists(self.export_path) or os.path.exists(self.panel_args):
                break
            log("Export was not taken; again")
        self.expect(os.path.exists(self.panel_args), "the save panel was asked for a path")
        with open(self.panel_args) as f:
            panel = f.read().splitlines()
        log("save panel arguments: %s" % panel)
        self.expect("--save" in panel, "the panel was a save panel")
        suggested = [a for a in panel if a.startswith("--filename=")]
        self.expect(len(suggested) == 1
                    and os.path.basename(suggested[0]).startswith("Benchmark results for ")
                    and suggested[0].endswith(".json")
                    and suggested[0].startswith("--filename=" + self.home + "/"),
                    "the panel suggested \"Benchmark results for <disk>.json\" in the home folder")
        self.expect(os.path.exists(self.export_path), "Export wrote the chosen file")
        # Written whole, but give a slow write a moment before it is read.
        time.sleep(0.2)
        with open(self.export_path) as f:
            text = f.read()
        try:
            doc = json.loads(text)
        except ValueError as e:
            raise Failure("the exported results document does not parse: %s: %r" % (e, text[:200]))
        writes, reads = doc.get("writeResults"), doc.get("readResults")
        log("write speeds %s MB/s, read speeds %s MB/s" % (writes, reads))
        for name, values in (("write", writes), ("read", reads)):
            self.expect(isinstance(values, list) and len(values) == 2
                        and all(isinstance(v, (int, float)) and v > 0 for v in values),
                        "the document holds two %s speeds above zero" % name)
        params = doc.get("params", {})
        self.expect(params.get("iterations") == 2, "the document's run had 2 repetitions")
        self.expect(params.get("fileSize") == 64 * 1048576, "the document's run had a 64 MB test file")
        # The disk and volume of the run are this machine's: the kernel's disk of that name, of that size,
        # and a mounted file system whose test folder the run used.
        disk, volume = params.get("diskDetails", {}), params.get("volumeDetails", {})
        name = disk.get("identifier", "")
        log("the run's disk: %s (%s), volume %s on %s"
            % (name, disk.get("name"), volume.get("name"), volume.get("path")))
        sys_block = os.path.join("/sys/block", str(name))
        self.expect(bool(name) and os.path.isdir(sys_block),
                    "the run's disk %r is a disk of this machine" % name)
        with open(os.path.join(sys_block, "size")) as f:
            sectors = int(f.read())
        self.expect(disk.get("capacity") == sectors * 512,
                    "the run's disk has this machine's disk's capacity")
        self.expect(os.path.ismount(volume.get("path", "")),
                    "the run's volume %r is mounted here" % volume.get("path"))
        self.benchmark_folder = params.get("benchmarkFolder", "")
        self.expect(volume.get("resolvedPath") == self.benchmark_folder,
                    "the run used the chosen volume's test folder")
        self.expect(isinstance(self.benchmark_folder, str) and self.benchmark_folder.endswith("/")
                    and os.path.isdir(self.benchmark_folder),
                    "the run's test folder %r is a folder" % self.benchmark_folder)
        if os.path.realpath(self.benchmark_folder) == os.path.realpath(self.home):
            log("the run's test folder is the home folder, as for the root volume")
            self.expect(self.home + "/" in self.seen_test_files,
                        "the test file was seen in the home folder during the run")
        # Close the results window with its close button (6, 6, 20, 20).
        results_open = lambda s: self.sub_window_at(s, 70, 560)
        s = self.press(66, 66, "the results window's close button", results_open, "the results window closed",
                       lambda s: not results_open(s), "results-closed")
        # The gauges keep the last speeds of the run.
        for name, (cx, cy) in self.gauges.items():
            shows = self.gauge_number(s, cx, cy) != self.idle_numbers[name]
            log("after the run the %s gauge %s" % (name, "shows a speed" if shows else "still shows 0"))
            if name == "read":
                self.read_gauge_moved |= shows
            # A pass no frame saw still leaves its kept speed on the gauge.
            self.expect(shows, "after the run the %s gauge keeps its last speed" % name)
        r, g, b = self.at(s, 600, 590)
        self.expect(g - r > 50, "\"Benchmark Results\" is enabled after the run")

    def step_settings(self):
        before = os.stat(self.settings_path).st_mtime_ns if os.path.exists(self.settings_path) else None
        log("user settings file before \"Big\": %s" % ("absent" if before is None else "present"))
        # The gear button (W - 30, 350, 30, 30).
        # The settings window (250, 120, 360, 380): its body at the bottom left.
        settings_open = lambda s: self.sub_window_at(s, 258, 492)
        s = self.press(845, 365, "the settings button", lambda s: not settings_open(s), "the settings window",
                       settings_open, "settings-window")
        self.expect(near(self.at(s, 500, 225), ACNT, 48), "the \"Big\" button is drawn in the accent colour")
        # The version label (20, 50, 320, 30) in the window, above the scale buttons.
        self.version_text_shown(s, 270, 172, 320, 26, "in the settings window above the scale buttons")
        # "Big" at (240, 100, 100, 30) in the window.
        for attempt in range(1, 4):
            self.click(540, 235, "\"Big\"")
            deadline = time.monotonic() + self.args.timeout / 3
            geometry = self.geometry()
            while geometry[2:] == (BASE_W, BASE_H) and time.monotonic() < deadline:
                self.alive()
                time.sleep(0.1)
                geometry = self.geometry()
            if geometry[2:] != (BASE_W, BASE_H) or not settings_open(self.grab()):
                break
            log("\"Big\" was not taken; again")
        geometry = self.settled_geometry(self.args.timeout)
        log("window after \"Big\": at (%d, %d), %d x %d" % geometry)
        self.expect(geometry[2:] == (1290, 930), "\"Big\" made the window 1290 x 930")
        centred = ((SCREEN_W - 1290) // 2, (SCREEN_H - 930) // 2)
        self.expect(all(abs(a - b) <= 1 for a, b in zip(geometry[:2], centred)),
                    "the resized window is centred on the screen at %s" % (centred,))
        self.origin, self.size, self.scale = geometry[:2], geometry[2:], 1.5
        # The settings window keeps its place in interface units, now drawn half again as large.
        # After the resize the cards slide in again (slowly under the sanitizers): wait for the card too.
        dimmed_card = tuple(c // 4 for c in FOCU)
        s = self.wait_for("the settings window drawn at scale 1.5",
                          lambda s: self.sub_window_at(s, 258, 492) and near(self.at(s, 60, 66), dimmed_card, 24),
                          self.args.timeout, "settings-big")
        self.expect(near(self.at(s, 60, 66), tuple(c // 4 for c in FOCU), 24),
                    "the selected card, dimmed behind the settings window, is drawn at scale 1.5")
        self.version_text_shown(s, 270, 172, 320, 26, "in the settings window at scale 1.5")
        # The file is written off the frame's thread: waited for.
        deadline = time.monotonic() + self.args.timeout
        while time.monotonic() < deadline:
            try:
                with open(self.settings_path) as f:
                    if json.load(f).get("GUIScale") == 1.5:
                        break
            except (OSError, ValueError):
                pass
            time.sleep(0.05)
        self.expect(os.path.exists(self.settings_path),
                    "the user's settings file %s was written" % self.settings_path)
        after = os.stat(self.settings_path).st_mtime_ns
        self.expect(before is None or after != before, "the user's settings file was rewritten")
        with open(self.settings_path) as f:
            settings = json.load(f)
        self.expect(settings.get("GUIScale") == 1.5, "the settings file holds the scale 1.5")
        self.expect(isinstance(settings.get("ColorThemeValues"), list) and settings["ColorThemeValues"],
                    "the settings file keeps the colour themes")

    def step_quit(self):
        log("Ctrl+Q")
        self.move(430, 300)
        # The run's upload is still waiting for the server's answer unless it already hit the post's
        # 60 s limit: leaving then must not wait for it.
        request = os.path.join(self.server_dir, "request-1.head")
        self.expect(os.path.exists(request), "the run was posted to the results server")
        waiting = time.time() - os.path.getmtime(request) < 55
        pressed = time.monotonic()
        self.xdotool("key", "ctrl+q")
        try:
            code = self.app.wait(self.args.timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end within %d s of Ctrl+Q" % self.args.timeout)
        took = time.monotonic() - pressed
        self.expect(code == 0, "Ctrl+Q ended the program with status 0 (status %d)" % code)
        if waiting:
            # The upload is given up within a fraction of a second; the rest is the renderer's end on a
            # busy machine (or under the sanitizers). A program that waited for the upload would take
            # the rest of the post's 60 s.
            self.expect(took < EXIT_LIMIT,
                        "Ctrl+Q ended the program in %.1f s while the upload still waited" % took)
        else:
            log("NOTE: the upload had already given up when Ctrl+Q was pressed; Ctrl+Q took %.1f s" % took)

    def step_quit_while_lookup_hangs(self):
        # The run's upload looks the results host up as soon as the run has ended.
        deadline = time.monotonic() + 20
        while self.queries == 0 and time.monotonic() < deadline:
            time.sleep(0.01)
        self.expect(self.queries > 0, "the run's upload asked the test's name server for the results host")
        self.shot("lookup-under-way")
        time.sleep(0.5)  # the lookup goes on: no answer comes
        log("Ctrl+Q")
        self.move(430, 300)
        pressed = time.monotonic()
        self.xdotool("key", "ctrl+q")
        try:
            code = self.app.wait(self.args.timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end within %d s of Ctrl+Q" % self.args.timeout)
        took = time.monotonic() - pressed
        log("the program ended %.2f s after Ctrl+Q" % took)
        self.expect(code == 0, "Ctrl+Q ended the program with status 0 (status %d)" % code)
        self.expect(took < EXIT_LIMIT, "Ctrl+Q ended the program in %.2f s while the lookup hung" % took)
        self.app_log.flush()
        with open(os.path.join(self.artifacts, "program-output.txt"), errors="replace") as f:
            self.expect("Results upload aborted: the program is ending" in f.read(),
                        "the upload was given up at the exit")

    def judge_read_gauge(self):
        with open(os.path.join(self.artifacts, "program-output.txt"), errors="replace") as f:
            seconds = read_pass_seconds(f.read())
        log("read passes took %s s" % seconds)
        if self.read_gauge_moved:
            log("ok: the read gauge moved")
            return
        # At the slowest frame rate seen here (about 4 frames a second under the sanitizers on a busy
        # machine) a pass of half a second is drawn at least once.
        self.expect(not seconds or max(seconds) < 0.5,
                    "the read gauge moved, as a read pass of %.2f s was long enough to be drawn"
                    % max(seconds))
        log("NOTE: the read gauge never showed a speed: every read pass (%s s) ended between two frames"
            % ", ".join("%.2f" % v for v in seconds))

    def step_no_test_file_left(self, var_tmp_before):
        left = []
        for root, _, files in os.walk(self.work):
            if TEST_FILE in files:
                left.append(os.path.join(root, TEST_FILE))
        if self.benchmark_folder:  # known from the exported document
            candidate = os.path.join(self.benchmark_folder, TEST_FILE)
            if os.path.exists(candidate):
                left.append(candidate)
        if not var_tmp_before and os.path.exists(os.path.join("/var/tmp", TEST_FILE)):
            left.append(os.path.join("/var/tmp", TEST_FILE))
        self.expect(not left, "no %s is left behind (%s)" % (TEST_FILE, ", ".join(left) or "none found"))


def pass_seconds(output):
    """The times of every write and read pass that the program printed ("WRITE ... time = 0.10 s")."""
    seconds = []
    for line in output.splitlines():
        if (line.startswith("READ ") or line.startswith("WRITE ")) and "time = " in line:
            try:
                seconds.append(float(line.split("time = ", 1)[1].split()[0]))
            except ValueError:
                pass
    return seconds


def read_pass_seconds(output):
    """The times of the read passes that the program printed ("READ ... time = 0.10 s, ...")."""
    seconds = []
    for line in output.splitlines():
        if line.startswith("READ ") and "time = " in line:
            try:
                seconds.append(float(line.split("time = ", 1)[1].split()[0]))
            except ValueError:
                pass
    return seconds


def program_arguments(description):
    """The arguments every test of the real program takes; a test adds its own."""
    p = argparse.ArgumentParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--program", required=True, help="the built program (bin/veltrim)")
    p.add_argument("--work", required=True, help="work folder, emptied first: home, settings, stand-in tools")
    p.add_argument("--artifacts", required=True, help="folder for the screenshots and the program's output")
    p.add_argument("--timeout", type=float, default=60, help="seconds to wait for each screen")
    p.add_argument("--run-timeout", type=float, default=300, help="seconds to wait for the benchmark's end")
    p.add_argument("--settle", type=float, default=0.25, help="seconds between the steps of a click")
    return p


def tools_missing():
    """Says which tool the tests need is missing; False when all are there."""
    for tool in ("Xvfb", "xdotool"):
        if shutil.which(tool) is None:
            print("FAIL: %s is missing (scripts/install-deps.sh installs it)" % tool)
            return True
    return False


def run_driver(driver):
    """Runs a driver to its end and prints the last of the program's output: 0 when it passed, else 1."""
    # A stop from outside (the test runner's time limit) still ends the program and the display.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        driver.run()
        return 0
    except Failure as e:
        log("FAIL: %s" % e)
        return 1
    finally:
        driver.stop_everything()
        out = os.path.join(driver.artifacts, "program-output.txt")
        if os.path.exists(out):
            with open(out, errors="replace") as f:
                tail = f.read()[-4000:]
            print("--- program output (last part) ---\n%s" % tail, flush=True)


def main():
    p = program_arguments(__doc__)
    p.add_argument("--lookup-hangs", action="store_true",
                   help="the results host's lookup never ends; quit at once after the run")
    args = p.parse_args()
    if tools_missing():
        return 1
    if args.lookup_hangs and os.geteuid() != 0:
        print("SKIP: --lookup-hangs needs root (a mount namespace and a name server on port 53)")
        return 77
    return run_driver(Driver(args))


if __name__ == "__main__":
    sys.exit(main())
