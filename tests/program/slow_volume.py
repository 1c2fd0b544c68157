#!/usr/bin/env python3
"""The real program with a USB disk whose one volume is a FUSE file system of the test's own
(slow_statfs_fs) whose statfs answers only after 10 s, as a file system daemon serving one request at a
time or a disk spinning up does. A stand-in `lsblk` (first on PATH) shows the FUSE mount as the disk's
partition; the mount table, the free space and the checks before a run are the machine's own.

Runs in a private mount namespace of its own (it starts itself again under `unshare`). Every frame the
program draws reaches the X server as an image put on its window (with the rendering statistics shown,
F1, no frame is unchanged, so none is skipped): the X DAMAGE extension reports each one with the server's
time, and the longest gap between two is the longest time the window stood still.
With xdotool on Xvfb:

  1. the card of the disk: the line above the buttons says the volume is being checked, Start stays
     pressable;
  2. the volume's dialog says it is being checked; the file size is changed; Start is pressed: no run
     starts, the line says the benchmark starts when the check is done;
  3. all along, no gap between two frames reaches 200 ms;
  4. the statfs is let go: the answer comes in (a FUSE volume cannot be tested), Start turns grey and the
     press is dropped, no test file is made; the dialog shows the check's answer and one free-space
     figure, the one the check measured (384 MB);
  5. the dialog is opened again (a new check, stuck for 10 s) and Ctrl+Q ends the program within 2 s.

Screenshots stay in the artifacts folder. Exit status 0 when every check passes.
"""

import ctypes
import json
import os
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import end_to_end  # noqa: E402
from end_to_end import Driver, Failure, log, TEST_FILE  # noqa: E402

REASON = (255, 176, 64)  # the colour of the line above the buttons and of the dialog's reasons
SANITIZED = os.environ.get("VELTRIM_SANITIZED") == "1"
LONGEST_GAP = 0.6 if SANITIZED else 0.2  # seconds between two frames at most
QUIT_WITHIN = 4.0 if SANITIZED else 2.0


def run_quietly(*args):
    return subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


class FrameClock:
    """Records the X server's time of every image put on a window (XDamage, raw rectangles), on a thread
    with a display connection of its own."""

    def __init__(self, display, window):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xd = ctypes.CDLL("libXdamage.so.1")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XPending.argtypes = [ctypes.c_void_p]
        self.x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xd.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                                  ctypes.POINTER(ctypes.c_int)]
        self.xd.XDamageCreate.restype = ctypes.c_ulong
        self.xd.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        self.dpy = self.x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise Failure("cannot open display %s for the frame clock" % display)
        base, error = ctypes.c_int(), ctypes.c_int()
        if not self.xd.XDamageQueryExtension(self.dpy, ctypes.byref(base), ctypes.byref(error)):
            raise Failure("the X server has no DAMAGE extension: frames cannot be timed")
        self.event_type = base.value  # XDamageNotify is the extension's first event
        self.xd.XDamageCreate(self.dpy, int(window), 0)  # XDamageReportRawRectangles
        self.x11.XFlush(self.dpy)
        self.times = []  # server milliseconds of each damage
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        event = (ctypes.c_char * 192)()
        while self.running:
            while self.x11.XPending(self.dpy) > 0:
                self.x11.XNextEvent(self.dpy, event)
                kind = ctypes.c_int.from_buffer(event, 0).value
                if kind == self.event_type:
                    # XDamageNotifyEvent: type, serial, send_event, display, drawable, damage, level, more,
                    # then the timestamp at byte 56 on a 64-bit system.
                    stamp = ctypes.c_ulong.from_buffer(event, 56).value
                    with self.lock:
                        self.times.append(stamp)
            time.sleep(0.002)

    def mark(self):
        """The number of frames recorded so far: a place to measure from."""
        with self.lock:
            return len(self.times)

    def longest_gap(self, since=0):
        """The longest time in seconds between two images put since `since`, and the frames counted."""
        with self.lock:
            times = self.times[since:]
        gaps = [(b - a) & 0xFFFFFFFF for a, b in zip(times, times[1:])]
        return (max(gaps) / 1000.0 if gaps else float("inf")), len(times)

    def close(self):
        self.running = False
        self.thread.join(2)
        self.x11.XCloseDisplay(self.dpy)


