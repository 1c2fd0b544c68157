#!/usr/bin/env python3
"""The real program while its disk holds a transfer in the kernel: a USB disk (a stand-in lsblk) whose
volume is a real ext4 image on a loop device of the test's own, with the program's writes (or reads)
throttled to 4 KB/s by a blkio cgroup on that loop device, so that one 1 MB block takes 256 s and the
program's transfer thread waits in the kernel (state D).

The user's home folder, and so the settings file and the volume's test folder, is on that volume. In the
Stop case the settings window is used while the disk holds the write: a theme click stops no frame (it is
saved once the disk answers), and later a save that fails (a folder where the settings file goes) says
why in the settings window.

Runs in a private mount namespace of its own (it starts itself again under `unshare`). One case a row of
CASES, each with the program started afresh on one Xvfb display:

  - Stop during a held write: the window keeps answering (the gear opens the settings window) and the
    status says that the stop waits for the disk; once the throttle is lifted the run ends, its test file
    is removed and Ctrl+Q ends the program;
  - leaving (Ctrl+Q, the window's close button, SIGTERM, SIGHUP) during a held write or read: the window
    is gone within 2 s and the test file's removal is under way in the kernel (ext4 keeps the file locked
    for the held transfer, so its name can only go when the transfer returns); once the throttle is
    lifted the process ends with status 0 and no test file is left;
  - the same, killed (SIGKILL) while it waits for the disk: no test file is left either;
  - killed (SIGKILL) during a held write without leaving: its test file stays, and the next start removes
    it before anything is pressed, saying so in one line on standard output; that program, left with
    SIGQUIT during a held write, ends as on SIGTERM (status 0, no test file).

Screenshots stay in the artifacts folder. Exit status 0 when every check passes, 77 when it cannot run
here (not root, no blkio cgroup).
"""

import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import end_to_end  # noqa: E402
import untestable_volume  # noqa: E402
from end_to_end import Failure, log, TEST_FILE  # noqa: E402
from slow_volume import FrameClock, LONGEST_GAP  # noqa: E402

BLKIO = "/sys/fs/cgroup/blkio"
HELD_RATE = 4096  # bytes a second: a 1 MB block takes 256 s
SANITIZED = os.environ.get("VELTRIM_SANITIZED") == "1"
GONE_LIMIT = 6.0 if SANITIZED else 2.0  # seconds from the request to leave to the window's end

# (name, how the run is left, which pass the disk holds, killed while it waits for the disk)
CASES = [
    ("stop-during-write", "Stop", "write", False),
    ("ctrl-q-during-write", "Ctrl+Q", "write", False),
    ("close-button-during-write", "close", "write", False),
    ("sigterm-during-write", "SIGTERM", "write", False),
    ("sighup-during-write", "SIGHUP", "write", False),
    ("sigterm-during-read", "SIGTERM", "read", False),
    ("sighup-during-read", "SIGHUP", "read", False),
    # The removal of the test file is under way before anything waits: killed then, the program leaves
    # no file once the disk answers.
    ("sigkill-after-ctrl-q-during-write", "Ctrl+Q", "write", True),
    # Killed without leaving: the file stays until the next start, which removes it; that program is then
    # left with SIGQUIT.
    ("sigkill-during-write-then-sigquit", "SIGKILL", "write", True),
]
LEFTOVER_LINE = "Removed the test file %s, left behind by a benchmark that was cut short"


def thread_states(pid):
    """The one-letter states of the process's threads (R, S, D, ...)."""
    states = []
    try:
        for tid in os.listdir("/proc/%d/task" % pid):
            try:
                with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                    states.append(f.read().rsplit(")", 1)[1].split()[0])
            except OSError:
                pass
    except OSError:
        pass
    return states


