// Discovery of the machine's physical disks and their mounted volumes, from the three dictionaries
// of the system's disk tool ("list" of whole disks, "info" of a disk, "info" of a volume).
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "disks/disk_records.h"

class PlistValue;

// One entry of the volume listing (on Linux: one mounted block-device file system).
struct VolumeEntry {
    std::string name;         // the volume's name
    std::string path;         // where it is mounted
    std::string resolvedPath; // the folder for the test file, ending in "/"
};

// What a volume's own file system said: its whole dictionary (with "Size" and "FreeSpace", or an
// "ErrorMessage") and whether the folder for the test file is writable.
struct VolumeAnswer {
    nlohmann::json info;
    bool writable = false;
};

// The questions discovery puts to one volume's own file system (statvfs, access), apart from what the
// device listing and the mount table say. A file system whose daemon or disk does not answer holds the
// asking thread until it does, so discovery asks on a job that it may abandon.
struct VolumeQuestion {
    std::string key;      // the same text for the same mounted file system in later discoveries
    nlohmann::json known; // the volume's dictionary without the file system's own figures
    // Asks the file system. It holds copies of all it needs and never refers to the tool, which may be
    // gone when it returns.
    std::function<VolumeAnswer()> ask;
};

// Where discovery gets its dictionaries from. On Linux this is the in-process disk tool; tests
// give fixed dictionaries. Dictionaries are JSON objects; null stands for "no dictionary".
class DiskToolSource {
public:
    virtual ~DiskToolSource() = default;
    virtual nlohmann::json listPhysical() = 0;                          // holds "WholeDisks"
    virtual nlohmann::json diskInfo(const std::string& identifier) = 0; // one whole disk
    virtual std::vector<VolumeEntry> volumeEntries() = 0;               // in listing order
    virtual nlohmann::json volumeInfo(const VolumeEntry& entry) = 0;    // one volume
    virtual bool isWritable(const std::string& folder) = 0;             // access(folder, W_OK) succeeds
    // The volume's questions; by default its dictionary and isWritable asked at once (tools that answer
    // from fixed dictionaries), keyed by the mount point.
    virtual VolumeQuestion volumeQuestion(const VolumeEntry& entry);
};

// How long discovery waits for the volumes' file systems to answer, all asked side by side. A volume that
// has not answered by then is listed without its file system's figures (Volume::fileSystemAnswered false);
// its question is not asked again while it is under way, and its answer, when it comes, is taken by the
// next discovery, which the callback below asks for.
inline constexpr std::chrono::milliseconds kVolumeAnswerWait{1000};

// Called (on the thread of the answer) when a volume that a discovery listed unanswered has answered: the
// owner asks for a discovery to fill it in. Null: nobody is told. The call is made under the setter's lock,
// so that once the setter returns no call of the earlier callback is under way or to come.
void SetVolumeAnsweredCallback(std::function<void()> callback);

// The machine's physical disks, each with copies of the volumes living on it, in the order of the
// disk list. Blocks while the tools run (one lsblk, one smartctl per disk). Never throws.
std::vector<Disk> GetPhysicalDisks();
std::vector<Disk> GetPhysicalDisks(DiskToolSource& tool, const std::function<float()>& clock,
                                   std::chrono::milliseconds wait = kVolumeAnswerWait);

// The mounted volumes, one per entry of the volume listing. Waits at most `wait` (besides the tool's
// listing) for the volumes' file systems.
std::vector<Volume> GetVolumeInfo();
std::vector<Volume> GetVolumeInfo(DiskToolSource& tool, std::chrono::milliseconds wait = kVolumeAnswerWait);

// Appends to the disk a copy of every volume whose physicalDisk names this disk or one of its
// partitions: the identifier must stand at the start of the text or after a non-alphanumeric byte,
// and be followed by the end of the text or a partition suffix ("1" after "sda", "p1" after
// "nvme0n1", "s2" after "disk3"). An empty or "Unknown" identifier matches nothing.
void AttachVolumes(Disk& disk, const std::vector<Volume>& volumes);
bool VolumeLivesOnDisk(const std::string& identifier, const std::string& physicalDisk);

// The cleaned-up attribute name of a device-specific SMART key ("UNIT_COUNT_0" -> "Unit count"),
// or none when the key is to be skipped (it holds "_1").
std::optional<std::string> SmartAttributeName(const std::string& key);
// The attribute text of a value under that name: a text as itself, a number as "%'ld", or for
// "Temperature" the kelvin value (an integer, or a real with its fraction) as Celsius with "%'.2fC";
// none for other kinds.
std::optional<std::string> SmartAttributeText(const std::string& name, const PlistValue& value);

// The decimal number after the first four characters of an identifier ("disk12" -> 12), 0 when
// there is none; out-of-range numbers are clamped to 32 bits.
int32_t Id32FromIdentifier(const std::string& identifier);

// A made-up disk with one made-up volume, for work without a disk tool.
Disk MakeFakeDisk(int number);

// Shorthands for the disk tool's "info" dictionaries: a volume by name (or by mount point when the
// text starts with "/") and a whole disk by identifier.
nlohmann::json GetVolumeInfoPlist(const std::string& volumeName);
nlohmann::json GetDiskInfoPlist(const std::string& identifier);
