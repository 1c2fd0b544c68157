#include "disks/linux_disk_tool.h"

#include "common/background_job.h"
#include "common/text_helpers.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <set>
#include <utility>

#include "common/utf8_text.h"
#include "disks/exec_tools.h"

namespace {

using nlohmann::json;

// lsblk's values changed kinds between versions (flags as "0"/"1", sizes as texts); read either.
std::string JText(const json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null())
        return {};
    if (it->is_string())
        return it->get<std::string>();
    if (it->is_number_unsigned())
        return std::to_string(it->get<uint64_t>());
    if (it->is_number_integer())
        return std::to_string(it->get<int64_t>());
    return {};
}

uint64_t JU64(const json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end())
        return 0;
    if (it->is_number_unsigned())
        return it->get<uint64_t>();
    if (it->is_number_integer())
        return it->get<int64_t>() < 0 ? 0 : static_cast<uint64_t>(it->get<int64_t>());
    if (it->is_string())
        return std::strtoull(it->get<std::string>().c_str(), nullptr, 10);
    return 0;
}

bool JBool(const json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end())
        return false;
    if (it->is_boolean())
        return it->get<bool>();
    if (it->is_number())
        return JU64(o, key) != 0;
    if (it->is_string()) {
        const std::string s = it->get<std::string>();
        return s == "1" || s == "true";
    }
    return false;
}

BlockDevice ReadDevice(const json& o, int depth) {
    BlockDevice d;
    d.name = JText(o, "name");
    d.kname = JText(o, "kname");
    if (d.kname.empty())
        d.kname = d.name;
    d.path = JText(o, "path");
    if (d.path.empty() && !d.kname.empty())
        d.path = "/dev/" + d.kname;
    d.majMin = JText(o, "maj:min");
    d.type = JText(o, "type");
    d.size = JU64(o, "size");
    d.logicalSectorSize = JU64(o, "log-sec");
    d.readOnly = JBool(o, "ro");
    d.removable = JBool(o, "rm");
    d.hotplug = JBool(o, "hotplug");
    d.rotational = JBool(o, "rota");
    d.transport = JText(o, "tran");
    d.subsystems = JText(o, "subsystems");
    d.model = Trim(JText(o, "model"));
    d.fsType = JText(o, "fstype");
    d.label = JText(o, "label");
    auto children = o.find("children");
    if (depth < 16 && children != o.end() && children->is_array())
        for (const json& c : *children)
            if (c.is_object())
                d.children.push_back(ReadDevice(c, depth + 1));
    return d;
}

bool StartsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// A mount that shows a folder of its file system rather than the whole: a bind mount, unless the
// folder is the btrfs subvolume that was mounted ("subvol=/@").
bool ShowsWholeFileSystem(const MountEntry& m) {
    if (m.root == "/")
        return true;
    return MountOptionValue(m.superOptions, "subvol") == m.root;
}

bool IsNvme(const BlockDevice& disk) {
    return disk.transport == "nvme" || StartsWith(disk.kname, "nvme");
}

const json* FindObject(const json& o, const char* key) {
    auto it = o.find(key);
    return (it != o.end() && it->is_object()) ? &*it : nullptr;
}

// The JSON a disk tool printed, or a discarded value when it is not JSON. lsblk and smartctl print the
// devices' texts (labels, models, serial numbers, firmware) as the devices hold them (an old stick's Latin-1
// label): one byte that is not UTF-8 would make the whole document unreadable, so such bytes become U+FFFD
// first, as in the full SMART report.
json ParseToolJson(std::string_view text) {
    return json::parse(ReplaceInvalidUtf8(text), nullptr, false);
}

} // namespace

Command LsblkCommand() {
    return {
        "lsblk", "--json", "--bytes", "--output",
        "NAME,KNAME,PATH,MAJ:MIN,TYPE,SIZE,RO,RM,HOTPLUG,ROTA,TRAN,SUBSYSTEMS,MODEL,LOG-SEC,FSTYPE,LABEL"};
}

std::vector<BlockDevice> ParseLsblk(std::string_view text) {
    std::vector<BlockDevice> result;
    json doc = ParseToolJson(text);
    if (!doc.is_object())
        return result;
    auto devices = doc.find("blockdevices");
    if (devices == doc.end() || !devices->is_array())
        return result;
    for (const json& d : *devices)
        if (d.is_object())
            result.push_back(ReadDevice(d, 0));
    return result;
}

