#!/usr/bin/env python3
"""The real program's SMART status window with a stand-in SMART tool, on a private virtual display.

The program runs on a resources folder of the test's own (VELTRIM_RESOURCES_DIR) whose assets are the
build's, so that its SMART tool, "../Resources/assets/tools/smartctl" from that folder, is a stand-in: it answers the health reads of discovery with "passed" at once (the card's
"SMART Status" button is then enabled), and for the full report ("-x") it starts a long sleep, or, with a
status file, prints a report and exits with that status. With xdotool, one program at a time:

  1. opens the SMART window while the report is read: the window says "Reading the SMART report...";
     Ctrl+Q then ends the program at once, and the stand-in tool and the sleep it started are gone;
  2. the same, ended with SIGTERM, and again with SIGHUP (a closed terminal);
  3. a tool that exits with status 4: the report is shown with "smartctl ended with status 4" below it;
  4. a tool that exits with status 64 (a bit that tells the disk's state, not a failure of the tool): the
     report is shown with no note below it;
  5. a tool that never answers: after the report's 30 s limit the window says
     "smartctl did not answer within 30 s".

Screenshots are kept under the artifacts folder. Exit status 0 when every check passes.
"""

import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import end_to_end  # noqa: E402
from end_to_end import BASE_H, BASE_W, Failure, log, near  # noqa: E402

# The SMART window (400 x 400) is centred on the 860 x 620 interface.
WIN_X, WIN_Y = BASE_W / 2 - 200, BASE_H / 2 - 200
WHITE = (255, 255, 255)
NOTE = (255, 128, 128)  # the colour of the window's notes below the report

STAND_IN = r"""#!/bin/sh
# Stands in for the SMART tool: health reads pass, the full report is slow or ends with a status.
here=%(here)s
for a in "$@"; do device="$a"; done
case " $* " in
*" -H "*)
    printf '{"smart_status": {"passed": true}}'
    exit 0 ;;
esac
echo "$$" > "$here/report.pid"
if [ -e "$here/status" ]; then
    printf '{"model_name": "Stand-in disk", "device": {"name": "%%s"}}' "$device"
    exit "$(cat "$here/status")"
fi
sleep 120 &
echo "$!" > "$here/sleep.pid"
wait
"""


def gone(pid):
    """The process is gone, or a zombie that nobody has collected yet."""
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
        return stat[stat.rindex(")") + 2] == "Z"
    except (OSError, ValueError, IndexError):
        return True


