// The mount table (/proc/self/mountinfo): one reader and one decoder of its octal escapes for every part
// that asks which file system holds a folder (the disk list, the RAM check, the device counters).
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// One line of /proc/self/mountinfo. The path fields are decoded; the super options are kept as the table
// writes them, since a value may hold an escaped comma (overlay's "lowerdir=") that must not split it:
// MountOptionValue decodes one value.
struct MountEntry {
    int mountId = 0;
    int parentId = 0;
    std::string majMin;       // "8:1", the device number the file system's files have
    std::string root;         // the folder of the file system seen at the mount point
    std::string mountPoint;   // "/media/user/Data"
    std::string fsType;       // "ext4", "fuseblk", "fuse.bindfs"
    std::string source;       // "/dev/sdb1", or a name ("overlay", "tmpfs")
    std::string superOptions; // "rw,lowerdir=...,upperdir=...", escapes kept
};

// The entries of mountinfo text; lines that are not mountinfo lines are left out.
std::vector<MountEntry> ParseMountInfo(std::string_view text);
// The running system's mount table; empty when /proc/self/mountinfo cannot be read.
std::vector<MountEntry> ReadMountTable();

// Undoes mountinfo's octal escapes ("\040" is a space); other bytes are kept as they are.
std::string DecodeMountField(std::string_view field);

// The value of `key` ("upperdir") in super options as the mount table writes them, decoded; empty when
// absent.
std::string MountOptionValue(std::string_view superOptions, std::string_view key);

// The entry that mounts the file system holding `path` (device number `device`): of the entries with that
// number, the one with the longest mount point that holds the path's real location. False when none does.
bool FindMountEntry(const std::string& path, dev_t device, MountEntry& entry);
