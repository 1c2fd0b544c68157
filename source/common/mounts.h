// The mount table (/proc/self/mountinfo), read through util-linux's libmount (its escapes, its empty
// fields): one reader for every part that asks which file system holds a folder (the disk list, the RAM
// check, the device counters).
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// One line of /proc/self/mountinfo, every field decoded (mountinfo writes a space as "\040") except the
// super options, which are kept as the kernel wrote them, so that a comma between two options is never
// mistaken for one inside a value: the kernel writes a comma of a value as "\054" (and a backslash as
// "\134"), and a value given through the old mount call keeps the escapes it was given with ("\," for a
// comma). MountOptionValue reads one value.
struct MountEntry {
    int mountId = 0;
    int parentId = 0;
    std::string majMin;       // "8:1", the device number the file system's files have
    std::string root;         // the folder of the file system seen at the mount point
    std::string mountPoint;   // "/media/user/Data"
    std::string fsType;       // "ext4", "fuseblk", "fuse.bindfs"
    std::string source;       // "/dev/sdb1", or a name ("overlay", "tmpfs"); empty when mounted without one
    std::string superOptions; // "rw,lowerdir=...,upperdir=..."
};

// The entries of a mount table in mountinfo's form: the running system's by default, or a saved copy.
// Lines that are not mountinfo lines are left out; empty when the file cannot be read.
std::vector<MountEntry> ReadMountTable(const std::string& file = "/proc/self/mountinfo");
// The same for mountinfo text read earlier.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// The value of `key` ("upperdir") in super options, its octal escapes ("\054") decoded and then its
// "\," "\:" and "\\" read as the character after the backslash; empty when absent.
std::string MountOptionValue(std::string_view superOptions, std::string_view key);

// The entry that mounts the file system holding `path` (device number `device`): of the entries with that
// number, the one with the longest mount point that holds the path's real location. False when none does.
bool FindMountEntry(const std::string& path, dev_t device, MountEntry& entry);
