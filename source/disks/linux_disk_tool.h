// The Linux disk tool: the three dictionaries of the macOS disk tool ("list" of physical whole disks,
// "info" of a disk, "info" of a volume), same keys and value kinds, built in-process from one
// `lsblk --json --bytes` run, /proc/self/mountinfo, statvfs, access and smartctl.
//
// Physical disks are lsblk's top-level disks except zram, ram, loop, md and dm devices and disks
// without a medium; file systems on md, dm (LUKS, LVM) or partitions map to the physical disks
// beneath them. Mounted block-device file systems stand in for the volume folder's entries.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/mounts.h"
#include "disks/disk_discovery.h"
#include "disks/exec_tools.h"
#include "disks/linux_disk_probe.h"

// One node of lsblk's device tree.
struct BlockDevice {
    std::string name;   // lsblk NAME (a mapper name for dm devices)
    std::string kname;  // kernel name: "sda", "nvme0n1p2", "dm-0"
    std::string path;   // device node
    std::string majMin; // "8:0"
    std::string type;   // "disk", "part", "crypt", "lvm", "raid1", "rom", "loop", ...
    uint64_t size = 0;
    uint64_t logicalSectorSize = 0;
    bool readOnly = false;
    bool removable = false;
    bool hotplug = false;
    bool rotational = false;
    std::string transport;  // lsblk TRAN: "sata", "nvme", "usb", ...
    std::string subsystems; // "block:scsi:usb:pci"
    std::string model;
    std::string fsType;
    std::string label;
    std::vector<BlockDevice> children;
};

// The lsblk command discovery runs; its output is read by ParseLsblk.
Command LsblkCommand();
// Top-level devices of `lsblk --json` output with their children; empty when it is not such output.
// Bytes that are not UTF-8 (a label in Latin-1) are read as U+FFFD, not as unreadable output.
std::vector<BlockDevice> ParseLsblk(std::string_view json);
// The bus text of a device ("SATA", "PCI-Express", "USB", "Virtio", ...; "Unknown" when not known).
std::string BusProtocolText(const BlockDevice& disk);
// "Verified", "Failing" or "Not Supported" from `smartctl -H -j` output.
std::string SmartStatusFromSmartctl(std::string_view json);
// The NVMe health values of smartctl JSON output under the keys of the macOS disk tool (temperature
// in kelvin, Celsius + 273.15); an empty object when the output has none.
nlohmann::json NvmeSmartKeysFromSmartctl(std::string_view json);
// What the choice of a volume's test folder needs to know of this user and machine besides the mount table.
struct TestFolderFacts {
    std::string home;          // the home folder with links resolved; empty when unknown
    bool homeWritable = false; // the user may write into the home folder
    std::string varTmp;        // /var/tmp with links resolved; empty when there is none
};
// The entry of the mount table whose file system a path (links resolved) lies on: the mount the kernel
// reaches when it walks the path from "/", entering at each folder on the way the mount on top there.
// Null when the table has no root mount.
const MountEntry* MountHolding(const std::string& path, const std::vector<MountEntry>& all);
// The folder for the test file on a mount, always on that mount's file system and ending in "/": the home
// folder when it lies there and the user may write into it, else /var/tmp when it lies there, else the
// mount point.
std::string TestFolderFor(const MountEntry& mount, const std::vector<MountEntry>& all,
                          const TestFolderFacts& facts);

class LinuxDiskTool : public DiskToolSource {
public:
    // Reads lsblk and mountinfo once; the dictionaries are made from that snapshot.
    explicit LinuxDiskTool(DiskProbe probe);
    LinuxDiskTool(const LinuxDiskTool&) = delete; // holds pointers into its own device tree
    LinuxDiskTool& operator=(const LinuxDiskTool&) = delete;

    // Also starts the SMART health reads of all listed disks side by side, so that a slow disk
    // holds discovery up once rather than once per disk.
    nlohmann::json listPhysical() override;
    nlohmann::json diskInfo(const std::string& identifier) override;
    std::vector<VolumeEntry> volumeEntries() override;
    nlohmann::json volumeInfo(const VolumeEntry& entry) override; // asks the file system at once
    VolumeQuestion volumeQuestion(const VolumeEntry& entry) override;
    bool isWritable(const std::string& folder) override;

private:
    struct MountedVolume {
        VolumeEntry entry;
        MountEntry mount;
        const BlockDevice* device = nullptr;
        std::vector<std::vector<const BlockDevice*>> chains; // each from a top-level device down to device
    };

    void indexTree(const BlockDevice& node, std::vector<const BlockDevice*>& chain);
    bool isPhysical(const BlockDevice& top) const;

    DiskProbe m_probe;
    std::vector<BlockDevice> m_tree;
    std::vector<MountEntry> m_mounts;
    // Every place each device occurs in the tree (md and LVM members make a device occur more than once).
    std::map<std::string, std::vector<std::vector<const BlockDevice*>>> m_chainsByMajMin;
    std::vector<MountedVolume> m_volumes;
    // smartctl output by device node, read for all physical disks at once when the list is made.
    std::map<std::string, std::string> m_smartOutput;
};