std::string BusProtocolText(const BlockDevice& disk) {
    static const std::pair<const char*, const char*> byTransport[] = {
        {"nvme", "PCI-Express"}, {"sata", "SATA"},          {"ata", "ATA"},          {"usb", "USB"},
        {"sas", "SAS"},          {"spi", "SCSI"},           {"fc", "Fibre Channel"}, {"iscsi", "iSCSI"},
        {"sbp", "FireWire"},     {"mmc", "Secure Digital"}, {"virtio", "Virtio"},
    };
    for (const auto& [tran, text] : byTransport)
        if (disk.transport == tran)
            return text;
    // Without a transport, the subsystems of the device's path tell (innermost first in lsblk's text).
    static const std::pair<const char*, const char*> bySubsystem[] = {
        {"usb", "USB"},       {"nvme", "PCI-Express"}, {"mmc", "Secure Digital"},
        {"virtio", "Virtio"}, {"xen", "Xen"},          {"scsi", "SCSI"},
    };
    std::set<std::string> parts;
    size_t start = 0;
    while (start <= disk.subsystems.size()) {
        size_t end = disk.subsystems.find(':', start);
        if (end == std::string::npos)
            end = disk.subsystems.size();
        parts.insert(disk.subsystems.substr(start, end - start));
        start = end + 1;
    }
    for (const auto& [sub, text] : bySubsystem)
        if (parts.count(sub))
            return text;
    return "Unknown";
}

std::string SmartStatusFromSmartctl(std::string_view text) {
    const json doc = ParseToolJson(text);
    const json* status = doc.is_object() ? FindObject(doc, "smart_status") : nullptr;
    if (status) {
        auto passed = status->find("passed");
        if (passed != status->end() && passed->is_boolean())
            return passed->get<bool>() ? "Verified" : "Failing";
    }
    return "Not Supported";
}

json NvmeSmartKeysFromSmartctl(std::string_view text) {
    json keys = json::object();
    const json doc = ParseToolJson(text);
    const json* log = doc.is_object() ? FindObject(doc, "nvme_smart_health_information_log") : nullptr;
    if (!log)
        return keys;
    // Single values, and 128-bit counters that the disk tool splits into low (_0) and high (_1) halves.
    static const std::pair<const char*, const char*> single[] = {
        {"critical_warning", "CRITICAL_WARNING"},
        {"available_spare", "AVAILABLE_SPARE"},
        {"available_spare_threshold", "AVAILABLE_SPARE_THRESHOLD"},
        {"percentage_used", "PERCENTAGE_USED"},
    };
    static const std::pair<const char*, const char*> counters[] = {
        {"data_units_read", "DATA_UNITS_READ"},
        {"data_units_written", "DATA_UNITS_WRITTEN"},
        {"host_reads", "HOST_READ_COMMANDS"},
        {"host_writes", "HOST_WRITE_COMMANDS"},
        {"controller_busy_time", "CONTROLLER_BUSY_TIME"},
        {"power_cycles", "POWER_CYCLES"},
        {"power_on_hours", "POWER_ON_HOURS"},
        {"unsafe_shutdowns", "UNSAFE_SHUTDOWNS"},
        {"media_errors", "MEDIA_ERRORS"},
        {"num_err_log_entries", "NUM_ERROR_INFO_LOG_ENTRIES"},
    };
    for (const auto& [from, to] : single)
        if (log->contains(from) && (*log)[from].is_number())
            keys[to] = JU64(*log, from);
    for (const auto& [from, to] : counters) {
        if (log->contains(from) && (*log)[from].is_number()) {
            keys[std::string(to) + "_0"] = JU64(*log, from);
            keys[std::string(to) + "_1"] = 0;
        }
    }
    // smartctl reports whole Celsius; the disk tool reports kelvin, as a real so that discovery's
    // "- 273.15" gives the same Celsius back.
    auto t = log->find("temperature");
    if (t != log->end() && t->is_number_integer())
        keys["TEMPERATURE"] = static_cast<double>(t->get<int64_t>()) + 273.15;
    return keys;
}

