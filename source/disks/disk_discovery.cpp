#include "disks/disk_discovery.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "common/app_clock.h"
#include "disks/exec_tools.h"
#include "disks/linux_disk_probe.h"
#include "disks/linux_disk_tool.h"
#include "disks/plist_reader.h"

namespace {

// A text of the dictionary, "Unknown" when the key is absent or holds no text.
std::string TextOrUnknown(const PlistValue& value) {
    return value.isText() ? value.text() : std::string("Unknown");
}

bool IsAlnum(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A partition suffix: one or more groups of digits, each after "s" or "p"; the letter may be left
// out in the first group when the identifier ends in a letter ("sda" + "1").
bool IsPartitionSuffix(const std::string& rest, bool identifierEndsInDigit) {
    size_t i = 0;
    bool first = true;
    while (i < rest.size()) {
        if (rest[i] == 's' || rest[i] == 'p')
            ++i;
        else if (!first || identifierEndsInDigit)
            return false;
        size_t digits = i;
        while (i < rest.size() && IsDigit(rest[i]))
            ++i;
        if (i == digits)
            return false;
        first = false;
    }
    return true;
}

} // namespace

bool VolumeLivesOnDisk(const std::string& identifier, const std::string& physicalDisk) {
    if (identifier.empty() || identifier == "Unknown")
        return false;
    const bool endsInDigit = IsDigit(identifier.back());
    for (size_t pos = physicalDisk.find(identifier); pos != std::string::npos;
         pos = physicalDisk.find(identifier, pos + 1)) {
        if (pos > 0 && IsAlnum(physicalDisk[pos - 1]))
            continue;
        if (IsPartitionSuffix(physicalDisk.substr(pos + identifier.size()), endsInDigit))
            return true;
    }
    return false;
}

void AttachVolumes(Disk& disk, const std::vector<Volume>& volumes) {
    for (const Volume& volume : volumes)
        if (VolumeLivesOnDisk(disk.identifier, volume.physicalDisk))
            disk.volumes.push_back(volume);
}

int32_t Id32FromIdentifier(const std::string& identifier) {
    if (identifier.size() <= 4)
        return 0;
    const char* digits = identifier.c_str() + 4;
    errno = 0;
    long long n = std::strtoll(digits, nullptr, 10);
    if (n > INT32_MAX)
        return INT32_MAX;
    if (n < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(n);
}

std::optional<std::string> SmartAttributeName(const std::string& key) {
    std::string name = key;
    if (name.size() >= 2) {
        if (name.find("_1") != std::string::npos)
            return std::nullopt;
        size_t cut = name.find("_0");
        if (cut != std::string::npos)
            name.resize(cut);
    }
    for (size_t i = 1; i < name.size(); ++i)
        name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    for (char& c : name)
        if (c == '_')
            c = ' ';
    return name;
}

std::optional<std::string> SmartAttributeText(const std::string& name, const PlistValue& value) {
    if (value.isText())
        return value.text();
    if (!value.isNumber())
        return std::nullopt;
    const long n = static_cast<long>(value.integer());
    char buffer[64];
    if (name == "Temperature") {
        // Kelvin in, Celsius out, in 32-bit arithmetic. A whole number is taken as its integer; a real
        // (the Linux disk tool's Celsius + 273.15) keeps its fraction, so its Celsius comes back whole.
        const nlohmann::json* raw = value.get();
        const float kelvin =
            raw->is_number_float() ? static_cast<float>(raw->get<double>()) : static_cast<float>(n);
        const float celsius = kelvin - 273.15f;
        std::snprintf(buffer, sizeof buffer, "%'.2fC", static_cast<double>(celsius));
    } else {
        std::snprintf(buffer, sizeof buffer, "%'ld", n);
    }
    return std::string(buffer);
}

Disk::Disk(const nlohmann::json& info) {
    const PlistValue d(info);
    identifier = TextOrUnknown(d["DeviceIdentifier"]);
    name = TextOrUnknown(d["IORegistryEntryName"]);
    capacity = d["TotalSize"].u64();
    blockSize = d["DeviceBlockSize"].u64();
    internal = d["Internal"].boolean();
    writable = d["Writable"].boolean();
    solidState = d["SolidState"].boolean();
    SMARTStatus = TextOrUnknown(d["SMARTStatus"]);
    busProtocol = TextOrUnknown(d["BusProtocol"]);

    const PlistValue smart = d["SMARTDeviceSpecificKeysMayVaryNotGuaranteed"];
    if (smart.isDictionary()) {
        for (const auto& [key, raw] : smart.get()->items()) {
            std::optional<std::string> attribute = SmartAttributeName(key);
            if (!attribute)
                continue;
            std::optional<std::string> text = SmartAttributeText(*attribute, PlistValue(raw));
            if (text)
                smartAttributes[*attribute] = *text;
        }
    }

    // Linux disks carry the kernel's disk sequence number; identifiers of the form "diskN" carry
    // the number themselves.
    const PlistValue sequence = d["DiskSequenceNumber"];
    if (sequence.isNumber()) {
        const uint64_t n = sequence.u64();
        id32 = n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
    } else {
        id32 = Id32FromIdentifier(identifier);
    }
}

std::vector<Volume> GetVolumeInfo(DiskToolSource& tool) {
    std::vector<Volume> result;
    for (const VolumeEntry& entry : tool.volumeEntries()) {
        Volume volume;
        volume.name = entry.name;
        volume.path = entry.path;
        volume.resolvedPath = entry.resolvedPath;
        volume.writable = tool.isWritable(volume.resolvedPath);

        const nlohmann::json info = tool.volumeInfo(entry);
        const PlistValue d(info);
        if (d["ErrorMessage"].exists())
            PlatformLog("\n\nGetVolumeInfo failed! ErrorMessage: " + d["ErrorMessage"].describe() + "\n\n");

        volume.capacity = d["Size"].u64();
        const uint64_t containerFree = d["APFSContainerFree"].u64();
        volume.freeSpace = containerFree != 0 ? containerFree : d["FreeSpace"].u64();
        volume.FSName = TextOrUnknown(d["FilesystemName"]);
        volume.encrypted = d["Encryption"].boolean() ? "Yes" : "No";

        const PlistValue stores = d["APFSPhysicalStores"];
        if (stores.exists()) {
            volume.fusionDrive = stores.count() > 1;
            volume.physicalDisk =
                stores.count() == 0 ? std::string() : TextOrUnknown(stores[size_t{0}]["APFSPhysicalStore"]);
        } else {
            volume.physicalDisk = TextOrUnknown(d["ParentWholeDisk"]);
        }

        StoreVolumeJson(volume);
        result.push_back(std::move(volume));
    }
    return result;
}

std::vector<Disk> GetPhysicalDisks(DiskToolSource& tool, const std::function<float()>& clock) {
    const std::vector<Volume> volumes = GetVolumeInfo(tool);
    std::vector<Disk> result;

    const nlohmann::json list = tool.listPhysical();
    const PlistValue wholeDisks = PlistValue(list)["WholeDisks"];
    for (size_t i = 0; i < wholeDisks.count(); ++i) {
        const PlistValue id = wholeDisks[i];
        if (!id.isText())
            continue;
        Disk disk(tool.diskInfo(id.text()));
        AttachVolumes(disk, volumes);
        disk.discoveredAt = (clock ? clock() : 0.0f) + 0.5f;
        StoreDiskJson(disk);
        result.push_back(std::move(disk));
    }
    return result;
}

std::vector<Disk> GetPhysicalDisks() {
    LinuxDiskTool tool(SystemDiskProbe());
    return GetPhysicalDisks(tool, SecondsSinceStart);
}

std::vector<Volume> GetVolumeInfo() {
    LinuxDiskTool tool(SystemDiskProbe());
    return GetVolumeInfo(tool);
}

Disk MakeFakeDisk(int number) {
    Disk disk;
    disk.id32 = number;
    disk.identifier = "disk" + std::to_string(number);
    disk.name = "Fake disk " + std::to_string(number);
    disk.capacity = 1288490188800ull;
    disk.writable = true;
    disk.SMARTStatus = "Not available";

    Volume volume;
    volume.name = "Fake Volume";
    volume.resolvedPath = "/tmp/";
    volume.FSName = "NTFS";
    volume.capacity = 1288490188800ull;
    volume.freeSpace = 1288490188800ull;
    volume.writable = true;
    volume.encrypted = "Unknown";
    disk.volumes.push_back(volume);
    return disk;
}

nlohmann::json GetVolumeInfoPlist(const std::string& volumeName) {
    LinuxDiskTool tool(SystemDiskProbe());
    for (const VolumeEntry& entry : tool.volumeEntries())
        if (volumeName.starts_with('/') ? entry.path == volumeName : entry.name == volumeName)
            return tool.volumeInfo(entry);
    return {{"ErrorMessage", "Could not find volume: " + volumeName}};
}

nlohmann::json GetDiskInfoPlist(const std::string& identifier) {
    LinuxDiskTool tool(SystemDiskProbe());
    return tool.diskInfo(identifier);
}