class StalledDiskDriver(untestable_volume.UntestableVolumeDriver):
    def __init__(self, args):
        super().__init__(args)
        self.cgroup = None
        self.case = None

    def prepare_folders(self):
        end_to_end.Driver.prepare_folders(self)
        where = os.path.join(self.work, "mnt", "SLOW")
        self.add_volume("SLOW", 1 << 30, "SLOW", where)
        # The home folder on the volume: the volume's test folder, and the settings file's place.
        self.home = os.path.join(where, "home")
        self.config = os.path.join(self.home, ".config")
        self.settings_path = os.path.join(self.config, "veltrim", "settings.json")
        os.makedirs(self.config)
        self.folder = self.home
        self.write_lsblk()
        self.cgroup = os.path.join(BLKIO, "veltrim-stalled-disk-%d" % os.getpid())
        os.makedirs(self.cgroup, exist_ok=True)

    # --- the throttle --------------------------------------------------------------------------------

    def throttle(self, kind, rate):
        """Limits the cgroup's writes or reads on the loop device to `rate` bytes a second; 0 lifts it."""
        path = os.path.join(self.cgroup, "blkio.throttle.%s_bps_device" % kind)
        with open(path, "w") as f:
            f.write("%s %d\n" % (self.mounts["SLOW"]["majmin"], rate))

    def lift_throttles(self):
        if self.cgroup and os.path.isdir(self.cgroup):
            for kind in ("write", "read"):
                try:
                    self.throttle(kind, 0)
                except OSError:
                    pass

    def stop_everything(self):
        self.lift_throttles()
        super().stop_everything()
        if self.cgroup and os.path.isdir(self.cgroup):
            try:
                os.rmdir(self.cgroup)
            except OSError as e:
                log("NOTE: cannot remove the cgroup %s: %s" % (self.cgroup, e))

    # --- one case ------------------------------------------------------------------------------------

    def window_exists(self):
        r = subprocess.run(["xwininfo", "-id", self.window], env=dict(os.environ, DISPLAY=self.display),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return r.returncode == 0

    def test_file(self):
        return os.path.join(self.folder, TEST_FILE)

    def output(self):
        self.app_log.flush()
        with open(os.path.join(self.artifacts, "program-output.txt"), errors="replace") as f:
            return f.read()

    def start_case(self, name, held, before_start=None):
        self.case = name
        self.window, self.size = None, None
        self.start_program()
        self.find_window(self.args.timeout)
        x, y, w, h = self.settled_geometry(self.args.timeout)
        self.origin, self.size = (x, y), (w, h)
        self.wait_for("the USB disk as the selected card", self.card_selected, self.args.timeout,
                      name + "-card")
        if before_start:
            before_start()
        self.wait_for("Start enabled for SLOW", self.start_enabled, self.args.timeout, name + "-start-enabled")
        self.step_parameters()  # 2 repetitions of a 64 MB file, in 1 MB blocks
        with open(os.path.join(self.cgroup, "cgroup.procs"), "w") as f:
            f.write(str(self.app.pid))
        self.throttle(held, HELD_RATE)
        self.click(150, 580, "\"Start benchmark\"")
        # Held: the pass of that kind has begun (a read pass after the whole write pass) and one of the
        # program's threads waits in the kernel.
        deadline = time.monotonic() + self.args.timeout
        while time.monotonic() < deadline:
            self.alive()
            wrote = "WRITE type" in self.output()
            if os.path.exists(self.test_file()) and (held == "write" or wrote) and \
                    "D" in thread_states(self.app.pid):
                time.sleep(0.5)
                if "D" in thread_states(self.app.pid):
                    break
            time.sleep(0.05)
        else:
            raise Failure("the %s pass was not held by the disk within %d s (thread states %s)"
                          % (held, self.args.timeout, thread_states(self.app.pid)))
        self.expect((held == "read") == ("WRITE type" in self.output()),
                    "the %s pass is held by the disk" % held)
        self.shot(name + "-held")

    def end_case(self, name, killed, file_left=False):
        """Lifts the throttles; the program must end by itself soon after, with status 0 (-9 when the
        test killed it), leaving no test file (or, killed without leaving, its whole test file)."""
        self.lift_throttles()
        try:
            code = self.app.wait(self.args.timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end within %d s of the disk's answer" % self.args.timeout)
        expected = -signal.SIGKILL if killed else 0
        self.expect(code == expected, "the program ended with status %d (status %d)" % (expected, code))
        if file_left:
            self.expect(os.path.exists(self.test_file()), "the killed run left its %s on SLOW" % TEST_FILE)
        else:
            self.expect(not os.path.exists(self.test_file()), "no %s is left on SLOW" % TEST_FILE)
        self.app_log.close()
        os.rename(os.path.join(self.artifacts, "program-output.txt"),
                  os.path.join(self.artifacts, "program-output-%s.txt" % name))
        self.app_log = None

    def status_width(self, s):
        """How wide the status value is: the columns of the status row (y 372..388 in the test details
        panel at (305, 350)) that hold a bright text pixel, from the label's end to the panel's edge."""
        columns = 0
        for ux in range(380, 552):
            for uy in range(372, 390, 2):
                if max(self.at(s, ux, uy)) > 120:
                    columns += 1
                    break
        return columns

    def step_stop(self, name):
        running = self.status_width(self.shot(name + "-running"))
        self.click(150, 580, "\"Stop benchmark\"")
        clicked = time.monotonic()
        # "Stopping..." with the click's own frames, while the disk still holds the block (a stop that
        # waited for the disk would show nothing new for 256 s); past a moment, a longer text says that
        # the stop waits for the disk.
        s = self.wait_for("the status changed while the disk holds the block",
                          lambda s: self.status_width(s) > running, self.args.timeout, name + "-stopping")
        stopping = self.status_width(s)
        log("the status changed %.2f s after the click" % (time.monotonic() - clicked))
        self.expect("D" in thread_states(self.app.pid), "the block is still held by the disk at the stop")
        s = self.wait_for("the status says that the stop waits for the disk",
                          lambda s: self.status_width(s) > stopping + 30, self.args.timeout,
                          name + "-waiting-for-the-disk")
        log("status %d columns wide while running, %d at the stop, %d once waiting"
            % (running, stopping, self.status_width(s)))
        # The window answers while the disk holds the block: the gear opens the settings window.
        settings_open = lambda s: self.sub_window_at(s, 258, 492)
        self.press(845, 365, "the settings button", lambda s: not settings_open(s), "the settings window",
                   settings_open, name + "-settings-while-held")
        self.step_theme_click_while_held(name)
        self.xdotool("key", "Escape")
        self.wait_for("the settings window closed", lambda s: not settings_open(s), self.args.timeout,
                      name + "-settings-closed")
        self.expect("D" in thread_states(self.app.pid), "the block is still held by the disk")
        self.lift_throttles()
        deadline = time.monotonic() + self.args.timeout
        while os.path.exists(self.test_file()) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.expect(not os.path.exists(self.test_file()), "the stopped run removed its test file")
        self.wait_for_settings("the theme chosen last while the disk held the write saved once it answered", 0)
        self.step_failed_save(name)
        self.move(430, 300)
        self.xdotool("key", "ctrl+q")

    # The settings window (250, 120, 360, 380); its theme arrows (35, 232) and (299, 232), 26 x 26; the
    # line that says a change was not saved (10, 131, 340, 18), in (255, 128, 128).
    NEXT_THEME = (250 + 299 + 13, 120 + 232 + 13)
    PREVIOUS_THEME = (250 + 35 + 13, 120 + 232 + 13)
    SAVE_FAILURE_LINE = (260, 251, 340, 18)

    def save_failure_shown(self, s):
        x, y, w, h = self.SAVE_FAILURE_LINE
        return self.text_pixels(s, x, y, w, h, (255, 128, 128), 40) > 20

    def settings_index(self):
        try:
            with open(self.settings_path) as f:
                return end_to_end.json.load(f).get("ColorThemeIndex")
        except (OSError, ValueError):
            return None

    def wait_for_settings(self, what, index):
        deadline = time.monotonic() + self.args.timeout
        while self.settings_index() != index and time.monotonic() < deadline:
            time.sleep(0.05)
        self.expect(self.settings_index() == index, "%s (ColorThemeIndex %s)" % (what, self.settings_index()))

    def step_theme_click_while_held(self, name):
        """A theme click while the disk holds the run's write, on the volume of the settings file: the
        frames keep coming (the rendering statistics, F1, change every frame, so none is skipped)."""
        clock = FrameClock(self.display, self.window)
        try:
            self.xdotool("key", "--window", self.window, "F1")
            time.sleep(0.5)
            since = clock.mark()
            time.sleep(1.5)
            before, _ = clock.longest_gap_until_now(since)
            since = clock.mark()
            self.click(self.NEXT_THEME[0], self.NEXT_THEME[1], "the next theme's arrow")
            time.sleep(1.5)
            gap, frames = clock.longest_gap_until_now(since)
            log("theme click while the disk holds the write: %d frames in 1.5 s, the longest gap %.0f ms "
                "(%.0f ms in the 1.5 s before the click): the click cost the frame about %.0f ms"
                % (frames, gap * 1000, before * 1000, max(0.0, gap - before) * 1000))
            self.expect(frames >= 5 and gap < LONGEST_GAP, "no gap of %.0f ms between two frames after the theme "
                        "click (the longest: %.0f ms)" % (LONGEST_GAP * 1000, gap * 1000))
            # Three more, faster than the disk: the last theme (the first again, 4 themes) is the one
            # saved once the disk answers, and the probes of later steps see the first theme's colours.
            for _ in range(3):
                self.click(self.NEXT_THEME[0], self.NEXT_THEME[1], "the next theme's arrow")
                time.sleep(0.3)
            self.xdotool("key", "--window", self.window, "F1")
        finally:
            clock.close()
        self.expect("D" in thread_states(self.app.pid), "the block is still held by the disk after the clicks")
        self.expect(self.settings_index() is None, "no settings file is written while the disk holds the write")

    def step_failed_save(self, name):
        """A folder stands where the settings file goes: a theme click says in the settings window that
        the settings were not saved, and why; once the folder is gone the next click saves and the line
        goes."""
        settings_open = lambda s: self.sub_window_at(s, 258, 492)
        self.press(845, 365, "the settings button", lambda s: not settings_open(s), "the settings window",
                   settings_open, name + "-settings-again")
        os.remove(self.settings_path)
        os.mkdir(self.settings_path)
        self.click(self.NEXT_THEME[0], self.NEXT_THEME[1], "the next theme's arrow")
        self.wait_for("the settings window says the settings were not saved", self.save_failure_shown,
                      self.args.timeout, name + "-settings-save-failed")
        os.rmdir(self.settings_path)
        self.click(self.PREVIOUS_THEME[0], self.PREVIOUS_THEME[1], "the previous theme's arrow")
        self.wait_for("the line gone once a save succeeded", lambda s: not self.save_failure_shown(s),
                      self.args.timeout, name + "-settings-saved-again")
        self.wait_for_settings("the theme saved once the folder was gone", 0)
        self.xdotool("key", "Escape")
        self.wait_for("the settings window closed", lambda s: not settings_open(s), self.args.timeout,
                      name + "-settings-closed-again")

    def step_leave(self, name, how, killed):
        asked = time.monotonic()
        if how == "Ctrl+Q":
            self.move(430, 300)
            self.xdotool("key", "ctrl+q")
        elif how == "close":
            self.click(16, 16, "the main window's close button")
        else:
            self.app.send_signal(getattr(signal, how))
        while self.window_exists() and time.monotonic() - asked < self.args.timeout:
            time.sleep(0.02)
        gone = time.monotonic() - asked
        log("%s: the window was gone %.2f s after the request" % (how, gone))
        self.expect(gone < GONE_LIMIT, "%s: the window is gone within %.0f s (%.2f s)" % (how, GONE_LIMIT, gone))
        # The transfer and the removal of the test file's name both wait in the kernel (for the file's
        # lock, which the transfer holds).
        deadline = time.monotonic() + GONE_LIMIT
        removing = lambda: thread_states(self.app.pid).count("D") >= 2 or not os.path.exists(self.test_file())
        while not removing() and time.monotonic() < deadline:
            time.sleep(0.02)
        waiting = thread_states(self.app.pid).count("D")
        self.expect(removing(), "%s: the test file's removal is under way beside the held transfer (%d "
                    "threads wait in the kernel)" % (how, waiting))
        log("%s: the test file's name is %s" % (how, "still there" if os.path.exists(self.test_file())
                                                 else "gone"))
        if killed:
            self.app.send_signal(signal.SIGKILL)

    def step_kill_then_start_again(self, name):
        """SIGKILL during the held write: the run's file stays. The next start removes it on its own
        (before Start, which would replace it), with one line; that program is left with SIGQUIT."""
        self.app.send_signal(signal.SIGKILL)
        self.end_case(name, True, file_left=True)

        def leftover_removed():
            deadline = time.monotonic() + self.args.timeout
            while os.path.exists(self.test_file()) and time.monotonic() < deadline:
                self.alive()
                time.sleep(0.05)
            self.expect(not os.path.exists(self.test_file()), "the next start removed the file the killed "
                        "run left")
            line = LEFTOVER_LINE % self.test_file()
            deadline = time.monotonic() + self.args.timeout
            while line not in self.output() and time.monotonic() < deadline:
                time.sleep(0.05)
            lines = [l for l in self.output().splitlines() if l.startswith("Removed the test file")]
            self.expect(lines == [line], "one line says so: %r" % lines)

        self.start_case(name + "-again", "write", leftover_removed)
        self.step_leave(name + "-again", "SIGQUIT", False)
        self.end_case(name + "-again", False)

    def run(self):
        if not os.path.isdir(BLKIO):
            raise Failure("no blkio cgroup at " + BLKIO)
        self.prepare_folders()
        self.start_display()
        for name, how, held, killed in CASES:
            if self.args.case and name not in self.args.case:
                continue
            log("--- case %s: %s while the disk holds the %s pass" % (name, how, held))
            self.start_case(name, held)
            if how == "SIGKILL":
                self.step_kill_then_start_again(name)
                continue
            if how == "Stop":
                self.step_stop(name)
            else:
                self.step_leave(name, how, killed)
            self.end_case(name, killed)
        log("PASS: leaving while the disk holds a transfer takes the window away at once and leaves no file")


def main():
    if os.environ.get("VELTRIM_PRIVATE_MOUNTS") != "1":
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            print("SKIP: needs root and unshare for a private mount namespace with loop devices")
            return 77
        if not os.path.isfile(os.path.join(BLKIO, "blkio.throttle.write_bps_device")):
            print("SKIP: no cgroup v1 blkio controller with throttling at %s" % BLKIO)
            return 77
        env = dict(os.environ, VELTRIM_PRIVATE_MOUNTS="1")
        return subprocess.call(["unshare", "--mount", "--propagation", "private", sys.executable,
                                os.path.abspath(__file__)] + sys.argv[1:], env=env)
    p = end_to_end.program_arguments(__doc__)
    p.add_argument("--case", action="append", help="run only this case (may be given again)")
    args = p.parse_args()
    if end_to_end.tools_missing():
        return 1
    return end_to_end.run_driver(StalledDiskDriver(args))


if __name__ == "__main__":
    sys.exit(main())