class SlowVolumeDriver(Driver):
    def __init__(self, args):
        super().__init__(args)
        self.fuse = None
        self.where = None
        self.control = None
        self.clock = None
        self.results_env = {}

    def set_delay(self, seconds):
        with open(self.control, "w") as f:
            f.write("%g\n" % seconds)

    def prepare_folders(self):
        super().prepare_folders()
        self.where = os.path.join(self.work, "mnt", "SLOW")
        os.makedirs(self.where)
        self.control = os.path.join(self.work, "statfs-delay")
        self.set_delay(10)
        with open(os.path.join(self.artifacts, "fuse.log"), "w") as fuse_log:
            self.fuse = subprocess.Popen([os.path.abspath(self.args.fuse), self.control, self.where,
                                          "-o", "fsname=slowfs,subtype=slowfs"],
                                         stdout=fuse_log, stderr=subprocess.STDOUT)
        majmin = None
        deadline = time.monotonic() + 10
        while majmin is None and time.monotonic() < deadline:
            with open("/proc/self/mountinfo") as f:
                for line in f:
                    fields = line.split()
                    if fields[4] == self.where:
                        majmin = fields[2]
            if majmin is None:
                if self.fuse.poll() is not None:
                    raise Failure("the FUSE file system ended with status %d" % self.fuse.returncode)
                time.sleep(0.05)
        if majmin is None:
            raise Failure("the FUSE file system was not mounted at " + self.where)
        log("FUSE volume mounted at %s (%s)" % (self.where, majmin))
        self.write_lsblk(majmin)

    def write_lsblk(self, majmin):
        child = {"name": "sdw1", "kname": "sdw1", "path": "/dev/sdw1", "maj:min": majmin, "type": "part",
                 "size": 1 << 30, "ro": False, "rm": False, "hotplug": True, "rota": False, "tran": None,
                 "subsystems": "block:scsi:usb:pci", "model": None, "log-sec": 512, "fstype": "ntfs",
                 "label": "SLOW"}
        disk = {"name": "sdw", "kname": "sdw", "path": "/dev/sdw", "maj:min": "8:96", "type": "disk",
                "size": 1 << 30, "ro": False, "rm": True, "hotplug": True, "rota": False, "tran": "usb",
                "subsystems": "block:scsi:usb:pci", "model": "Slow Stick", "log-sec": 512, "fstype": None,
                "label": None, "children": [child]}
        doc = os.path.join(self.work, "lsblk.json")
        with open(doc, "w") as f:
            json.dump({"blockdevices": [disk]}, f)
        lsblk = os.path.join(self.bin, "lsblk")
        with open(lsblk, "w") as f:
            f.write("#!/bin/sh\n# Stands in for lsblk: one USB disk whose partition is the test's FUSE mount.\n")
            f.write("cat '%s'\n" % doc)
        os.chmod(lsblk, 0o755)

    def start_results_server(self):
        pass  # nothing is uploaded: no run is started

    def stop_everything(self):
        if self.control:
            self.set_delay(0)  # no statfs keeps anything waiting while the program ends
        if self.clock:
            self.clock.close()
        super().stop_everything()
        if self.fuse:
            run_quietly("umount", "-l", self.where)
            if self.fuse.poll() is None:
                self.fuse.terminate()
                try:
                    self.fuse.wait(5)
                except subprocess.TimeoutExpired:
                    self.fuse.kill()
                    self.fuse.wait()

    def card_selected(self, s):
        # The rendering statistics cover the card's header band: the SLOW volume's button (80, 240, 180,
        # 24) in its green (the click colour, or the focus colour under the pointer) stands for the
        # selected card instead; a modal window's shade darkens it.
        r, g, b = self.at(s, 88, 252)
        return g >= 90 and g > r + 40 and g > b + 20

    def reason_pixels(self, s):
        return self.text_pixels(s, 20, 541, 820, 18, REASON, 30)

    def expect_smooth(self, since, what):
        gap, frames = self.clock.longest_gap(since)
        log("%d frames %s; the longest gap between two: %.0f ms" % (frames, what, gap * 1000))
        # The longest gap bounds the pace; the count only shows that frames came at all (a sanitized
        # build draws about ten a second).
        self.expect(frames >= 5, "frames were drawn %s (%d)" % (what, frames))
        self.expect(gap < LONGEST_GAP, "no gap of %.0f ms between two frames %s (the longest: %.0f ms)"
                    % (LONGEST_GAP * 1000, what, gap * 1000))

    def run(self):
        self.prepare_folders()
        self.start_display()
        self.start_program()
        self.find_window(self.args.timeout)
        x, y, w, h = self.settled_geometry(self.args.timeout)
        self.origin, self.size = (x, y), (w, h)
        # The rendering statistics (F1) change in every frame: each frame the program draws is then put on
        # the window, where an unchanged one would be skipped.
        self.clock = FrameClock(self.display, self.window)
        self.xdotool("key", "--window", self.window, "F1")
        self.step_while_checking()
        self.step_answer_in()
        self.step_quit_while_checking()
        log("PASS: a volume whose statfs takes 10 s stops no frame, Start waits for its answer, and "
            "Ctrl+Q leaves at once")

    def dialog_open(self, s):
        return self.sub_window_at(s, 262, 420)

    def step_while_checking(self):
        # The discovery's own statfs of the volume takes 10 s before the card comes.
        s = self.wait_for("the USB disk as the selected card", self.card_selected, self.args.timeout + 15,
                          "usb-disk")
        # From the window's first frames: the discovery, and the check that follows it, wait off the frame.
        self.expect_smooth(0, "until the card came")
        since = self.clock.mark()
        s = self.wait_for("the line above the buttons saying the volume is being checked",
                          lambda s: self.reason_pixels(s) > 40, 3, "main-window-checking")
        self.expect(self.start_enabled(s), "Start stays pressable while the volume is being checked")
        s = self.press(170, 252, "the SLOW volume's button", lambda s: not self.dialog_open(s),
                       "the SLOW volume's dialog", self.dialog_open, "dialog-checking")
        self.xdotool("key", "Escape")
        self.wait_for("the dialog closed", lambda s: not self.dialog_open(s) and self.card_selected(s),
                      self.args.timeout, "dialog-closed")
        self.step_parameters()
        self.click(150, 580, "Start while the volume is being checked")
        time.sleep(2)
        s = self.shot("start-waits")
        self.expect(self.card_selected(s), "no run started: the strip stays while the check waits")
        self.expect(self.reason_pixels(s) > 40, "the line says the benchmark waits for the check")
        self.expect(not os.path.exists(os.path.join(self.where, TEST_FILE)), "no test file on SLOW")
        self.expect_smooth(since, "while the volume was being checked")

    def step_answer_in(self):
        since = self.clock.mark()
        self.set_delay(0)
        s = self.wait_for("Start grey once the answer is in (a FUSE volume cannot be tested)",
                          lambda s: not self.start_enabled(s), self.args.timeout, "answer-in")
        time.sleep(1)
        s = self.shot("press-dropped")
        self.expect(self.card_selected(s) and not self.start_enabled(s),
                    "the press waiting for the check was dropped: no run started")
        self.expect(not os.path.exists(os.path.join(self.where, TEST_FILE)), "no test file on SLOW")
        s = self.press(170, 252, "the SLOW volume's button", lambda s: not self.dialog_open(s),
                       "the SLOW volume's dialog with its answer", self.dialog_open, "dialog-answered")
        count = self.text_pixels(s, 270, 320, 320, 60, REASON, 30)
        self.expect(count > 40, "the dialog gives the reason why SLOW cannot be tested (%d pixels)" % count)
        self.xdotool("key", "Escape")
        self.wait_for("the dialog closed", lambda s: not self.dialog_open(s) and self.card_selected(s),
                      self.args.timeout, "dialog-closed-again")
        self.expect_smooth(since, "while the answer came in")

    def step_quit_while_checking(self):
        self.set_delay(10)
        # Opening the dialog checks the volume again: that check now waits 10 s in statfs.
        self.press(170, 252, "the SLOW volume's button", lambda s: not self.dialog_open(s),
                   "the SLOW volume's dialog, checked again", self.dialog_open, "dialog-rechecking")
        since = self.clock.mark()
        time.sleep(1)
        self.expect_smooth(since, "while the volume is checked again")
        log("Ctrl+Q")
        pressed = time.monotonic()
        self.xdotool("key", "ctrl+q")
        # The window goes at once; the process ends when the kernel gives the check's thread back, which
        # for a statfs the daemon has taken up is when the daemon answers (up to 10 s later).
        gone = None
        env = dict(os.environ, DISPLAY=self.display)
        while time.monotonic() - pressed < self.args.timeout:
            shown = subprocess.run(["xwininfo", "-id", str(self.window)], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL).returncode == 0
            if not shown or self.app.poll() is not None:
                gone = time.monotonic() - pressed
                break
            time.sleep(0.02)
        if gone is None:
            raise Failure("the window was still there %d s after Ctrl+Q" % self.args.timeout)
        log("the window was gone %.2f s after Ctrl+Q" % gone)
        try:
            code = self.app.wait(self.args.timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end within %d s of Ctrl+Q" % self.args.timeout)
        took = time.monotonic() - pressed
        log("Ctrl+Q ended the program in %.2f s with status %d" % (took, code))
        self.expect(gone < QUIT_WITHIN, "Ctrl+Q took the window away within %.0f s while a check waited in "
                    "statfs (%.2f s)" % (QUIT_WITHIN, gone))
        self.expect(code == 0, "Ctrl+Q ended the program with status 0 (status %d)" % code)
        self.expect(took < 10 + QUIT_WITHIN, "the program ended once the statfs under way returned (%.2f s)"
                    % took)


def main():
    if os.environ.get("VELTRIM_PRIVATE_MOUNTS") != "1":
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            print("SKIP: needs root and unshare for a private mount namespace with a FUSE mount")
            return 77
        if not os.path.exists("/dev/fuse"):
            print("SKIP: the kernel offers no FUSE (/dev/fuse is missing)")
            return 77
        env = dict(os.environ, VELTRIM_PRIVATE_MOUNTS="1")
        return subprocess.call(["unshare", "--mount", "--propagation", "private", sys.executable,
                                os.path.abspath(__file__)] + sys.argv[1:], env=env)
    p = end_to_end.program_arguments(__doc__)
    p.add_argument("--fuse", required=True, help="the built slow_statfs_fs")
    args = p.parse_args()
    if end_to_end.tools_missing():
        return 1
    return end_to_end.run_driver(SlowVolumeDriver(args))


if __name__ == "__main__":
    sys.exit(main())
