#include "disks/disk_discovery.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "common/app_clock.h"
#include "common/background_job.h"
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

VolumeQuestion DiskToolSource::volumeQuestion(const VolumeEntry& entry) {
    VolumeAnswer answer{volumeInfo(entry), isWritable(entry.resolvedPath)};
    VolumeQuestion question;
    question.key = entry.path;
    question.known = answer.info;
    question.ask = [answer = std::move(answer)] { return answer; };
    return question;
}

namespace {

// Where a volume's question stands between its job and the discoveries, swapped atomically by both, so
// that a late answer is announced exactly when no discovery took it.
enum class AskState { Running, Late, Taken, Ended };

// A volume's question under way. A discovery that takes its answer marks it Taken; one that stops waiting
// for it while it runs marks it Late. The job marks it Ended once it has ended, and tells the owner when
// it was Late: the next discovery takes that answer.
struct VolumeAsk {
    BackgroundJob<VolumeAnswer> job;
    std::shared_ptr<std::atomic<AskState>> state;
};

// The questions still under way, or answered after their discovery stopped waiting and not yet taken, by
// VolumeQuestion::key. Guarded by s_asksMutex (discoveries may run side by side).
std::mutex s_asksMutex;
std::map<std::string, VolumeAsk> s_asks;

// Who hears of a late answer. Never destroyed: an abandoned question may answer while the program's
// statics are being destroyed at exit.
struct AnsweredHook {
    std::mutex mutex;
    std::function<void()> callback; // guarded by mutex, and called under it
};
AnsweredHook& Answered() {
    static AnsweredHook* const hook = new AnsweredHook;
    return *hook;
}

void TellVolumeAnswered() {
    AnsweredHook& hook = Answered();
    std::lock_guard<std::mutex> lock(hook.mutex);
    if (hook.callback)
        hook.callback();
}

// The volume's record from its dictionary; `writable` only for a file system that answered.
Volume VolumeFromInfo(const VolumeEntry& entry, const nlohmann::json& info, bool writable) {
    Volume volume;
    volume.name = entry.name;
    volume.path = entry.path;
    volume.resolvedPath = entry.resolvedPath;
    volume.writable = writable;

    const PlistValue d(info);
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
    return volume;
}

} // namespace

void SetVolumeAnsweredCallback(std::function<void()> callback) {
    AnsweredHook& hook = Answered();
    std::lock_guard<std::mutex> lock(hook.mutex);
    hook.callback = std::move(callback);
}

namespace {

// One discovery's volumes, asked and not yet taken: the disk tools may run meanwhile.
struct AskedVolumes {
    std::vector<VolumeEntry> entries;
    std::vector<VolumeQuestion> questions;
    std::vector<VolumeAsk> asks;
    std::chrono::steady_clock::time_point deadline;
};

AskedVolumes AskVolumes(DiskToolSource& tool, std::chrono::milliseconds wait) {
    AskedVolumes asked;
    asked.entries = tool.volumeEntries();
    const std::vector<VolumeEntry>& entries = asked.entries;
    std::vector<VolumeQuestion>& questions = asked.questions;
    std::vector<VolumeAsk>& asks = asked.asks;
    {
        // Every volume is asked side by side; one whose question is still under way from an earlier
        // discovery is not asked again (a daemon serving one request at a time would only queue it).
        std::lock_guard<std::mutex> lock(s_asksMutex);
        std::map<std::string, VolumeAsk> kept;
        for (const VolumeEntry& entry : entries) {
            VolumeQuestion question = tool.volumeQuestion(entry);
            auto found = s_asks.find(question.key);
            if (found != s_asks.end()) {
                asks.push_back(found->second);
            } else {
                VolumeAsk ask;
                ask.state = std::make_shared<std::atomic<AskState>>(AskState::Running);
                ask.job = BackgroundJob<VolumeAnswer>::Start(question.ask, [state = ask.state](const auto&) {
                    if (state->exchange(AskState::Ended) == AskState::Late)
                        TellVolumeAnswered();
                });
                asks.push_back(ask);
            }
            kept[question.key] = asks.back();
            questions.push_back(std::move(question));
        }
        // A volume no longer listed: its question, if still under way, is abandoned.
        s_asks.swap(kept);
    }
    asked.deadline = std::chrono::steady_clock::now() + wait;
    return asked;
}

// The asked volumes' records, waiting for their answers until the deadline at most.
std::vector<Volume> TakeVolumeAnswers(AskedVolumes& asked) {
    const std::vector<VolumeEntry>& entries = asked.entries;
    const std::vector<VolumeQuestion>& questions = asked.questions;
    std::vector<VolumeAsk>& asks = asked.asks;
    const auto deadline = asked.deadline;
    std::vector<Volume> result;
    for (size_t i = 0; i < entries.size(); ++i) {
        VolumeAsk& ask = asks[i];
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        ask.job.waitFor(std::max(left, std::chrono::milliseconds(0)));
        // Ended: its answer is taken here, and the job, should it not have looked yet, announces nothing.
        // Still running: marked late, unless it ended in between (then its answer is here after all).
        bool done = ask.job.done();
        if (done) {
            ask.state->store(AskState::Taken);
        } else {
            AskState running = AskState::Running;
            done = !ask.state->compare_exchange_strong(running, AskState::Late) && ask.job.done();
        }
        const std::optional<VolumeAnswer> answer = done ? ask.job.result() : std::nullopt;
        if (done) {
            std::lock_guard<std::mutex> lock(s_asksMutex);
            auto found = s_asks.find(questions[i].key);
            if (found != s_asks.end() && found->second.job.sameJob(ask.job))
                s_asks.erase(found); // answered: the next discovery asks anew
        }
        if (!answer) {
            // Not answered (or no thread to ask on): listed with what the listing and the mount table say.
            Volume volume = VolumeFromInfo(entries[i], questions[i].known, false);
            volume.fileSystemAnswered = false;
            result.push_back(std::move(volume));
            continue;
        }
        const PlistValue d(answer->info);
        if (d["ErrorMessage"].exists())
            PlatformLog("\n\nGetVolumeInfo failed! ErrorMessage: " + d["ErrorMessage"].describe() + "\n\n");
        result.push_back(VolumeFromInfo(entries[i], answer->info, answer->writable));
    }
    return result;
}

} // namespace

std::vector<Volume> GetVolumeInfo(DiskToolSource& tool, std::chrono::milliseconds wait) {
    AskedVolumes asked = AskVolumes(tool, wait);
    return TakeVolumeAnswers(asked);
}

std::vector<Disk> GetPhysicalDisks(DiskToolSource& tool, const std::function<float()>& clock,
                                   std::chrono::milliseconds wait) {
    // The volumes' file systems are asked first and answer while the disks' tools run (smartctl): the
    // wait for a slow file system and the tools' time overlap instead of adding up.
    AskedVolumes asked = AskVolumes(tool, wait);
    std::vector<Disk> result;
    const nlohmann::json list = tool.listPhysical();
    const PlistValue wholeDisks = PlistValue(list)["WholeDisks"];
    for (size_t i = 0; i < wholeDisks.count(); ++i) {
        const PlistValue id = wholeDisks[i];
        if (id.isText())
            result.emplace_back(tool.diskInfo(id.text()));
    }

    const std::vector<Volume> volumes = TakeVolumeAnswers(asked);
    for (Disk& disk : result) {
        AttachVolumes(disk, volumes);
        disk.discoveredAt = (clock ? clock() : 0.0f) + 0.5f;
        StoreDiskJson(disk);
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
