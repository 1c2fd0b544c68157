#!/usr/bin/env python3
"""The real program with a USB disk whose volume is a FUSE file system of the test's own (slow_statfs_fs)
whose statfs hangs from before the start, then answers only after 10 s, as a stalled file system daemon,
one serving one request at a time or a disk spinning up does, and an internal disk whose volume is a tmpfs.
A stand-in `lsblk` (first on PATH) shows the mounts as the disks' partitions (reading their device numbers
from the mount table); the mount table, the free space and the checks before a run are the machine's own.

Runs in a private mount namespace of its own (it starts itself again under `unshare`). Every frame the
program draws reaches the X server as an image put on its window (with the rendering statistics shown,
F1, no frame is unchanged, so none is skipped): the X DAMAGE extension reports each one with the server's
time, and the longest gap between two is the longest time the window stood still.
With xdotool on Xvfb:

  0. while the statfs hangs: both disks' cards come within 3 s of the window; the USB disk's volume is
     listed, Start is grey and the line above the buttons says its file system does not answer, as its
     dialog does where the figures would be; a tmpfs mounted meanwhile as the USB disk's second partition
     is listed within 3 s, and gone within 3 s of its lazy unmount;
  1. the statfs answers (after 10 s): the card of the disk: the line above the buttons says the volume is being checked, Start stays
     pressable;
  2. the volume's dialog says it is being checked; the file size is changed; Start is pressed: no run
     starts, the line says the benchmark starts when the check is done;
  3. all along, no frame waits for the statfs: no gap between two frames reaches a fifth of its 10 s;
  4. the statfs is let go: the answer comes in (a FUSE volume cannot be tested), Start turns grey and the
     press is dropped, no test file is made; the dialog shows the check's answer and one free-space
     figure, the one the check measured (384 MB);
  5. the dialog is opened again (a new check, stuck in statfs) and Ctrl+Q takes the window away within 2 s;
     the process ends within 3 s of the statfs's answer.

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
from end_to_end import Driver, Failure, log, near, TEST_FILE  # noqa: E402

REASON = (255, 176, 64)  # the colour of the line above the buttons and of the dialog's reasons
SECOND_CARD = (330, 200)  # a point of the second card's body (calibrated from a screenshot)
SECOND_CARD_BODY = (41, 2, 29)  # its colour in the default theme
SANITIZED = os.environ.get("VELTRIM_SANITIZED") == "1"
STATFS_DELAY = 10  # seconds the held statfs takes in the steps that time frames
# Seconds between two frames at most. A frame that waited for the statfs would leave a gap of seconds, and
# one that waited for a discovery (which waits up to a second for the volumes) a gap of a second; with every
# core busy beside the test the longest gap seen was a quarter of a second in the optimised build, so the
# bound tells them apart wherever the test runs. The sanitized build, whose frames are slower, tells apart
# at least a frame that waited for the statfs.
LONGEST_GAP = STATFS_DELAY / 5 if SANITIZED else 0.8
QUIT_WITHIN = 4.0 if SANITIZED else 2.0
LISTED_WITHIN = 6.0 if SANITIZED else 3.0  # seconds from the window, or a mount, to the disk list showing it
ENDED_WITHIN = 3.0  # seconds from the daemon's answer to the process's end
HUNG = 60  # seconds a statfs takes while the volume "hangs"

# The stand-in lsblk: the document's partitions whose "maj:min" names a mount point take that mount's
# device number from the mount table, and are left out while nothing is mounted there.
LSBLK = r"""#!/usr/bin/env python3
import json, sys
numbers = {}
with open("/proc/self/mountinfo") as f:
    for line in f:
        fields = line.split()
        numbers[fields[4]] = fields[2]
with open(sys.argv[0] + ".json") as f:
    doc = json.load(f)
for disk in doc["blockdevices"]:
    disk["children"] = [dict(c, **{"maj:min": numbers[c["maj:min"]]}) for c in disk["children"]
                        if c["maj:min"] in numbers]
