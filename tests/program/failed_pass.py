#!/usr/bin/env python3
"""The real program on a volume whose read passes fail the disk check, on a private virtual display.

An ext4 image on a buffered loop device (reads are answered from the image's page cache, so no read
pass reaches the disk below) is mounted in the work folder, and a stand-in `lsblk` first on PATH shows
that device as a USB disk, the only card. With the end-to-end driver's steps the volume is chosen, the
parameters set to 2 repetitions of 64 MB, and Start pressed. The results window that opens by itself
must draw no read curve (no pixel of the read colour in its graph), must say why (the reason's line in
its colour under the graph), and the read gauge must show no figure. Screenshots stay in the artifacts
folder. Needs root (loop devices and mounts); exits 77 (skipped) without it.
"""

import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import end_to_end as e2e  # noqa: E402

READ_CURVE = (0, 160, 192)
REASON = (255, 128, 128)


class FailedPassDriver(e2e.Driver):
    def prepare_folders(self):
        super().prepare_folders()
        self.mount_point = os.path.join(self.work, "usb")
        self.image = os.path.join(self.work, "usb.img")
        os.makedirs(self.mount_point)
        with open(self.image, "wb") as f:
            f.truncate(1 << 30)  # more free space than the default 512 MB test file
        subprocess.run(["mkfs.ext4", "-q", "-F", self.image], check=True)
        self.loop = subprocess.run(["losetup", "-f", "--show", self.image], check=True,
                                   capture_output=True, text=True).stdout.strip()
        subprocess.run(["mount", self.loop, self.mount_point], check=True)
        listing = json.loads(subprocess.run(
            ["lsblk", "--json", "--bytes", "--output",
             "NAME,KNAME,PATH,MAJ:MIN,TYPE,SIZE,RO,RM,HOTPLUG,ROTA,TRAN,SUBSYSTEMS,MODEL,LOG-SEC,FSTYPE,LABEL",
             self.loop], check=True, capture_output=True, text=True).stdout)
        listing["blockdevices"][0].update({"name": "sdz", "kname": "sdz", "type": "disk", "tran": "usb",
                                           "model": "USB Flash Disk", "fstype": "ext4", "label": "USBSTICK"})
        with open(os.path.join(self.bin, "lsblk.json"), "w") as f:
            json.dump(listing, f)
        stand_in = os.path.join(self.bin, "lsblk")
        with open(stand_in, "w") as f:
            f.write("#!/bin/sh\n# Stands in for lsblk: the loop image as a USB disk.\n")
            f.write("cat '%s'\n" % os.path.join(self.bin, "lsblk.json"))
        os.chmod(stand_in, 0o755)

    def stop_everything(self):
        super().stop_everything()
        if getattr(self, "loop", None):
            subprocess.run(["umount", self.mount_point])
            subprocess.run(["losetup", "-d", self.loop])

    def run(self):
        self.prepare_folders()
        self.start_display()
        self.start_results_server()
        self.start_program()
        self.find_window(self.args.timeout)
        self.step_main_window()
        self.step_choose_volume()
        self.step_parameters()
        self.click(150, 580, "\"Start benchmark\"")
        results_open = lambda s: self.sub_window_at(s, 70, 560)
        self.wait_for("the results window", results_open, self.args.run_timeout, "results-opened")
        time.sleep(1.5)  # the needles settle
        s = self.shot("failed-read-results")
        log_path = os.path.join(self.artifacts, "program-output.txt")
        with open(log_path, errors="replace") as f:
            output = f.read()
        self.expect("served from memory" in output, "the read passes failed the disk check (program output)")
        # The results window (760 x 520 at (50, 50)); its graph (0, 0, 760, 440 less the reason's line).
        read_pixels = 0
        for uy in range(100, 460, 2):
            for ux in range(110, 790, 2):
                if e2e.near(self.at(s, ux, uy), READ_CURVE, 30):
                    read_pixels += 1
        self.expect(read_pixels < 10, "no read curve in the results graph (%d read-coloured probes)" % read_pixels)
        reason = self.text_pixels(s, 70, 468, 720, 22, REASON)
        self.expect(reason, "the reason's line stands under the graph")
        # Closed again: the read gauge (centre (712.5, 442.5)) shows no figure, the write gauge its speed.
        self.press(66, 66, "the results window's close button", results_open, "the results window closed",
                   lambda s: not results_open(s), "results-closed")
        time.sleep(1.5)
        s = self.shot("gauges-after-failed-reads")
        figure = lambda cx, cy: self.text_pixels(s, cx - 38, cy - 14, 76, 32, (200, 200, 200), 50)
        self.expect(figure(712.5, 442.5) == 0, "the read gauge shows no figure")
        self.expect(figure(152.5, 442.5) > 20, "the write gauge shows its speed")
        e2e.log("PASS: the failed read passes are not drawn and the window says why (%s)" % self.last_shot_path)


def main():
    if os.geteuid() != 0:
        print("SKIP: loop devices and mounts need root")
        return 77
    args = e2e.program_arguments(__doc__).parse_args()
    if e2e.tools_missing():
        return 1
    return e2e.run_driver(FailedPassDriver(args))


if __name__ == "__main__":
    sys.exit(main())
