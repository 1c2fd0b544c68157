#!/usr/bin/env python3
"""The real program with a USB disk whose two volumes are real ext4 images on loop devices: one full,
one with room. A stand-in `lsblk` (first on PATH) shows the two loop devices as the partitions of that
disk; everything else (mount table, free space, the checks before a run) is the machine's own.

Runs in a private mount namespace of its own (it starts itself again under `unshare`), so that the
images are mounted for the program alone and go with the namespace. With xdotool on Xvfb:

  1. the card of the disk: the volume tested by default is the one with room, Start is enabled and no
     line says that Start is unavailable;
  2. the full volume's dialog says "Can test: No" with the reason under the details, and its
     "Use this volume for testing" button is grey; pressing it leaves the dialog open and the test
     volume unchanged;
  3. the volume with room is unmounted: the full one is the disk's only volume, Start turns grey and the
     line above the buttons says why; pressing Start makes no test file;
  4. the disk, now second after a disk without volumes, gets eight volumes: a click on the test details
     where its fifth, seventh and eighth buttons used to overflow opens no volume; each of the eight is
     reached by a click on its own button (the list scrolls by its arrow), shown by its dialog and, where
     it can be tested, by the mark its button then carries; one of them is at a mount point of 250
     characters, whose name stays on its button and whose dialog's title fits the dialog, and one at a
     mount point whose name is not UTF-8, whose dialog's title keeps its end and whose refusal stays
     inside the dialog.

The window manager is openbox, as on a desktop.

Screenshots stay in the artifacts folder. Exit status 0 when every check passes.
"""

import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import end_to_end  # noqa: E402
import window_manager  # noqa: E402
from end_to_end import BASE_W, Driver, Failure, log, near, TEST_FILE  # noqa: E402

REASON = (255, 176, 64)  # the colour of the refusals in the dialog and above the buttons
LONG_NAME = "long-" + "x" * 245  # a mount point's last component of 250 characters
ODD_NAME = b"bad\xff\xfename"  # a mount point's last component that is not UTF-8
# The second card, selected: its volume buttons (x 340, width 180, rows of 26 from y 240), the list's
# scroll buttons beside its first and last rows, and the place of the mark of the tested volume.
CARD2_X = 310
ROW_X, ROW_Y, ROW_PITCH = CARD2_X + 30, 240, 26
DOWN_ARROW = (CARD2_X + 225, 330)
DOWN_ARROW_FILL = (CARD2_X + 217, 337)  # near that button's lower edge, clear of its icon
# The volume dialog, centred on the 860 x 620 interface: 360 wide, 240 high plus the refusal.
DIALOG_X, DIALOG_Y, DIALOG_W = 250, 190, 360


def run_quietly(*args):
    return subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