const MountEntry* MountHolding(const std::string& path, const std::vector<MountEntry>& all) {
    if (path.empty() || path[0] != '/')
        return nullptr;
    std::set<int> ids;
    for (const MountEntry& m : all)
        ids.insert(m.mountId);
    // The root mount is the one on "/" whose parent lies outside this process's view of the mounts.
    const MountEntry* at = nullptr;
    for (const MountEntry& m : all)
        if (!at && m.mountPoint == "/" && (!ids.count(m.parentId) || m.parentId == m.mountId))
            at = &m;
    if (!at)
        return nullptr;
    // A mount hides what lies below its mount point, mounts included: a /var/tmp mounted before /var is
    // not what /var/tmp shows. So the walk goes folder by folder, entering at each the mounts stacked on it
    // (of two on one folder, the later); the bound stops a table whose parents form a loop.
    auto enterMountsOn = [&](const std::string& folder) {
        for (size_t step = 0; step < all.size(); ++step) {
            const MountEntry* top = nullptr;
            for (const MountEntry& m : all)
                if (m.parentId == at->mountId && &m != at && m.mountPoint == folder)
                    top = &m;
            if (!top)
                return;
            at = top;
        }
    };
    std::string folder = "/";
    enterMountsOn(folder);
    for (size_t start = 1; start < path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start) {
            folder += (folder == "/" ? "" : "/") + path.substr(start, end - start);
            enterMountsOn(folder);
        }
        start = end + 1;
    }
    return at;
}

std::string TestFolderFor(const MountEntry& mount, const std::vector<MountEntry>& all,
                          const TestFolderFacts& facts) {
    auto onThisFileSystem = [&](const std::string& path) {
        const MountEntry* holder = MountHolding(path, all);
        return holder && holder->majMin == mount.majMin;
    };
    auto asFolder = [](const std::string& path) { return path.back() == '/' ? path : path + "/"; };
    if (facts.homeWritable && onThisFileSystem(facts.home))
        return asFolder(facts.home);
    if (onThisFileSystem(facts.varTmp))
        return asFolder(facts.varTmp);
    return asFolder(mount.mountPoint);
}

LinuxDiskTool::LinuxDiskTool(DiskProbe probe) : m_probe(std::move(probe)) {
    m_tree = ParseLsblk(m_probe.lsblkJson ? m_probe.lsblkJson() : std::string());
    m_mounts = ParseMountInfo(m_probe.mountInfo ? m_probe.mountInfo() : std::string());

    for (const BlockDevice& top : m_tree) {
        std::vector<const BlockDevice*> chain;
        indexTree(top, chain);
    }
    // Block devices are matched by device number; file systems that report a device number of their
    // own (btrfs) by their source's device node. From here on every mount carries its device's number.
    std::map<std::string, std::string> majMinByPath;
    for (const auto& [majMin, chains] : m_chainsByMajMin)
        majMinByPath[chains.front().back()->path] = majMin;
    for (MountEntry& m : m_mounts) {
        if (m_chainsByMajMin.count(m.majMin))
            continue;
        auto byPath = majMinByPath.find(m.source);
        if (byPath != majMinByPath.end())
            m.majMin = byPath->second;
    }

    // A mount with another mounted on top of it at the same point is hidden: what its mount point
    // shows (and what statvfs measures there) is the mount on top.
    std::set<int> covered;
    for (const MountEntry& top : m_mounts)
        for (const MountEntry& below : m_mounts)
            if (top.parentId == below.mountId && top.mountPoint == below.mountPoint && &top != &below)
                covered.insert(below.mountId);

    // Asked once for all volumes; the tool runs on the discovery worker, never on the thread that draws.
    // The home folder and /var/tmp are asked on jobs of their own, within the volumes' own bound: either
    // may lie on a file system that does not answer, and neither the discovery nor leaving, which waits for
    // it, may wait with it. One not answered is not known to this discovery; only the volume it lies on,
    // which does not answer either, would have had its test folder there.
    TestFolderFacts facts;
    auto home = BackgroundJob<std::pair<std::string, bool>>::Start([probe = m_probe] {
        std::string folder = probe.homeFolder ? probe.homeFolder() : std::string();
        const bool writable =
            !folder.empty() && probe.writable && probe.writable(folder.back() == '/' ? folder : folder + "/");
        return std::make_pair(std::move(folder), writable);
    });
    auto varTmp = BackgroundJob<std::string>::Start(
        [probe = m_probe] { return probe.varTmpFolder ? probe.varTmpFolder() : std::string(); });
    const auto until = std::chrono::steady_clock::now() + kVolumeAnswerWait;
    const auto left = [&] {
        return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          until - std::chrono::steady_clock::now()));
    };
    if (home.waitFor(left())) {
        if (auto answer = home.result()) {
            facts.home = std::move(answer->first);
            facts.homeWritable = answer->second;
        }
    }
    if (varTmp.waitFor(left())) {
        facts.varTmp = varTmp.result().value_or(std::string());
    }
    std::set<std::string> seen;
    for (const MountEntry& m : m_mounts) {
        if (covered.count(m.mountId))
            continue;
        auto chains = m_chainsByMajMin.find(m.majMin);
        if (chains == m_chainsByMajMin.end())
            continue; // not a block-device file system
        if (!ShowsWholeFileSystem(m) || !seen.insert(m.majMin).second)
            continue; // a bind mount of a folder, or a second mount of a file system already listed

        MountedVolume v;
        v.mount = m;
        v.chains = chains->second;
        v.device = v.chains.front().back();
        v.entry.path = m.mountPoint;
        if (!v.device->label.empty())
            v.entry.name = v.device->label;
        else if (!BaseName(m.mountPoint).empty())
            v.entry.name = BaseName(m.mountPoint);
        else
            v.entry.name = v.device->name;
        v.entry.resolvedPath = TestFolderFor(m, m_mounts, facts);
        m_volumes.push_back(std::move(v));
    }
}

