#!/usr/bin/env python3
"""The real program under a real window manager (openbox) on a private virtual display (Xvfb).

The program runs with a stand-in SMART tool (as in smart_window.py, so that "SMART Status" can act) and a
results server of the test that never answers. With xdotool, as the window manager sizes windows for a
person or a tiling layout:

  1. resized: the window manager makes the 860 x 620 window 700 x 520. The interface must stand whole in
     it, scaled down to fit and centred (the clear colour in the margin), and every button must act where
     it is drawn: the volume dialog, the parameters window and its close button, Start (a run whose
     results window opens by itself), the results window's close button, "Benchmark Results", "SMART
     Status" (the report) and the SMART window's close button, the gear (the settings window). The Read
     gauge stands whole at the right.
  2. "Big" in a smaller window: "Big" asks for 1290 x 930; the window manager then makes the window
     1000 x 700. The results window's close button and Compare must lie inside the window, and the close
     button must act.
  3. minimised during a run (xdotool windowminimize): the renderer takes no frame while the window is
     out of sight (the program's window trace, VELTRIM_TRACE_WINDOW), the run goes on and ends meanwhile,
     and once the window is back its first frames show the ended run (the results window open).

Screenshots stay in the artifacts folder. Exit status 0 when every check passes.
"""

import math
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import end_to_end as e2e  # noqa: E402
import smart_window  # noqa: E402

Failure, log, near = e2e.Failure, e2e.log, e2e.near
BASE_W, BASE_H = e2e.BASE_W, e2e.BASE_H
CLEAR = (0x30, 0x30, 0x30)  # the renderer's clear colour around the interface
TRACE = re.compile(r"^window: (out of sight|in sight again).*frames drawn (\d+), unchanged (\d+)", re.M)


