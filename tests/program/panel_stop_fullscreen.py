#!/usr/bin/env python3
"""The real program on a private virtual display (Xvfb, 1920 x 1080), in four sessions:

  1. full screen and the double-click on Stop: Ctrl+F makes the window cover the screen, and the
     interface stands whole in its middle at its own size (every element in its panel, the clear colour
     around it); Ctrl+F again gives back the window as it was. Then a run is started and Stop is
     double-clicked: the second click, which lands on Start once the run has stopped, starts no run.
  2. to 4. leaving with the save panel open: after a short run, Export opens a stand-in panel (a `zenity`
     script first on PATH that waits 40 s, then answers with a path). SIGTERM (as a desktop's logout
     sends it), SIGHUP (a closed terminal), respectively Ctrl+Q, must end the program within 2 s with
     status 0, the stand-in must be gone, and no file may be written.

Screenshots stay in the artifacts folder. Exit status 0 when every check passes.
"""

import argparse
import os
import shlex
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import end_to_end as e2e  # noqa: E402

e2e.SCREEN_W, e2e.SCREEN_H = 1920, 1080
SCREEN = (0, 0, e2e.SCREEN_W, e2e.SCREEN_H)
CLEAR = (0x30, 0x30, 0x30)  # the renderer's clear colour around the interface
Failure, log, near = e2e.Failure, e2e.log, e2e.near