class SmartDriver(end_to_end.Driver):
    def prepare_folders(self):
        super().prepare_folders()
        self.state = os.path.join(self.work, "tool")
        os.makedirs(self.state)
        # The test's resources folder: the build's assets and the stand-in tool. The program is pointed at
        # it as the test environment points it at the build's (VELTRIM_RESOURCES_DIR), given to it with
        # the variables that start_program adds.
        resources = os.environ.get("VELTRIM_RESOURCES_DIR") or os.path.join(
            os.path.dirname(os.path.realpath(self.args.program)), "..", "Resources")
        own = os.path.join(self.work, "Resources")
        assets = os.path.join(own, "assets")
        os.makedirs(os.path.join(assets, "tools"))
        for entry in os.listdir(resources):
            if entry != "assets":
                os.symlink(os.path.realpath(os.path.join(resources, entry)), os.path.join(own, entry))
        for entry in os.listdir(os.path.join(resources, "assets")):
            if entry != "tools":
                os.symlink(os.path.realpath(os.path.join(resources, "assets", entry)), os.path.join(assets, entry))
        tool = os.path.join(assets, "tools", "smartctl")
        with open(tool, "w") as f:
            f.write(STAND_IN % {"here": "'%s'" % self.state})
        os.chmod(tool, 0o755)
        self.results_env = {"VELTRIM_RESOURCES_DIR": own}

    def fresh_tool_state(self, status=None):
        for name in ("report.pid", "sleep.pid", "status"):
            path = os.path.join(self.state, name)
            if os.path.exists(path):
                os.remove(path)
        if status is not None:
            with open(os.path.join(self.state, "status"), "w") as f:
                f.write(str(status))

    def read_pid(self, name, timeout):
        path = os.path.join(self.state, name)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                with open(path) as f:
                    text = f.read().strip()
                if text:
                    return int(text)
            except (OSError, ValueError):
                pass
            time.sleep(0.05)
        raise Failure("the stand-in SMART tool did not write %s within %d s" % (name, timeout))

    def smart_enabled(self, s):
        # "SMART Status" (300, 560, 260, 40) in the click colour, not grey: the disk reads "Verified".
        r, g, b = self.at(s, 306, 596)
        return g - r > 50

    def open_program(self, name):
        self.window, self.size, self.origin, self.scale = None, None, (0, 0), 1.0
        if self.app_log:
            self.app_log.close()
        self.start_program()
        self.find_window(self.args.timeout)
        x, y, w, h = self.settled_geometry(self.args.timeout)
        self.origin, self.size = (x, y), (w, h)
        self.expect((w, h) == (BASE_W, BASE_H), "the main window is %d x %d" % (BASE_W, BASE_H))
        self.wait_for("the disk's card with \"SMART Status\" enabled",
                      lambda s: self.card_selected(s) and self.smart_enabled(s), self.args.timeout,
                      name + "-main-window")

    def window_text(self, s, rect, colour, tolerance=40):
        x, y, w, h = rect
        return self.text_pixels(s, WIN_X + x, WIN_Y + y, w, h, colour, tolerance)

    def open_smart_window(self, name, what, seen):
        window_open = lambda s: self.sub_window_at(s, WIN_X + 8, WIN_Y + 392)
        return self.press(430, 580, "\"SMART Status\"", lambda s: not window_open(s), what,
                          lambda s: window_open(s) and seen(s), name)

    def reading_shown(self, s):
        # "Reading the SMART report..." centred over the empty report, (0, 165, 400, 30) in the window;
        # no page label "1/0" at (30, 360, 120, 30).
        return self.window_text(s, (60, 165, 280, 30), WHITE) > 150 and \
            self.window_text(s, (30, 360, 120, 30), WHITE) < 10

    def end_while_reading(self, how):
        self.fresh_tool_state()
        self.open_program(how)
        self.open_smart_window(how + "-smart-window-reading", "the SMART window saying the report is read",
                               self.reading_shown)
        tool_pid = self.read_pid("report.pid", self.args.timeout)
        sleep_pid = self.read_pid("sleep.pid", self.args.timeout)
        self.expect(not gone(tool_pid) and not gone(sleep_pid), "the stand-in reads the report (pids %d, %d)"
                    % (tool_pid, sleep_pid))
        time.sleep(1.0)
        self.expect(self.reading_shown(self.shot(how + "-still-reading")), "a second later it still says so")
        pressed = time.monotonic()
        if how == "ctrl-q":
            self.move(430, 300)
            self.xdotool("key", "ctrl+q")
        else:
            self.app.send_signal(signal.SIGHUP if how == "sighup" else signal.SIGTERM)
        try:
            code = self.app.wait(self.args.timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end within %d s of %s" % (self.args.timeout, how))
        took = time.monotonic() - pressed
        self.expect(code == 0, "%s ended the program with status 0 (status %d)" % (how, code))
        self.expect(took < end_to_end.EXIT_LIMIT, "%s ended the program in %.1f s while the report was read" % (how, took))
        deadline = time.monotonic() + 1.0
        while time.monotonic() < deadline and not (gone(tool_pid) and gone(sleep_pid)):
            time.sleep(0.05)
        left = [p for p in (tool_pid, sleep_pid) if not gone(p)]
        for pid in left:
            os.kill(pid, signal.SIGKILL)
        self.expect(not left, "the stand-in SMART tool and its sleep ended with the program (left: %s)" % left)

    def tool_note(self, name, status, text, wait):
        self.fresh_tool_state(status)
        self.open_program(name)
        note_rect = (10, 328, 380, 22)
        note_shown = lambda s: self.window_text(s, note_rect, NOTE, 30) > 80
        started = time.monotonic()
        s = self.open_smart_window(name + "-smart-window", "the SMART window", lambda s: True)
        if wait:
            self.expect(self.reading_shown(s), "the window says the report is read")
        s = self.wait_for("\"%s\" below the report" % text, note_shown, wait + self.args.timeout, name + "-note")
        log("the note appeared %.1f s after the window opened" % (time.monotonic() - started))
        if wait:
            self.expect(time.monotonic() - started >= wait - 1, "not before the report's time limit")
        self.expect(not self.reading_shown(s), "the window no longer says the report is read")
        self.expect(self.window_text(s, (30, 360, 120, 30), WHITE) > 10, "the page label is shown")
        self.xdotool("key", "ctrl+q")
        self.expect(self.app.wait(self.args.timeout) == 0, "Ctrl+Q ended the program")

    def no_note(self, name, status):
        # A status with only the disk's state bits (3-7) comes with a good report: no note below it.
        self.fresh_tool_state(status)
        self.open_program(name)
        report_shown = lambda s: not self.reading_shown(s) and \
            self.window_text(s, (30, 360, 120, 30), WHITE) > 10
        self.open_smart_window(name + "-smart-window", "the SMART window", lambda s: True)
        self.wait_for("the report with its page label", report_shown, self.args.timeout, name + "-report")
        self.read_pid("report.pid", self.args.timeout)
        time.sleep(1.0)
        s = self.shot(name + "-no-note")
        self.expect(report_shown(s), "the report is still shown")
        note = self.window_text(s, (10, 328, 380, 22), NOTE, 30)
        self.expect(note < 10, "no note below the report for status %d (%d note pixels)" % (status, note))
        self.xdotool("key", "ctrl+q")
        self.expect(self.app.wait(self.args.timeout) == 0, "Ctrl+Q ended the program")

    def run(self):
        self.prepare_folders()
        self.start_display()
        self.end_while_reading("ctrl-q")
        self.end_while_reading("sigterm")
        self.end_while_reading("sighup")
        self.tool_note("status", 4, "smartctl ended with status 4", 0)
        self.no_note("disk-state", 64)
        self.tool_note("time-out", None, "smartctl did not answer within 30 s", 30)
        log("PASS: the SMART window with a stand-in tool (%d screenshots in %s)"
            % (self.shot_count, self.artifacts))


def main():
    args = end_to_end.program_arguments(__doc__).parse_args()
    if end_to_end.tools_missing():
        return 1
    return end_to_end.run_driver(SmartDriver(args))


if __name__ == "__main__":
    sys.exit(main())