class UntestableVolumeDriver(Driver):
    def __init__(self, args):
        super().__init__(args)
        self.mounts = {}
        self.results_env = {}
        self.wm = None
        self.empty_disk = False

    def prepare_folders(self):
        super().prepare_folders()
        # The full volume first: the disk's first volume cannot be tested, the second can.
        for name, size in (("FULL", 64 << 20), ("GOOD", 1 << 30)):
            self.add_volume(name, size, name, os.path.join(self.work, "mnt", name))
        full = self.mounts["FULL"]["where"]
        with open(os.path.join(full, "filler"), "wb") as f:
            try:
                while True:
                    f.write(b"x" * (1 << 20))
            except OSError:
                pass
        subprocess.run(["sync"])
        free = shutil.disk_usage(full).free
        log("FULL has %d bytes free" % free)
        self.write_lsblk()

    def add_volume(self, key, size, label, where, mount=True):
        """A sparse ext4 image of `size` bytes on a loop device (labelled when `label` is set), mounted at
        `where` (text or bytes)."""
        image = os.path.join(self.work, key.lower() + ".img")
        os.makedirs(where)
        with open(image, "wb") as f:
            f.truncate(size)
        r = run_quietly("mkfs.ext4", "-q", "-F", "-m", "0", *(["-L", label] if label else []), image)
        if r.returncode != 0:
            raise Failure("mkfs.ext4 failed: " + r.stdout)
        r = run_quietly("losetup", "-f", "--show", image)
        if r.returncode != 0:
            raise Failure("no loop device: " + r.stdout)
        device = r.stdout.strip()
        rdev = os.stat(device).st_rdev
        self.mounts[key] = {"device": device, "where": where, "image": image, "label": label,
                            "majmin": "%d:%d" % (os.major(rdev), os.minor(rdev))}
        if mount:
            self.mount(key)

    def mount(self, key):
        m = self.mounts[key]
        r = run_quietly("mount", m["device"], m["where"])
        if r.returncode != 0:
            raise Failure("cannot mount %s: %s" % (m["device"], r.stdout))

    def write_lsblk(self):
        children = [{"name": os.path.basename(m["device"]), "kname": os.path.basename(m["device"]),
                     "path": m["device"], "maj:min": m["majmin"], "type": "part", "size": 1 << 30,
                     "ro": False, "rm": False, "hotplug": True, "rota": False, "tran": None,
                     "subsystems": "block:scsi:usb:pci", "model": None, "log-sec": 512,
                     "fstype": "ext4", "label": m.get("label", name)} for name, m in self.mounts.items()]
        disk = {"name": "sdv", "kname": "sdv", "path": "/dev/sdv", "maj:min": "8:80", "type": "disk",
                "size": 2 << 30, "ro": False, "rm": True, "hotplug": True, "rota": False, "tran": "usb",
                "subsystems": "block:scsi:usb:pci", "model": "Stick", "log-sec": 512, "fstype": None,
                "label": None, "children": children}
        disks = [disk]
        if self.empty_disk:
            # A disk without volumes before it: the USB disk's card is the second one.
            disks.insert(0, dict(disk, name="sdu", kname="sdu", path="/dev/sdu", model="Blank",
                                 children=[], **{"maj:min": "8:64"}))
        doc = os.path.join(self.work, "lsblk.json")
        with open(doc, "w") as f:
            json.dump({"blockdevices": disks}, f)
        lsblk = os.path.join(self.bin, "lsblk")
        with open(lsblk, "w") as f:
            f.write("#!/bin/sh\n# Stands in for lsblk: one USB disk whose partitions are the test's loop devices.\n")
            f.write("cat '%s'\n" % doc)
        os.chmod(lsblk, 0o755)

    def start_results_server(self):
        pass  # nothing is uploaded: no run is started

    def stop_everything(self):
        if self.wm and self.wm.poll() is None:
            self.wm.terminate()
            self.wm.wait(10)
        super().stop_everything()
        for m in self.mounts.values():
            run_quietly("umount", m["where"])
            run_quietly("losetup", "-d", m["device"])

    def reason_pixels(self, s, ux, uy, uw, uh):
        return self.text_pixels(s, ux, uy, uw, uh, REASON, 30)

    def run(self):
        self.prepare_folders()
        self.start_display()
        window_manager.WindowManagerDriver.start_window_manager(self)
        self.start_program()
        self.find_window(self.args.timeout)
        self.step_main_window()
        self.step_full_volume_dialog()
        self.step_only_the_full_volume()
        self.step_eight_volumes()
        log("PASS: a volume that cannot be tested says why, Start never measures another, and each of eight "
            "volumes is reached by its own button")

    def step_main_window(self):
        x, y, w, h = self.settled_geometry(self.args.timeout)
        self.origin, self.size = (x, y), (w, h)
        s = self.wait_for("the USB disk as the selected card", self.card_selected, self.args.timeout,
                          "usb-disk")
        # Start is pressable while the volume is still being checked, with a line that says so; once the
        # check has found room the line goes. A line that stays ends the wait as a failure.
        self.wait_for("Start enabled for the volume with room, and no line saying that Start is unavailable",
                      lambda s: self.start_enabled(s) and self.reason_pixels(s, 20, 541, 820, 18) == 0,
                      self.args.timeout, "start-enabled")

    def step_full_volume_dialog(self):
        # The first volume button (FULL) of the selected card: (80, 240), 180 x 24.
        dialog_open = lambda s: self.sub_window_at(s, 262, 420)
        s = self.press(170, 252, "the FULL volume's button", lambda s: not dialog_open(s),
                       "the FULL volume's dialog", dialog_open, "full-volume-dialog")
        # The reason, under the details (from y 190 + 134 in the view), in its own colour.
        count = self.reason_pixels(s, 270, 320, 320, 60)
        self.expect(count > 40, "the dialog gives the reason why FULL cannot be tested (%d pixels)" % count)
        # The dialog grew by the reason: its button stands lower, grey.
        button = None
        for uy in range(380, 480, 2):
            r, g, b = self.at(s, 330, uy)
            if near((r, g, b), (32, 32, 32), 6):
                button = uy
                break
        self.expect(button is not None, "\"Use this volume for testing\" is grey for FULL")
        self.click(435, button + 4, "the grey \"Use this volume for testing\"")
        s = self.shot("full-volume-not-taken")
        self.expect(dialog_open(s), "the dialog stays open: FULL was not taken")
        self.xdotool("key", "Escape")
        s = self.wait_for("the dialog closed", lambda s: not dialog_open(s) and self.card_selected(s),
                          self.args.timeout, "dialog-closed")
        self.expect(self.start_enabled(s), "Start stays enabled, for GOOD")
        self.expect(self.reason_pixels(s, 20, 541, 820, 18) == 0, "still no line against Start")

    def step_only_the_full_volume(self):
        good = self.mounts["GOOD"]
        r = run_quietly("umount", good["where"])
        if r.returncode != 0:
            raise Failure("cannot unmount GOOD: " + r.stdout)
        s = self.wait_for("Start grey once FULL is the only volume", lambda s: not self.start_enabled(s),
                          self.args.timeout, "only-full")
        count = self.reason_pixels(s, 20, 541, 820, 18)
        self.expect(count > 40, "the line above the buttons says why Start is unavailable (%d pixels)" % count)
        self.click(150, 580, "the grey Start")
        time.sleep(1)
        s = self.shot("start-pressed")
        self.expect(not self.start_enabled(s) and self.card_selected(s), "no run started: the strip stays")
        self.expect(not os.path.exists(os.path.join(self.mounts["FULL"]["where"], TEST_FILE)),
                    "no test file on FULL")
        self.expect(not os.path.exists(os.path.join(good["where"], TEST_FILE)), "no test file where GOOD was")


    # --- eight volumes ---------------------------------------------------------------------------------

    def dialog_open(self, s):
        return self.sub_window_at(s, DIALOG_X + 12, 420)

    def dialog_bottom(self, s):
        """The dialog's lower edge (interface units), found down its left margin."""
        uy = 420
        while uy < 600 and self.sub_window_at(s, DIALOG_X + 12, uy + 1):
            uy += 1
        return uy

    def dialog_top(self, s):
        """The dialog's upper edge (interface units): its body found up its left margin, less its header."""
        uy = 420
        while uy > 0 and self.sub_window_at(s, DIALOG_X + 12, uy - 1):
            uy -= 1
        return uy - 31

    def marked_row(self, s):
        """The shown row whose button carries the tested volume's mark (left of the button), or None."""
        for row in range(4):
            y = ROW_Y + ROW_PITCH * row
            left, top = self.to_screen(ROW_X - 18, y + 4)
            right, bottom = self.to_screen(ROW_X - 2, y + 20)
            bright = sum(1 for py in range(top, bottom) for px in range(left, right)
                         if end_to_end.brightness(s.pixel(px, py)) > 170)
            if bright >= 8:
                return row
        return None

    def bright_columns(self, s, ux, uw, uy, uh, level=110):
        """Screen columns of the interface band (ux, uy, uw, uh) holding a pixel brighter than level."""
        left, top = self.to_screen(ux, uy)
        right, bottom = self.to_screen(ux + uw, uy + uh)
        return [px for px in range(left, right)
                if any(end_to_end.brightness(s.pixel(px, py)) > level for py in range(top, bottom))]

    def step_eight_volumes(self):
        self.mount("GOOD")
        base = os.path.join(self.work, "mnt")
        for key, size, label, where in (("PART3", 1 << 30, "PART3", os.path.join(base, "PART3")),
                                        ("PART4", 1 << 30, "PART4", os.path.join(base, "PART4")),
                                        ("LONG", 1 << 30, None, os.path.join(base, "mnt-long", LONG_NAME)),
                                        ("ODD", 200 << 20, None, os.path.join(os.fsencode(base), b"mnt-odd",
                                                                             ODD_NAME)),
                                        ("PART7", 1 << 30, "PART7", os.path.join(base, "PART7")),
                                        ("PART8", 1 << 30, "PART8", os.path.join(base, "PART8"))):
            self.add_volume(key, size, label, where, mount=False)
        self.empty_disk = True
        self.write_lsblk()
        for key in ("PART3", "PART4", "LONG", "ODD", "PART7", "PART8"):
            self.mount(key)
        keys = list(self.mounts)
        refused = {"FULL", "ODD"}  # too little room for the test file
        # The USB disk's card stands second; it stays the selected one (a click selects it where a
        # discovery chose the first). Every mount is a discovery: the list has settled once it stays.
        first = lambda s: near(self.at(s, 60, 191), tuple(int(c * 0.3) for c in end_to_end.BODY), 20)
        second = lambda s: near(self.at(s, CARD2_X + 10, 191), tuple(int(c * 0.3) for c in end_to_end.BODY), 20)
        settled = lambda s: (first(s) and self.card2_selected(s)) or (self.card_selected(s) and second(s))
        self.wait_for("the USB disk's card second", settled, self.args.timeout, "two-disks")
        time.sleep(3)
        s = self.wait_for("the list settled", settled, self.args.timeout, "two-disks-settled")
        if not self.card2_selected(s):
            self.press(CARD2_X + 120, 250, "the USB disk's card", lambda s: not self.card2_selected(s),
                       "the USB disk's card selected", self.card2_selected, "usb-disk-second")
        s = self.wait_for("eight volumes: the list's scroll button", lambda s: self.card2_selected(s)
                          and near(self.at(s, *DOWN_ARROW_FILL), end_to_end.CLCK, 40), self.args.timeout,
                          "eight-volumes")
        # Where the fifth, seventh and eighth buttons overflowed onto the test details.
        for uy in (356, 408, 434):
            self.click(ROW_X + 90, uy, "the test details")
            time.sleep(0.5)
            self.expect(not self.dialog_open(self.shot("test-details-%d" % uy)),
                        "a click on the test details at y %d opens no volume" % uy)
        for i, key in enumerate(keys):
            row = i if i < 4 else i - 4
            if i == 4:
                # The list's down arrow brings the last four into view, a row a click: the mark of the
                # fourth volume moves up a row each time and then leaves the list.
                for shown in (2, 1, 0):
                    self.press(*DOWN_ARROW, "the list's down arrow", lambda s: self.marked_row(s) == shown + 1,
                               "the list scrolled a row", lambda s: self.marked_row(s) == shown,
                               "scrolled-%d" % shown)
                # At the list's end the down arrow turns grey.
                at_end = lambda s: near(self.at(s, *DOWN_ARROW_FILL), (32, 32, 32), 12)
                self.press(*DOWN_ARROW, "the list's down arrow", lambda s: not at_end(s),
                           "the list at its end", at_end, "scrolled-to-the-end")
            y = ROW_Y + ROW_PITCH * row + 12
            s = self.press(ROW_X + 90, y, "the button of volume %d (%s)" % (i + 1, key),
                           lambda s: not self.dialog_open(s), "the dialog of volume %d" % (i + 1),
                           self.dialog_open, "volume-%d-dialog" % (i + 1))
            if key == "LONG":
                # The dialog grows upward by a test path too long for its row: its title row from its top.
                top = self.dialog_top(s)
                outside = self.bright_columns(s, 0, DIALOG_X - 2, top + 8, 16) + \
                    self.bright_columns(s, DIALOG_X + DIALOG_W + 2, BASE_W - DIALOG_X - DIALOG_W - 2, top + 8, 16)
                self.expect(not outside, "the long name's title stays inside its dialog (%d columns out)"
                            % len(outside))
            if key in refused:
                s = self.wait_for("%s refused: a grey \"Use this volume for testing\"" % key,
                                  lambda s: self.grey_use_button(s) is not None, self.args.timeout,
                                  "volume-%d-refused" % (i + 1))
                bottom = self.dialog_bottom(s)
                inside = self.reason_pixels(s, DIALOG_X, DIALOG_Y + 160, DIALOG_W, bottom - DIALOG_Y - 160)
                below = self.reason_pixels(s, DIALOG_X, bottom + 2, DIALOG_W, 600 - bottom)
                self.expect(inside > 40 and below == 0, "%s's refusal stays inside its dialog (%d pixels in, "
                            "%d below)" % (key, inside, below))
                if key == "ODD":
                    title = self.bright_columns(s, DIALOG_X + 40, DIALOG_W - 80, self.dialog_top(s) + 8, 16)
                    width = (title[-1] - title[0]) / self.scale if title else 0
                    # "Volume: bad" alone is about 100 units wide; with two replacement characters and
                    # "name" about 170.
                    self.expect(width > 140, "the odd name's title keeps its end (%d units wide)" % width)
                self.xdotool("key", "Escape")
                self.wait_for("the dialog closed", lambda s: not self.dialog_open(s), self.args.timeout,
                              "volume-%d-closed" % (i + 1))
                continue
            self.press(DIALOG_X + 185, 395, "\"Use this volume for testing\" for %s" % key, self.dialog_open,
                       "volume %d marked as the tested one" % (i + 1),
                       lambda s, row=row: not self.dialog_open(s) and self.marked_row(s) == row,
                       "volume-%d-chosen" % (i + 1))

    def card2_selected(self, s):
        return near(self.at(s, CARD2_X + 10, 66), end_to_end.FOCU, 24)

    def grey_use_button(self, s):
        """The height of a grey "Use this volume for testing" inside the dialog, or None. Below the
        dialog the dimmed test details are near that grey too: a dialog still checking is short, and
        its green button has them right under it."""
        for uy in range(380, self.dialog_bottom(s), 2):
            if near(self.at(s, 330, uy), (32, 32, 32), 6):
                return uy
        return None


def main():
    if os.environ.get("VELTRIM_PRIVATE_MOUNTS") != "1":
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            print("SKIP: needs root and unshare for a private mount namespace with loop devices")
            return 0
        env = dict(os.environ, VELTRIM_PRIVATE_MOUNTS="1")
        return subprocess.call(["unshare", "--mount", "--propagation", "private", sys.executable,
                                os.path.abspath(__file__)] + sys.argv[1:], env=env)
    end_to_end.Driver = UntestableVolumeDriver
    return end_to_end.main()


if __name__ == "__main__":
    sys.exit(main())