class Session(e2e.Driver):
    def __init__(self, args, name):
        sub = argparse.Namespace(**vars(args))
        sub.work = os.path.join(args.work, name)
        sub.artifacts = os.path.join(args.artifacts, name)
        super().__init__(sub)
        self.name = name
        self.panel_pid_file = os.path.join(self.work, "panel.pid")

    def slow_panel(self):
        """The stand-in save panel that keeps the user thinking for 40 s, then answers."""
        panel = os.path.join(self.bin, "zenity")
        with open(panel, "w") as f:
            f.write("#!/bin/sh\n")
            f.write("# Stands in for a save panel the user takes 40 s to answer.\n")
            f.write("echo $$ > %s\n" % shlex.quote(self.panel_pid_file))
            f.write('printf "%%s\\n" "$@" > %s\n' % shlex.quote(self.panel_args))
            f.write("sleep 40\n")
            f.write("printf '%%s\\n' %s\n" % shlex.quote(self.export_path))
        os.chmod(panel, 0o755)

    def begin(self, slow_panel=False):
        self.prepare_folders()
        if slow_panel:
            self.slow_panel()
        self.start_display()
        self.start_results_server()
        self.start_program()
        self.find_window(self.args.timeout)
        self.step_main_window()

    def grab(self):
        """The whole screen: probes are in screen pixels, and in full screen the window is the screen."""
        return self.screen.grab(SCREEN)

    def save(self, shot, name):
        self.shot_count += 1
        path = os.path.join(self.artifacts, "%02d-%s.png" % (self.shot_count, name))
        shot.save_png(path)
        self.last_shot_path = path
        log("screenshot %s" % path)
        return shot

    def idle_shown(self, s):
        return self.card_selected(s) and near(self.at(s, 533, 372), e2e.ACNT, 40)

    # --- full screen ----------------------------------------------------------------------------

    def check_layout(self, s, where):
        """The main window's elements in their places about the window's origin."""
        self.expect(self.card_selected(s), "%s: the selected card stands in the strip" % where)
        self.expect(near(self.at(s, 533, 372), e2e.ACNT, 40),
                    "%s: \"Benchmark parameters\" stands in the middle of its panel" % where)
        self.expect(self.start_enabled(s), "%s: Start stands at the bottom left" % where)
        # The gear (W - 30, 350, 30, 30), a light icon at the window's right edge; the title bar's
        # version text in the window's top right.
        gear = sum(1 for ux in range(e2e.BASE_W - 30, e2e.BASE_W) for uy in range(350, 380)
                   if min(self.at(s, ux, uy)) > 170)
        self.expect(gear > 60, "%s: the gear stands at the window's right edge (%d light pixels)" % (where, gear))
        self.version_text_shown(s, e2e.BASE_W - 230, 4, 220, 22, "%s in the title bar" % where)

    def step_full_screen(self):
        before_geometry = self.geometry()
        before = self.save(self.grab(), "before-full-screen")
        self.check_layout(before, "windowed")
        log("Ctrl+F")
        self.xdotool("key", "ctrl+f")
        deadline = time.monotonic() + self.args.timeout
        while self.geometry()[2:] != (e2e.SCREEN_W, e2e.SCREEN_H) and time.monotonic() < deadline:
            time.sleep(0.1)
        geometry = self.settled_geometry(self.args.timeout)
        self.expect(geometry == (0, 0, e2e.SCREEN_W, e2e.SCREEN_H), "Ctrl+F: the window covers the screen %s" % (geometry,))
        # The interface stands whole, at its size, in the middle of the screen.
        self.origin = ((e2e.SCREEN_W - e2e.BASE_W) // 2, (e2e.SCREEN_H - e2e.BASE_H) // 2)
        self.size = (e2e.SCREEN_W, e2e.SCREEN_H)
        s = self.wait_for("the interface centred on the full screen",
                          lambda s: self.card_selected(s) and near(self.at(s, 533, 372), e2e.ACNT, 40),
                          self.args.timeout, "full-screen")
        self.check_layout(s, "full screen")
        for x, y in ((20, 20), (e2e.SCREEN_W - 20, e2e.SCREEN_H - 20), (self.origin[0] - 10, 540),
                     (self.origin[0] + e2e.BASE_W + 10, 540), (960, self.origin[1] + e2e.BASE_H + 10)):
            self.expect(near(s.pixel(x, y), CLEAR, 6), "full screen: (%d, %d) outside the interface is the clear colour" % (x, y))
        # Nothing of the interface moved to the screen's middle or edge: right of the window (and its
        # shadow) the screen holds no accent button and no gear.
        accent = sum(1 for x in range(self.origin[0] + e2e.BASE_W + 16, e2e.SCREEN_W, 4)
                     for y in range(self.origin[1], self.origin[1] + e2e.BASE_H, 4)
                     if not near(s.pixel(x, y), CLEAR, 6))
        self.expect(accent == 0, "full screen: nothing is drawn right of the interface (%d pixels)" % accent)
        # The test details show no empty "Status:" row while idle: the panel (305, 350, 250, 190) is the
        # same as in the window.
        self.expect(s.region(*self.to_screen(305, 350), 250, 190) ==
                    before.region(before_geometry[0] + 305, before_geometry[1] + 350, 250, 190),
                    "full screen: the test details read as in the window")

        log("Ctrl+F again")
        self.xdotool("key", "ctrl+f")
        deadline = time.monotonic() + self.args.timeout
        while self.geometry()[2:] == (e2e.SCREEN_W, e2e.SCREEN_H) and time.monotonic() < deadline:
            time.sleep(0.1)
        geometry = self.settled_geometry(self.args.timeout)
        self.expect(geometry == before_geometry, "Ctrl+F again: the window is back at %s (%s)" % (before_geometry[:2], geometry))
        self.origin, self.size = geometry[:2], geometry[2:]
        s = self.wait_for("the window as it was", self.idle_shown, self.args.timeout, "after-full-screen")
        self.save(self.screen.grab(SCREEN), "after-full-screen-screen")
        self.check_layout(s, "windowed again")

    # --- a double-click on Stop -------------------------------------------------------------------

    def step_double_click_stop(self):
        # The default run (5 x 512 MB) in the home folder of the work tree lasts long enough to be stopped.
        self.click(150, 580, "\"Start benchmark\"")
        running = lambda s: not self.idle_shown(s)
        self.wait_for("the run going", running, self.args.timeout, "running")
        time.sleep(1.0)
        self.move(150, 580)
        time.sleep(self.args.settle)
        log("double-click on Stop")
        self.xdotool("click", "--repeat", "2", "--delay", "120", "1")
        s = self.wait_for("the run stopped", self.idle_shown, self.args.timeout, "stopped")
        # For two seconds the window stays idle: no new run began under the second click.
        until = time.monotonic() + 2.0
        while time.monotonic() < until:
            s = self.grab()
            if not self.idle_shown(s):
                self.save(s, "new-run-started")
                raise Failure("the second click of the double-click on Stop started a new run")
            time.sleep(0.05)
        self.save(s, "still-idle")
        log("ok: no new run after the double-click on Stop")
        self.app_log.flush()
        with open(os.path.join(self.artifacts, "program-output.txt"), errors="replace") as f:
            writes = [line for line in f if line.startswith("WRITE ")]
        log("write passes printed: %d" % len(writes))
        test_file = os.path.join(self.home, e2e.TEST_FILE)
        self.expect(not os.path.exists(test_file), "no test file is left in the home folder")

    # --- leaving with the save panel open ----------------------------------------------------------

    def short_run_and_export(self):
        self.step_choose_volume()
        self.step_parameters()
        self.click(150, 580, "\"Start benchmark\"")
        results_open = lambda s: self.sub_window_at(s, 70, 560)
        export_enabled = lambda s: results_open(s) and (lambda r, g, b: g - r > 50)(*self.at(s, 460, 515))
        self.wait_for("the results window with Export", export_enabled, self.args.run_timeout, "results")
        self.click(530, 530, "\"Export\"")
        deadline = time.monotonic() + self.args.timeout
        while not os.path.exists(self.panel_pid_file) and time.monotonic() < deadline:
            self.alive()
            time.sleep(0.05)
        self.expect(os.path.exists(self.panel_pid_file), "Export opened the save panel")
        time.sleep(0.3)
        with open(self.panel_pid_file) as f:
            return int(f.read().strip())

    def step_leave_with_panel_open(self, how):
        panel = self.short_run_and_export()
        log("the stand-in panel runs as pid %d" % panel)
        time.sleep(1.0)
        self.save(self.screen.grab(SCREEN), "panel-open")
        asked = time.monotonic()
        if how in ("SIGTERM", "SIGHUP"):
            self.app.send_signal(getattr(signal, how))
        else:
            self.move(430, 300)
            self.xdotool("key", "ctrl+q")
        try:
            code = self.app.wait(e2e.EXIT_LIMIT)
        except subprocess.TimeoutExpired:
            code = None
        took = time.monotonic() - asked
        if code is None:
            # Where it waits, and whether it ends later or not at all, for the failure's reader.
            log("the program has not ended after %.1f s:\n%s" % (took, e2e.process_state(self.app.pid)))
            try:
                later = self.app.wait(self.args.timeout)
                log("it ended %.1f s after %s with status %s" % (time.monotonic() - asked, how, later))
            except subprocess.TimeoutExpired:
                log("it had not ended %.0f s after %s" % (time.monotonic() - asked, how))
        self.expect(code is not None and took < e2e.EXIT_LIMIT,
                    "%s ended the program within %.0f s while the panel was open (%.1f s)" % (how, e2e.EXIT_LIMIT, took))
        log("%s: the program ended in %.2f s with status %s" % (how, took, code))
        self.expect(code == 0, "%s: the program ended in order, with status 0 (status %s)" % (how, code))
        time.sleep(0.2)
        alive = os.path.exists("/proc/%d" % panel) and open("/proc/%d/stat" % panel).read().rsplit(")", 1)[1].split()[0] != "Z"
        self.expect(not alive, "%s: the panel's process %d is gone" % (how, panel))
        time.sleep(0.5)
        self.expect(not os.path.exists(self.export_path), "%s: no export was written" % how)


def main():
    p = e2e.program_arguments(__doc__)
    p.add_argument("--only", choices=["full-screen", "sigterm", "sighup", "ctrl-q"], action="append")
    args = p.parse_args()
    if e2e.tools_missing():
        return 1
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    shutil.rmtree(args.work, ignore_errors=True)
    failed = []
    for name in args.only or ["full-screen", "sigterm", "sighup", "ctrl-q"]:
        session = Session(args, name)
        log("--- session %s ---" % name)
        try:
            session.begin(slow_panel=name != "full-screen")
            if name == "full-screen":
                session.step_full_screen()
                session.step_double_click_stop()
            else:
                session.step_leave_with_panel_open({"sigterm": "SIGTERM", "sighup": "SIGHUP"}.get(name, "Ctrl+Q"))
        except Failure as e:
            log("FAIL (%s): %s" % (name, e))
            failed.append(name)
        finally:
            session.stop_everything()
            # The stand-in is ended by the program; one left behind by a failed check is ended here.
            if os.path.exists(session.panel_pid_file):
                with open(session.panel_pid_file) as f:
                    pid = int(f.read().strip() or 0)
                if pid > 0:
                    try:
                        os.killpg(pid, signal.SIGKILL)
                    except OSError:
                        try:
                            os.kill(pid, signal.SIGKILL)
                        except OSError:
                            pass
    if failed:
        log("FAIL: %s" % ", ".join(failed))
        return 1
    log("PASS: full screen, a double-click on Stop, and leaving with the save panel open")
    return 0


if __name__ == "__main__":
    sys.exit(main())
