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
     line above the buttons says why; pressing Start makes no test file.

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
from end_to_end import Driver, Failure, log, near, TEST_FILE  # noqa: E402

REASON = (255, 176, 64)  # the colour of the refusals in the dialog and above the buttons


def run_quietly(*args):
    return subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


class UntestableVolumeDriver(Driver):
    def __init__(self, args):
        super().__init__(args)
        self.mounts = {}
        self.results_env = {}

    def prepare_folders(self):
        super().prepare_folders()
        # The full volume first: the disk's first volume cannot be tested, the second can.
        for name, size in (("FULL", 64 << 20), ("GOOD", 1 << 30)):
            image = os.path.join(self.work, name.lower() + ".img")
            where = os.path.join(self.work, "mnt", name)
            os.makedirs(where)
            with open(image, "wb") as f:
                f.truncate(size)
            r = run_quietly("mkfs.ext4", "-q", "-F", "-m", "0", "-L", name, image)
            if r.returncode != 0:
                raise Failure("mkfs.ext4 failed: " + r.stdout)
            r = run_quietly("losetup", "-f", "--show", image)
            if r.returncode != 0:
                raise Failure("no loop device: " + r.stdout)
            device = r.stdout.strip()
            r = run_quietly("mount", device, where)
            if r.returncode != 0:
                raise Failure("cannot mount %s: %s" % (device, r.stdout))
            rdev = os.stat(device).st_rdev
            self.mounts[name] = {"device": device, "where": where, "image": image,
                                 "majmin": "%d:%d" % (os.major(rdev), os.minor(rdev))}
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

    def write_lsblk(self):
        children = [{"name": os.path.basename(m["device"]), "kname": os.path.basename(m["device"]),
                     "path": m["device"], "maj:min": m["majmin"], "type": "part", "size": 1 << 30,
                     "ro": False, "rm": False, "hotplug": True, "rota": False, "tran": None,
                     "subsystems": "block:scsi:usb:pci", "model": None, "log-sec": 512,
                     "fstype": "ext4", "label": name} for name, m in self.mounts.items()]
        disk = {"name": "sdv", "kname": "sdv", "path": "/dev/sdv", "maj:min": "8:80", "type": "disk",
                "size": 2 << 30, "ro": False, "rm": True, "hotplug": True, "rota": False, "tran": "usb",
                "subsystems": "block:scsi:usb:pci", "model": "Stick", "log-sec": 512, "fstype": None,
                "label": None, "children": children}
        doc = os.path.join(self.work, "lsblk.json")
        with open(doc, "w") as f:
            json.dump({"blockdevices": [disk]}, f)
        lsblk = os.path.join(self.bin, "lsblk")
        with open(lsblk, "w") as f:
            f.write("#!/bin/sh\n# Stands in for lsblk: one USB disk whose partitions are the test's loop devices.\n")
            f.write("cat '%s'\n" % doc)
        os.chmod(lsblk, 0o755)

    def start_results_server(self):
        pass  # nothing is uploaded: no run is started

    def stop_everything(self):
        super().stop_everything()
        for m in self.mounts.values():
            run_quietly("umount", m["where"])
            run_quietly("losetup", "-d", m["device"])

    def reason_pixels(self, s, ux, uy, uw, uh):
        return self.text_pixels(s, ux, uy, uw, uh, REASON, 30)

    def run(self):
        self.prepare_folders()
        self.start_display()
        self.start_program()
        self.find_window(self.args.timeout)
        self.step_main_window()
        self.step_full_volume_dialog()
        self.step_only_the_full_volume()
        log("PASS: a volume that cannot be tested says why, and Start never measures another")

    def step_main_window(self):
        x, y, w, h = self.settled_geometry(self.args.timeout)
        self.origin, self.size = (x, y), (w, h)
        s = self.wait_for("the USB disk as the selected card", self.card_selected, self.args.timeout,
                          "usb-disk")
        s = self.wait_for("Start enabled for the volume with room", self.start_enabled, self.args.timeout,
                          "start-enabled")
        self.expect(self.reason_pixels(s, 20, 541, 820, 18) == 0, "no line says that Start is unavailable")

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