void LinuxDiskTool::indexTree(const BlockDevice& node, std::vector<const BlockDevice*>& chain) {
    chain.push_back(&node);
    if (!node.majMin.empty())
        m_chainsByMajMin[node.majMin].push_back(chain);
    for (const BlockDevice& child : node.children)
        indexTree(child, chain);
    chain.pop_back();
}

bool LinuxDiskTool::isPhysical(const BlockDevice& top) const {
    if (top.type != "disk" || top.size == 0)
        return false; // no medium (an empty card reader), or not a disk (rom, loop)
    for (const char* virtualPrefix : {"zram", "ram", "loop", "md", "dm-"})
        if (StartsWith(top.kname, virtualPrefix))
            return false;
    return true;
}

json LinuxDiskTool::listPhysical() {
    json disks = json::array();
    std::vector<std::pair<std::string, std::future<std::string>>> reads;
    for (const BlockDevice& top : m_tree) {
        if (!isPhysical(top))
            continue;
        disks.push_back(top.kname);
        if (m_probe.smartHealth && !m_smartOutput.count(top.path))
            reads.emplace_back(top.path,
                               std::async(std::launch::async, m_probe.smartHealth, top.path, IsNvme(top)));
    }
    for (auto& [path, output] : reads)
        m_smartOutput[path] = output.get();
    return {{"WholeDisks", disks}};
}

json LinuxDiskTool::diskInfo(const std::string& identifier) {
    const BlockDevice* disk = nullptr;
    for (const BlockDevice& top : m_tree)
        if (top.kname == identifier)
            disk = &top;
    if (!disk)
        return {{"ErrorMessage", "Could not find disk: " + identifier}};

    const std::string bus = BusProtocolText(*disk);
    json info = json::object();
    info["DeviceIdentifier"] = disk->kname;
    info["DeviceNode"] = disk->path;
    info["IORegistryEntryName"] = disk->model.empty() ? disk->kname : disk->model;
    info["TotalSize"] = disk->size;
    info["DeviceBlockSize"] = disk->logicalSectorSize;
    info["Internal"] = !(disk->removable || disk->hotplug || bus == "USB" || bus == "FireWire");
    info["Writable"] = !disk->readOnly;
    info["SolidState"] = !disk->rotational;
    info["BusProtocol"] = bus;
    if (m_probe.diskSequence) {
        const int64_t sequence = m_probe.diskSequence(disk->kname);
        if (sequence >= 0)
            info["DiskSequenceNumber"] = static_cast<uint64_t>(sequence);
    }

    std::string status = "Not Supported";
    if (isPhysical(*disk) && m_probe.smartHealth) {
        auto cached = m_smartOutput.find(disk->path);
        const std::string out =
            cached != m_smartOutput.end() ? cached->second : m_probe.smartHealth(disk->path, IsNvme(*disk));
        status = SmartStatusFromSmartctl(out);
        json keys = NvmeSmartKeysFromSmartctl(out);
        if (!keys.empty())
            info["SMARTDeviceSpecificKeysMayVaryNotGuaranteed"] = std::move(keys);
    }
    info["SMARTStatus"] = status;
    return info;
}

