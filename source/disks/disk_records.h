// The records through which the rest of the program sees the machine's storage: one physical disk
// with the mounted volumes that live on it. Plain values: copying a record copies everything it holds.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

// One mounted volume. Texts are byte strings holding UTF-8.
struct Volume {
    std::string name; // the volume's name (on Linux: label, else mount point's last component, else device)
    std::string path; // where it is mounted
    std::string resolvedPath; // the folder the benchmark writes its test file into, ending in "/"
    std::string
        physicalDisk;      // identifier of the disk or partition it lives on ("Unknown" when none is known)
    bool writable = false; // the program may write into resolvedPath
    bool fusionDrive = false;          // the volume spans more than one physical store
    uint64_t capacity = 0;             // bytes
    uint64_t freeSpace = 0;            // bytes
    std::string encrypted = "Unknown"; // "Yes" or "No" once discovery has filled it
    std::string FSName = "Unknown";    // file-system name
    std::string json;                  // compact JSON of the ten fields above, made by StoreVolumeJson
    // Its file system answered discovery. False: it did not within discovery's wait, and the volume is
    // listed from the device listing and the mount table alone (capacity, free space and writable unknown).
    bool fileSystemAnswered = true;
};

// One physical whole disk.
struct Disk {
    Disk() = default;
    // Builds a disk from the information dictionary of one whole disk (the disk tool's "info" output,
    // an object; a null or non-object value reads as a dictionary without keys). No volumes, no time
    // stamp and no JSON yet.
    explicit Disk(const nlohmann::json& info);

    int32_t id32 = 0;       // the disk's number (on Linux the kernel's disk sequence number)
    std::string identifier; // whole-disk identifier ("nvme0n1", "sda", "vda"; "diskN" on macOS)
    std::string name;       // device name (model)
    uint64_t capacity = 0;  // bytes
    uint64_t blockSize = 0; // logical block size in bytes
    bool internal = false;
    bool writable = false;
    bool solidState = false;
    std::string SMARTStatus;     // "Verified", "Failing", "Not Supported", ...
    std::string busProtocol;     // "SATA", "PCI-Express", "USB", "Virtio", ...
    float discoveredAt = 0;      // SecondsSinceStart() at discovery, plus 0.5
    std::vector<Volume> volumes; // volumes living on this disk, in listing order
    int32_t selectedVolume = 0;  // index into volumes of the volume chosen for testing
    bool volumeChosen = false;   // the user chose selectedVolume in the volume dialog (else it is a default)
    std::map<std::string, std::string> smartAttributes; // device-specific SMART values, by cleaned-up name
    std::string smartReport;                            // full SMART report text, filled on first request
    std::string json; // compact JSON of the first ten fields, made by StoreDiskJson
};

// Builds the record's JSON object (keys in byte order, compact, UTF-8 unescaped, invalid UTF-8
// bytes replaced) and stores the text in its json field.
void StoreDiskJson(Disk& disk);
void StoreVolumeJson(Volume& volume);