json.dump(doc, sys.stdout)
"""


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
        self.received = time.monotonic()  # when the last one came in, on this machine's clock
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
                        self.received = time.monotonic()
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

    def longest_gap_until_now(self, since=0):
        """The same, counting the time since the last image came as a gap too: a window that stopped
        drawing stands still up to now."""
        gap, frames = self.longest_gap(since)
        with self.lock:
            still = time.monotonic() - self.received
        return max(gap if frames > 1 else 0.0, still), frames

    def close(self):
        self.running = False
        self.thread.join(2)
        self.x11.XCloseDisplay(self.dpy)


class SlowVolumeDriver(Driver):
    def __init__(self, args):
        super().__init__(args)
        self.fuse = None
        self.where = None
        self.fast = None
        self.new = None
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
        self.set_delay(HUNG)
        self.fast = os.path.join(self.work, "mnt", "FAST")
        self.new = os.path.join(self.work, "mnt", "NEW")
        os.makedirs(self.fast)
        os.makedirs(self.new)
        if run_quietly("mount", "-t", "tmpfs", "-o", "size=16m", "fast", self.fast).returncode != 0:
            raise Failure("could not mount a tmpfs at " + self.fast)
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
        self.write_lsblk()

    def write_lsblk(self):
        def part(name, mount_point, fstype, label, usb):
            return {"name": name, "kname": name, "path": "/dev/" + name, "maj:min": mount_point,
                    "type": "part", "size": 1 << 30, "ro": False, "rm": False, "hotplug": usb, "rota": False,
                    "tran": None, "subsystems": "block:scsi:usb:pci" if usb else "block:scsi:pci",
                    "model": None, "log-sec": 512, "fstype": fstype, "label": label}

        def disk(name, number, model, usb, children):
            return {"name": name, "kname": name, "path": "/dev/" + name, "maj:min": number, "type": "disk",
                    "size": 1 << 30, "ro": False, "rm": usb, "hotplug": usb, "rota": False,
                    "tran": "usb" if usb else "sata", "subsystems": "block:scsi:usb:pci" if usb else
                    "block:scsi:pci", "model": model, "log-sec": 512, "fstype": None, "label": None,
                    "children": children}

        usb = disk("sdw", "8:96", "Slow Stick", True, [part("sdw1", self.where, "ntfs", "SLOW", True),
                                                         part("sdw2", self.new, "ext4", "NEW", True)])
        internal = disk("sdv", "8:80", "Fast Disk", False, [part("sdv1", self.fast, "ext4", "FAST", False)])
        lsblk = os.path.join(self.bin, "lsblk")
        with open(lsblk + ".json", "w") as f:
            json.dump({"blockdevices": [usb, internal]}, f)
        with open(lsblk, "w") as f:
            f.write(LSBLK)
        os.chmod(lsblk, 0o755)

    def start_results_server(self):
        pass  # nothing is uploaded: no run is started

    def stop_everything(self):
        if self.control:
            self.set_delay(0)  # no statfs keeps anything waiting while the program ends
        if self.clock:
            self.clock.close()
        super().stop_everything()
        for folder in (self.new, self.fast):
            if folder:
                run_quietly("umount", "-l", folder)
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
        self.expect(gap < LONGEST_GAP, "no frame waited for the statfs: no gap of %.0f ms between two "
                    "frames %s (the longest: %.0f ms)"
                    % (LONGEST_GAP * 1000, what, gap * 1000))

    def run(self):
        self.prepare_folders()
        self.start_display()
        started = time.monotonic()
        self.start_program()
        self.find_window(self.args.timeout)
        shown = time.monotonic()
        log("the window came %.2f s after the start" % (shown - started))
        x, y, w, h = self.settled_geometry(self.args.timeout)
        self.origin, self.size = (x, y), (w, h)
        # The rendering statistics (F1) change in every frame: each frame the program draws is then put on
        # the window, where an unchanged one would be skipped.
        self.clock = FrameClock(self.display, self.window)
        self.xdotool("key", "--window", self.window, "F1")
        self.step_not_answering(started, shown)
        self.step_while_checking()
        self.step_answer_in()
        self.step_quit_while_checking()
        log("PASS: a volume whose statfs hangs holds up no other disk and no mount, one whose statfs takes "
            "10 s stops no frame, Start waits for its answer, and Ctrl+Q leaves at once")

    def dialog_open(self, s):
        return self.sub_window_at(s, 262, 420)

    def second_card_shown(self, s):
        # The Fast Disk's card, not selected, to the right of the USB disk's: its body at (330, 200).
        return near(self.at(s, *SECOND_CARD), SECOND_CARD_BODY, 30)

    def new_volume_listed(self, s):
        # The NEW volume's button under SLOW's on the selected card, in its green.
        r, g, b = self.at(s, 88, 278)
        return g >= 90 and g > r + 40 and g > b + 20

    def step_not_answering(self, started, shown):
        s = self.wait_for("the USB disk's card with its volume, and the internal disk's card",
                          lambda s: self.card_selected(s) and self.second_card_shown(s), self.args.timeout,
                          "cards-while-hung")
        came = s.taken
        log("both cards were on screen %.2f s after the window (%.2f s after the start)"
            % (came - shown, came - started))
        self.expect(came - shown < LISTED_WITHIN, "the cards came within %.0f s of the window while a volume "
                    "hangs (%.2f s)" % (LISTED_WITHIN, came - shown))
        s = self.wait_for("the line above the buttons saying the volume does not answer",
                          lambda s: self.reason_pixels(s) > 40 and not self.start_enabled(s), 3,
                          "main-window-not-answering")
        s = self.press(170, 252, "the SLOW volume's button", lambda s: not self.dialog_open(s),
                       "the SLOW volume's dialog while it does not answer", self.dialog_open,
                       "dialog-not-answering")
        count = self.text_pixels(s, 270, 320, 320, 60, REASON, 30)
        self.expect(count > 40, "the dialog says SLOW does not answer (%d pixels)" % count)
        self.xdotool("key", "Escape")
        self.wait_for("the dialog closed", lambda s: not self.dialog_open(s) and self.card_selected(s),
                      self.args.timeout, "dialog-not-answering-closed")

        mounted = time.monotonic()
        if run_quietly("mount", "-t", "tmpfs", "-o", "size=16m", "new", self.new).returncode != 0:
            raise Failure("could not mount a tmpfs at " + self.new)
        s = self.wait_for("NEW, mounted while SLOW hangs, on the card", self.new_volume_listed,
                          self.args.timeout, "new-volume-listed")
        listed = s.taken - mounted
        log("the volume mounted while SLOW hangs was listed %.2f s after its mount" % listed)
        self.expect(listed < LISTED_WITHIN, "a volume mounted while another hangs is listed within %.0f s "
                    "(%.2f s)" % (LISTED_WITHIN, listed))
        unmounted = time.monotonic()
        run_quietly("umount", "-l", self.new)
        s = self.wait_for("NEW gone from the card after its lazy unmount", lambda s: not self.new_volume_listed(s),
                          self.args.timeout, "new-volume-gone")
        gone = s.taken - unmounted
        log("the lazily unmounted volume left the card %.2f s after its unmount" % gone)
        self.expect(gone < LISTED_WITHIN, "a volume unmounted while another hangs leaves the card within %.0f s"
                    " (%.2f s)" % (LISTED_WITHIN, gone))
        self.expect_smooth(0, "while SLOW did not answer")
        # SLOW's statfs under way now answers 10 s after it began; the check that follows takes 10 s.
        self.set_delay(STATFS_DELAY)

    def step_while_checking(self):
        # Once the discovery's own statfs of the volume answers, it is filled in and checked: Start is
        # pressable while the check waits.
        s = self.wait_for("the USB disk as the selected card, Start pressable while SLOW is checked",
                          lambda s: self.card_selected(s) and self.start_enabled(s), self.args.timeout + 15,
                          "usb-disk")
        # From the window's first frames: the discovery, and the check that follows it, wait off the frame.
        self.expect_smooth(0, "until the volume was filled in")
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
        self.set_delay(HUNG)
        # Opening the dialog checks the volume again: that check now waits in statfs until it is let go.
        self.press(170, 252, "the SLOW volume's button", lambda s: not self.dialog_open(s),
                   "the SLOW volume's dialog, checked again", self.dialog_open, "dialog-rechecking")
        since = self.clock.mark()
        time.sleep(1)
        self.expect_smooth(since, "while the volume is checked again")
        log("Ctrl+Q")
        pressed = time.monotonic()
        self.xdotool("key", "ctrl+q")
        # The window goes at once; the process ends when the kernel gives the check's thread back, which
        # for a statfs the daemon has taken up is when the daemon answers.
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
        self.expect(gone < QUIT_WITHIN, "Ctrl+Q took the window away within %.0f s while a check waited in "
                    "statfs (%.2f s)" % (QUIT_WITHIN, gone))
        time.sleep(0.5)
        if self.app.poll() is not None:
            log("the program ended before the statfs under way was answered")
        answered = time.monotonic()
        self.set_delay(0)  # the daemon answers the statfs under way
        try:
            code = self.app.wait(self.args.timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end within %d s of the statfs's answer" % self.args.timeout)
        took = time.monotonic() - answered
        log("the program ended %.2f s after the statfs's answer (%.2f s after Ctrl+Q) with status %d"
            % (took, time.monotonic() - pressed, code))
        self.expect(code == 0, "Ctrl+Q ended the program with status 0 (status %d)" % code)
        self.expect(took < ENDED_WITHIN, "the program ended within %.0f s of the answer to its request in "
                    "flight (%.2f s)" % (ENDED_WITHIN, took))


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