std::vector<VolumeEntry> LinuxDiskTool::volumeEntries() {
    std::vector<VolumeEntry> entries;
    for (const MountedVolume& v : m_volumes)
        entries.push_back(v.entry);
    return entries;
}

json LinuxDiskTool::volumeInfo(const VolumeEntry& entry) {
    return volumeQuestion(entry).ask().info;
}

VolumeQuestion LinuxDiskTool::volumeQuestion(const VolumeEntry& entry) {
    VolumeQuestion question;
    const MountedVolume* v = nullptr;
    for (const MountedVolume& candidate : m_volumes)
        if (candidate.entry.path == entry.path)
            v = &candidate;
    if (!v) {
        question.key = entry.path;
        question.known = {{"ErrorMessage", "Could not find volume: " + entry.path}};
        question.ask = [known = question.known] { return VolumeAnswer{known, false}; };
        return question;
    }

    json info = json::object();
    info["MountPoint"] = v->mount.mountPoint;
    info["VolumeName"] = v->entry.name;
    info["DeviceIdentifier"] = v->device->kname;
    info["DeviceNode"] = v->device->path;
    info["FilesystemName"] = v->device->fsType.empty() ? v->mount.fsType : v->device->fsType;

    // Encrypted when any device on the way down to the file system is a dm-crypt mapping.
    bool encrypted = false;
    // One physical store per physical disk the file system spans, in tree order.
    std::vector<std::string> stores;
    std::vector<std::string> storeDisks;
    for (const auto& chain : v->chains) {
        for (const BlockDevice* d : chain)
            if (d->type == "crypt" || d->fsType == "crypto_LUKS")
                encrypted = true;
        const BlockDevice* top = chain.front();
        if (!isPhysical(*top))
            continue;
        bool known = false;
        for (const std::string& s : storeDisks)
            known = known || s == top->kname;
        if (!known) {
            storeDisks.push_back(top->kname);
            // The store is the partition on the disk, or the disk itself when the array or volume
            // group sits on the whole disk (the next device down is then the array, not a store).
            const bool onPartition = chain.size() > 1 && chain[1]->type == "part";
            stores.push_back(onPartition ? chain[1]->kname : top->kname);
        }
    }
    info["Encryption"] = encrypted;
    info["ParentWholeDisk"] = storeDisks.empty() ? v->chains.front().front()->kname : storeDisks.front();
    if (stores.size() > 1) {
        json list = json::array();
        for (const std::string& s : stores)
            list.push_back({{"APFSPhysicalStore", s}});
        info["APFSPhysicalStores"] = std::move(list);
    }

    // The mount's id and device number: a file system mounted later at the same point is another one.
    question.key = v->mount.mountPoint + "\n" + std::to_string(v->mount.mountId) + "\n" + v->mount.majMin;
    question.known = info;
    // From here on the volume's own file system is asked, which may not answer: the question holds
    // copies of the probe's calls and the paths, never this tool.
    question.ask = [info = std::move(info), stats = m_probe.fileSystemStats, writable = m_probe.writable,
                    mountPoint = v->mount.mountPoint, folder = v->entry.resolvedPath] {
        VolumeAnswer answer;
        answer.info = info;
        answer.writable = writable && writable(folder);
        uint64_t size = 0, free = 0;
        const int error = stats ? stats(mountPoint, size, free) : ENOSYS;
        if (error == 0) {
            answer.info["Size"] = size;
            answer.info["FreeSpace"] = free;
        } else {
            answer.info["ErrorMessage"] =
                "Could not read the file system at " + mountPoint + ": " + std::strerror(error);
        }
        return answer;
    };
    return question;
}

bool LinuxDiskTool::isWritable(const std::string& folder) {
    return m_probe.writable && m_probe.writable(folder);
}