class WindowManagerDriver(smart_window.SmartDriver):
    def __init__(self, args):
        super().__init__(args)
        self.wm = None
        self.frame = None  # the window's own place and size on the screen

    # --- set-up --------------------------------------------------------------------------------------

    def start_window_manager(self):
        env = dict(os.environ, DISPLAY=self.display)
        with open(os.path.join(self.artifacts, "openbox.log"), "w") as wm_log:
            self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=wm_log, stderr=wm_log)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.wm.poll() is not None:
                raise Failure("openbox ended at its start (see openbox.log)")
            r = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, text=True,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            if "window id" in r.stdout:
                log("openbox runs on %s" % self.display)
                return
            time.sleep(0.1)
        raise Failure("openbox did not take the display within 20 s")

    def begin(self):
        self.prepare_folders()
        resources_env = dict(self.results_env)
        self.start_display()
        self.start_window_manager()
        self.start_results_server()
        self.results_env.update(resources_env)
        self.results_env["VELTRIM_TRACE_WINDOW"] = "1"
        # The stand-in SMART tool prints its report at once.
        self.fresh_tool_state(status=0)
        self.start_program()
        self.find_window(self.args.timeout)
        self.step_main_window()
        self.frame = self.origin + self.size

    def stop_everything(self):
        if self.wm and self.wm.poll() is None:
            self.wm.terminate()
            try:
                self.wm.wait(10)
            except subprocess.TimeoutExpired:
                self.wm.kill()
                self.wm.wait()
        super().stop_everything()

    # --- the window's size and the interface in it -----------------------------------------------------

    def grab(self):
        if self.frame is None:
            return super().grab()
        return self.screen.grab(self.frame)

    def fit(self, geometry, scale_asked):
        """The window's place and size; the interface's origin and scale in it: the scale asked for when
        the window holds it, else the largest that fits, centred on whole pixels."""
        x, y, w, h = geometry
        self.frame = geometry
        self.size = (w, h)
        scale = scale_asked
        ox = oy = 0
        if w < BASE_W * scale_asked - 0.5 * scale_asked or h < BASE_H * scale_asked - 0.5 * scale_asked:
            scale = min(w / BASE_W, h / BASE_H)
            ox = max(0, math.floor((w - BASE_W * scale) / 2))
            oy = max(0, math.floor((h - BASE_H * scale) / 2))
        self.origin, self.scale = (x + ox, y + oy), scale
        log("window at (%d, %d), %d x %d: interface at (%d, %d), scale %.4f" % (x, y, w, h, x + ox, y + oy, scale))

    def resize_by_window_manager(self, w, h, scale_asked, name):
        log("the window manager makes the window %d x %d" % (w, h))
        self.xdotool("windowsize", self.window, w, h)
        deadline = time.monotonic() + self.args.timeout
        while self.geometry()[2:] != (w, h) and time.monotonic() < deadline:
            self.alive()
            time.sleep(0.1)
        geometry = self.settled_geometry(self.args.timeout)
        self.expect(geometry[2:] == (w, h), "the window manager made the window %d x %d (%s)" % (w, h, geometry))
        self.fit(geometry, scale_asked)
        return self.shot(name)

    def drawn(self, s, ux, uy):
        """Whether the interface draws something at (ux, uy): not the clear colour of the margin."""
        return not near(self.at(s, ux, uy), CLEAR, 6)

    def inside_window(self, ux, uy):
        x, y = self.to_screen(ux, uy)
        fx, fy, fw, fh = self.frame
        return fx <= x < fx + fw and fy <= y < fy + fh

    def check_whole(self, s, where):
        """The interface's four corners, its buttons' far ends and the Read gauge lie in the window and
        are drawn; the margin left or below the scaled interface is the clear colour."""
        for what, ux, uy in (("the top-left corner", 2, 2), ("the bottom-right corner", BASE_W - 2, BASE_H - 2)):
            self.expect(self.inside_window(ux, uy) and self.drawn(s, ux, uy),
                        "%s: %s stands in the window" % (where, what))
        # The buttons' labels, white whether the button can act or not, inside the window; the gear's
        # light icon at the interface's right edge.
        for what, rect in (("\"Start benchmark\"", (60, 565, 210, 30)), ("\"SMART Status\"", (340, 565, 210, 30)),
                           ("\"Benchmark Results\"", (620, 565, 210, 30))):
            ux, uy, uw, uh = rect
            count = self.text_pixels(s, ux, uy, uw, uh, (255, 255, 255), 60)
            self.expect(self.inside_window(ux + uw, uy + uh) and count > 80 * self.scale * self.scale,
                        "%s: the label of %s stands in the window (%d text pixels)" % (where, what, count))
        gear = sum(1 for ux in range(BASE_W - 30, BASE_W) for uy in range(350, 380)
                   if min(self.at(s, ux, uy)) > 170)
        self.expect(self.inside_window(BASE_W - 1, 379) and gear > 40 * self.scale * self.scale,
                    "%s: the gear stands at the interface's right edge (%d light pixels)" % (where, gear))
        angle, level = self.needle_angle(s, 712.5, 442.5)
        self.expect(level > 180, "%s: the Read gauge's needle is drawn whole (level %d at %.0f degrees)"
                    % (where, level, angle))
        # The margin beside the scaled interface (where there is one, beyond the main window's shadow of
        # a few pixels) is the clear colour: the window's outermost rows and columns there.
        fx, fy, fw, fh = self.frame
        ox, oy = self.origin[0] - fx, self.origin[1] - fy
        margins = []
        if ox >= 4:
            margins += [(0, fh // 2), (fw - 1, fh // 2)]
        if oy >= 4:
            margins += [(fw // 2, 0), (fw // 2, fh - 1)]
        for x, y in margins:
            self.expect(near(s.pixel(fx + x, fy + y), CLEAR, 6),
                        "%s: (%d, %d) in the margin is the clear colour" % (where, x, y))

    # --- 1. resized ------------------------------------------------------------------------------------

    def session_resized(self):
        self.begin()
        s = self.resize_by_window_manager(700, 520, 1.0, "resized-700x520")
        s = self.wait_for("the card in the scaled interface", self.card_selected, self.args.timeout, "resized")
        self.check_whole(s, "700 x 520")
        self.expect(self.start_enabled(s), "Start is enabled and drawn in the scaled interface")
        self.expect(self.smart_enabled(s), "\"SMART Status\" is enabled and drawn in the scaled interface")

        # The buttons act where they are drawn: each click below goes to the scaled place.
        self.step_choose_volume()
        self.step_parameters()
        results_open = lambda s: self.sub_window_at(s, 70, 560)
        self.press(150, 580, "\"Start benchmark\"", lambda s: self.start_enabled(s) and not results_open(s),
                   "the run going", lambda s: not self.card_selected(s), "run-started")
        s = self.wait_for("the results window after the run", results_open, self.args.run_timeout, "results")
        self.check_results_window(s, "700 x 520")
        self.press(66, 66, "the results window's close button", results_open, "the results window closed",
                   lambda s: not results_open(s), "results-closed")
        self.press(710, 580, "\"Benchmark Results\"", lambda s: not results_open(s), "the results window again",
                   results_open, "results-again")
        self.press(66, 66, "the results window's close button", results_open, "the results window closed",
                   lambda s: not results_open(s), "results-closed-again")

        smart_open = lambda s: self.sub_window_at(s, smart_window.WIN_X + 8, smart_window.WIN_Y + 392)
        self.press(430, 580, "\"SMART Status\"", lambda s: not smart_open(s), "the SMART window", smart_open,
                   "smart-window")
        # Its close button (6, 6, 20, 20) in the window.
        self.press(smart_window.WIN_X + 16, smart_window.WIN_Y + 16, "the SMART window's close button",
                   smart_open, "the SMART window closed", lambda s: not smart_open(s), "smart-closed")

        settings_open = lambda s: self.sub_window_at(s, 258, 492)
        self.press(845, 365, "the gear", lambda s: not settings_open(s), "the settings window", settings_open,
                   "settings")
        # The settings window (250, 120, 360, 380): its close button (6, 6, 20, 20).
        self.press(266, 136, "the settings window's close button", settings_open, "the settings window closed",
                   lambda s: not settings_open(s), "settings-closed")

    def check_results_window(self, s, where):
        """The results window (50, 50, 760, 520) lies whole in the window: its close button (6, 6, 20, 20,
        a light cross) and the labels of Export (400, 460, 160, 40) and Compare (580, 460, 160, 40)."""
        self.expect(self.inside_window(50 + 760 - 1, 50 + 520 - 1) and self.sub_window_at(s, 50 + 750, 50 + 510),
                    "%s: the results window's bottom-right corner lies in the window" % where)
        cross = sum(1 for ux in range(56, 76) for uy in range(56, 76) if min(self.at(s, ux, uy)) > 170)
        self.expect(cross > 20 * self.scale * self.scale,
                    "%s: the results window's close button is drawn (%d light pixels)" % (where, cross))
        for what, ux in (("Export", 50 + 400), ("Compare", 50 + 580)):
            count = self.text_pixels(s, ux + 40, 50 + 465, 115, 30, (255, 255, 255), 60)
            self.expect(self.inside_window(ux + 159, 50 + 499) and count > 60 * self.scale * self.scale,
                        "%s: the label of %s stands in the window (%d text pixels)" % (where, what, count))

    # --- 2. "Big" in a smaller window ----------------------------------------------------------------

    def session_big(self):
        self.begin()
        self.step_choose_volume()
        self.step_parameters()
        results_open = lambda s: self.sub_window_at(s, 70, 560)
        self.press(150, 580, "\"Start benchmark\"", lambda s: self.start_enabled(s) and not results_open(s),
                   "the run going", lambda s: not self.card_selected(s), "run-started")
        self.wait_for("the results window after the run", results_open, self.args.run_timeout, "results")
        self.press(66, 66, "the results window's close button", results_open, "the results window closed",
                   lambda s: not results_open(s), "results-closed")

        settings_open = lambda s: self.sub_window_at(s, 258, 492)
        self.press(845, 365, "the gear", lambda s: not settings_open(s), "the settings window", settings_open,
                   "settings")
        self.click(540, 235, "\"Big\"")
        deadline = time.monotonic() + self.args.timeout
        while self.geometry()[2:] == (BASE_W, BASE_H) and time.monotonic() < deadline:
            self.alive()
            time.sleep(0.1)
        geometry = self.settled_geometry(self.args.timeout)
        self.expect(geometry[2:] == (1290, 930), "\"Big\" made the window 1290 x 930 (%s)" % (geometry,))
        self.fit(geometry, 1.5)
        s = self.wait_for("the settings window at scale 1.5", settings_open, self.args.timeout, "big")

        s = self.resize_by_window_manager(1000, 700, 1.5, "big-1000x700")
        s = self.wait_for("the settings window in the scaled interface", settings_open, self.args.timeout,
                          "big-resized")
        # The settings window's close button (6, 6, 20, 20): a light cross in the window.
        cross = sum(1 for ux in range(256, 276) for uy in range(126, 146) if min(self.at(s, ux, uy)) > 170)
        self.expect(cross > 20 * self.scale * self.scale,
                    "Big in 1000 x 700: the settings window's close button is drawn (%d light pixels)" % cross)
        s = self.press(266, 136, "the settings window's close button", settings_open, "the settings window closed",
                       lambda s: not settings_open(s) and self.card_selected(s), "settings-closed")
        self.check_whole(s, "Big in 1000 x 700")
        s = self.press(710, 580, "\"Benchmark Results\"", lambda s: not results_open(s), "the results window",
                       results_open, "big-results")
        self.check_results_window(s, "Big in 1000 x 700")
        self.press(66, 66, "the results window's close button", results_open, "the results window closed",
                   lambda s: not results_open(s), "big-results-closed")

    # --- 3. minimised during a run -------------------------------------------------------------------

    def window_trace(self):
        self.app_log.flush()
        with open(os.path.join(self.artifacts, "program-output.txt"), errors="replace") as f:
            return [(m.group(1), int(m.group(2)) + int(m.group(3))) for m in TRACE.finditer(f.read())]

    def session_minimised(self):
        self.begin()
        self.step_choose_volume()
        # The default run (5 x 512 MB) lasts long enough to be minimised and restored while it goes on.
        results_open = lambda s: self.sub_window_at(s, 70, 560)
        self.press(150, 580, "\"Start benchmark\"", lambda s: self.start_enabled(s) and not results_open(s),
                   "the run going", lambda s: not self.card_selected(s), "run-started")
        time.sleep(1.0)
        before = self.shot("before-minimise")
        graph = self.to_screen(20, 40) + (int(820 * self.scale), int(320 * self.scale))
        log("minimise the window")
        self.xdotool("windowminimize", "--sync", self.window)
        deadline = time.monotonic() + self.args.timeout
        while not self.window_trace() and time.monotonic() < deadline:
            self.alive()
            time.sleep(0.05)
        trace = self.window_trace()
        self.expect(trace and trace[-1][0] == "out of sight", "the program saw its window go out of sight")
        taken_at_minimise = trace[-1][1]
        passes_before = self.passes_printed()
        time.sleep(4.0)
        self.alive()
        log("restore the window")
        self.xdotool("windowactivate", "--sync", self.window, check=False)
        self.xdotool("windowmap", "--sync", self.window, check=False)
        deadline = time.monotonic() + self.args.timeout
        while len(self.window_trace()) < 2 and time.monotonic() < deadline:
            self.alive()
            time.sleep(0.05)
        trace = self.window_trace()
        self.expect(len(trace) >= 2 and trace[-1][0] == "in sight again", "the program saw its window back")
        taken_while_unseen = trace[-1][1] - taken_at_minimise
        log("frames the renderer took while the window was minimised for 4 s: %d" % taken_while_unseen)
        # At most the frames already under way when the window went: one handed over and waiting for
        # the renderer, and the one the application was recording then.
        self.expect(taken_while_unseen <= 2, "no frame was drawn for the minimised window (%d)" % taken_while_unseen)
        self.expect(self.passes_printed() > passes_before or self.app.poll() is None,
                    "the run went on while the window was minimised")
        # The first frames back show the run as it is now: its graph moved on, or it ended.
        self.frame = self.settled_geometry(self.args.timeout)
        self.fit(self.frame, 1.0)
        self.wait_for("the run's state of now once the window is back",
                      lambda s: results_open(s) or s.region(*graph) != before.region(*graph),
                      10 if os.environ.get("VELTRIM_SANITIZED") == "1" else 5, "restored")

    def passes_printed(self):
        self.app_log.flush()
        with open(os.path.join(self.artifacts, "program-output.txt"), errors="replace") as f:
            return len(e2e.pass_seconds(f.read()))


def main():
    p = e2e.program_arguments(__doc__)
    p.add_argument("--only", choices=["resized", "big", "minimised"], action="append")
    args = p.parse_args()
    if e2e.tools_missing():
        return 1
    for tool in ("openbox", "xprop"):
        if shutil.which(tool) is None:
            print("FAIL: %s is missing (scripts/install-deps.sh installs it)" % tool)
            return 1
    shutil.rmtree(args.work, ignore_errors=True)
    failed = []
    for name in args.only or ["resized", "big", "minimised"]:
        sub = type(args)(**vars(args))
        sub.work = os.path.join(args.work, name)
        sub.artifacts = os.path.join(args.artifacts, name)
        driver = WindowManagerDriver(sub)
        log("--- session %s ---" % name)
        try:
            getattr(driver, "session_" + name)()
            log("ok: session %s" % name)
        except Failure as e:
            log("FAIL (%s): %s" % (name, e))
            failed.append(name)
        finally:
            driver.stop_everything()
    if failed:
        log("FAIL: %s" % ", ".join(failed))
        return 1
    log("PASS: under openbox every button acts in a smaller window, and a minimised window draws nothing")
    return 0


if __name__ == "__main__":
    sys.exit(main())
