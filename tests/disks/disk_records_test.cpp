// Disk and volume records, their JSON, and the discovery rules over fixed dictionaries.
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "disks/disk_discovery.h"
#include "disks/exec_tools.h"
#include "disks/plist_reader.h"

using nlohmann::json;

namespace {

// A disk tool that answers with fixed dictionaries.
class FixedDiskTool : public DiskToolSource {
public:
    // A default json is null, so a tool whose list is never set reports no physical disks at all,
    // not even an empty dictionary.
    json list;
    std::map<std::string, json> disks;
    std::vector<VolumeEntry> entries;
    std::map<std::string, json> volumes; // by path
    // Compared as whole strings with the folder asked about, so entries need the trailing slash of
    // a resolved path: "/media/Data/" matches, "/media/Data" would not.
    std::vector<std::string> writableFolders;

    json listPhysical() override { return list; }
    // An unknown identifier gives a null json, which plays a disk that vanished after it was
    // listed. Testing count first keeps operator[] from adding an empty entry to the map.
    json diskInfo(const std::string& id) override { return disks.count(id) ? disks[id] : json(); }
    std::vector<VolumeEntry> volumeEntries() override { return entries; }
    // Dictionaries are found by mount path, not by volume name; a path without one gives null, as
    // for a volume the tool can say nothing about.
    json volumeInfo(const VolumeEntry& e) override {
        return volumes.count(e.path) ? volumes[e.path] : json();
    }
    bool isWritable(const std::string& folder) override {
        return std::find(writableFolders.begin(), writableFolders.end(), folder) != writableFolders.end();
    }
};

// Collects platform log lines for as long as it lives. The handler holds a pointer to this object,
// so it must stay where it was built and must not be copied, and a second one alive at the same
// time would compete for the same handler.
struct LogCapture {
    std::vector<std::string> lines;
    LogCapture() {
        // The text arrives as a view, so it is copied into a string that can be read after the
        // call.
        SetPlatformLogHandler([this](std::string_view t) { lines.emplace_back(t); });
    }
    ~LogCapture() { SetPlatformLogHandler(nullptr); }
};

// Runs volume discovery over a single entry, "V" at /media/V, with the given dictionary. A null
// json leaves the dictionary out altogether, which differs from an empty object. If discovery
// returns nothing the check fails, and a default Volume is returned so that the caller does not
// index an empty vector; ASSERT_EQ cannot be used because the function returns a value.
Volume OneVolume(const json& info) {
    FixedDiskTool tool;
    tool.entries = {{"V", "/media/V", "/media/V/"}};
    if (!info.is_null())
        tool.volumes["/media/V"] = info;
    std::vector<Volume> v = GetVolumeInfo(tool);
    EXPECT_EQ(v.size(), 1u);
    return v.empty() ? Volume() : v[0];
}

} // namespace

TEST(DisksRecords, JsonMembersInKeyOrderCompact) {
    Disk disk;
    disk.id32 = 0;
    disk.identifier = "disk0";
    disk.name = "APPLE SSD";
    // The largest uint64_t, 2^64 - 1. It must come out digit for digit, which a signed or
    // floating-point conversion on the way would not manage.
    disk.capacity = 18446744073709551615ull;
    disk.blockSize = 4096;
    disk.internal = true;
    disk.writable = false;
    disk.solidState = true;
    disk.SMARTStatus = "Verified";
    disk.busProtocol = "PCI-Express";
    // The selected volume, the SMART report, the attributes and the volumes are filled in to show
    // that they stay out of the record: none of them appears in the expected text below.
    disk.selectedVolume = 3;
    disk.smartReport = "{}";
    disk.smartAttributes["Temperature"] = "39.85C";
    disk.volumes.resize(2);
    StoreDiskJson(disk);
    EXPECT_EQ(disk.json,
              "{\"SMARTStatus\":\"Verified\",\"blockSize\":4096,\"busProtocol\":\"PCI-Express\","
              "\"capacity\":18446744073709551615,\"id32\":0,\"identifier\":\"disk0\",\"internal\":true,"
              "\"name\":\"APPLE SSD\",\"solidState\":true,\"writable\":false}");
    // The identifier number is signed, so a negative one must be written with its sign and not
    // wrapped to a large positive number.
    disk.id32 = -7;
    StoreDiskJson(disk);
    EXPECT_NE(disk.json.find("\"id32\":-7,"), std::string::npos);

    Volume volume;
    // The literal is split after \xA9 because a hex escape takes every hex digit that follows: the
    // "e" of "es" would otherwise become part of it.
    volume.name = "Donn\xC3\xA9"
                  "es \"2024\"";
    volume.path = "/media/u/Donn\xC3\xA9"
                  "es \"2024\"";
    volume.resolvedPath = volume.path + "/";
    volume.physicalDisk = "sdb1";
    volume.writable = true;
    volume.capacity = 1000;
    volume.freeSpace = 10;
    volume.encrypted = "No";
    volume.FSName = "exfat";
    StoreVolumeJson(volume);
    EXPECT_EQ(
        volume.json,
        "{\"FSName\":\"exfat\",\"capacity\":1000,\"encrypted\":\"No\",\"freeSpace\":10,\"fusionDrive\":false,"
        "\"name\":\"Donn\xC3\xA9"
        "es \\\"2024\\\"\",\"path\":\"/media/u/Donn\xC3\xA9"
        "es \\\"2024\\\"\","
        "\"physicalDisk\":\"sdb1\",\"resolvedPath\":\"/media/u/Donn\xC3\xA9"
        "es \\\"2024\\\"/\","
        "\"writable\":true}");
}

// Names can hold anything a file system allows; the records stay valid JSON.
TEST(DisksRecords, HostileNamesGiveValidJson) {
    // validUtf8 tells which outcome to expect: the name comes back byte for byte, or with
    // replacement characters in it.
    struct Case {
        std::string name;
        bool validUtf8;
    };
    const Case cases[] = {
        {"a b", true},          {"q\"uote", true},
        {"$HOME", true},        {"`id`", true},
        {"semi;colon", true},   {"new\nline", true},
        {"tab\there", true},    {"back\\slash", true},
        {"\x01\x1f ctl", true}, {"bad \xff\xfe bytes", false},
        {"cut \xC3", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Volume v;
        v.name = c.name;
        v.path = "/media/" + c.name;
        StoreVolumeJson(v);
        // Line breaks inside a name must be escaped, so that each record stays on one line.
        EXPECT_EQ(v.json.find('\n'), std::string::npos);
        // With exceptions turned off, a text that does not parse gives a discarded value. That
        // fails the is_object check for this case instead of throwing out of the loop.
        json back = json::parse(v.json, nullptr, false);
        ASSERT_TRUE(back.is_object());
        // JSON text must be UTF-8, so bytes that are not are replaced by U+FFFD (EF BF BD). The
        // name then no longer equals the original, and only the presence of the replacement is
        // checked.
        if (c.validUtf8)
            EXPECT_EQ(back["name"], c.name);
        else
            EXPECT_NE(back["name"].get<std::string>().find("\xEF\xBF\xBD"), std::string::npos);
    }
}

TEST(DisksDiscovery, Id32FromIdentifier) {
    // The number directly after "disk" counts and ends at the first other character: "disk4s1"
    // gives 4. A leading space or minus sign is accepted, a value too large is held at INT32_MAX,
    // and a name without the prefix or without digits gives 0, so "nvme0n1" is 0 despite its
    // digits.
    const std::pair<const char*, int32_t> cases[] = {
        {"disk12", 12}, {"disk0", 0}, {"disk4s1", 4}, {"disk", 0},    {"", 0},
        {"dis", 0},     {"diskx", 0}, {"disk 7", 7},  {"disk-3", -3}, {"disk99999999999", INT32_MAX},
        {"nvme0n1", 0}, {"vda", 0},
    };
    for (const auto& [identifier, expected] : cases)
        EXPECT_EQ(Id32FromIdentifier(identifier), expected) << identifier;

    // Linux disks carry their sequence number instead.
    EXPECT_EQ(Disk(json{{"DeviceIdentifier", "nvme0n1"}, {"DiskSequenceNumber", 42}}).id32, 42);
    // Without a sequence number the value falls back to the one in the identifier.
    EXPECT_EQ(Disk(json{{"DeviceIdentifier", "disk3"}}).id32, 3);
}

TEST(DisksDiscovery, SmartAttributeNames) {
    // A key is cut at "_0", while the keys here with "_1" give no name, so only the first of a
    // numbered series is kept. Underscores turn into spaces, and letters after the first byte
    // become lower case: "UNIT_COUNT_0" gives "Unit count" and "_A" gives " a". Bytes outside
    // ASCII pass unchanged, so the capital in the last key stays as it is.
    const std::pair<const char*, const char*> names[] = {
        {"UNIT_COUNT_0", "Unit count"},
        {"UNIT_COUNT_1", nullptr},
        {"TEMPERATURE", "Temperature"},
        {"NAME_0_EXTRA", "Name"},
        {"a", "a"},
        {"_", " "},
        {"X", "X"},
        {"AB", "Ab"},
        {"_A", " a"},
        {"A_1B", nullptr},
        {"_1", nullptr},
        {"x_0", "x"},
        {"AVAILABLE_SPARE_THRESHOLD", "Available spare threshold"},
        {"\xC3\x89TAT", "\xC3\x89tat"},
    };
    for (const auto& [key, expected] : names) {
        SCOPED_TRACE(key);
        std::optional<std::string> name = SmartAttributeName(key);
        // Has to stop the test on a mismatch, since the name is dereferenced below whenever one is
        // expected.
        ASSERT_EQ(name.has_value(), expected != nullptr);
        if (expected) {
            EXPECT_EQ(*name, expected);
        }
    }

    // The k and r members are temperatures in kelvin, whole and fractional; "big" does not fit in
    // 32 bits. The remaining members cover the other JSON types, a list among them.
    const json values = json::parse(R"({"k313": 313, "k273": 273, "k0": 0, "n": 1234, "big": 5000000000,
        "yes": true, "text": "abc", "list": [1], "neg": -5, "r309.15": 309.15, "r268.15": 268.15,
        "r273.5": 273.5})");
    const PlistValue v(values);
    struct Case {
        const char* name;
        const char* key;
        const char* expected;
    };
    // Only the name "Temperature" converts: 313 - 273.15 gives "39.85C", with two decimals. Under
    // another name a number is written as an integer and true as 1. Text passes through unchanged
    // under either name, without a unit, and a list or a missing key gives no text, so the
    // attribute is left out.
    const Case texts[] = {
        {"Temperature", "k313", "39.85C"},
        {"Temperature", "k273", "-0.15C"},
        {"Temperature", "k0", "-273.15C"},
        {"Unit count", "n", "1234"},
        {"Unit count", "big", "5000000000"},
        {"Unit count", "yes", "1"},
        {"Unit count", "text", "abc"},
        {"Temperature", "text", "abc"},
        {"Unit count", "list", nullptr},
        {"Unit count", "missing", nullptr},
        {"Unit count", "neg", "-5"},
        // Real kelvin keeps its fraction (an integer count still truncates it).
        {"Temperature", "r309.15", "36.00C"},
        {"Temperature", "r268.15", "-5.00C"},
        {"Temperature", "r273.5", "0.35C"},
        {"Unit count", "r273.5", "273"},
    };
    for (const Case& c : texts) {
        SCOPED_TRACE(std::string(c.name) + " " + c.key);
        std::optional<std::string> text = SmartAttributeText(c.name, v[c.key]);
        ASSERT_EQ(text.has_value(), c.expected != nullptr);
        if (c.expected) {
            EXPECT_EQ(*text, c.expected);
        }
    }

    // Through the disk: keys that give one name keep the later key's value (keys in byte order).
    Disk disk(json{{"SMARTDeviceSpecificKeysMayVaryNotGuaranteed",
                    {{"DATA_UNITS_READ", 1},
                     {"DATA_UNITS_READ_0", 2},
                     {"DATA_UNITS_READ_1", 3},
                     {"LIST", json::array()}}}});
    // DATA_UNITS_READ sorts before DATA_UNITS_READ_0 and both become "Data units read", so the 2
    // replaces the 1. DATA_UNITS_READ_1 has no name and LIST has no text, which leaves a single
    // attribute.
    EXPECT_EQ(disk.smartAttributes, (std::map<std::string, std::string>{{"Data units read", "2"}}));
}

TEST(DisksDiscovery, VolumeLivesOnDisk) {
    struct Case {
        const char* identifier;
        const char* physicalDisk;
        bool expected;
    };
    // A shared prefix is not enough; what follows the identifier must be a complete partition
    // suffix. After "sda" that is a number, so "sda1" belongs but "sdaa1" and "sda1x" do not. A
    // Linux name ending in a digit needs "p" and a number: "nvme0n1p1" belongs to nvme0n1, while
    // "nvme0n10" is another disk. A /dev/ prefix is ignored, and an empty or "Unknown" identifier
    // matches nothing, not even itself.
    const Case cases[] = {
        {"disk3", "disk3s2", true},
        {"disk3", "disk3", true},
        {"disk3", "Unknown", false},
        {"Unknown", "Unknown", false},
        {"", "disk3s2", false},
        {"", "", false},
        {"disk1", "disk12s1", false},
        {"disk1", "disk1s2s1", true},
        {"sd", "sda1", false},
        {"sda", "sda1", true},
        {"sda", "sda", true},
        {"sda", "sdb1", false},
        {"sda", "sda1x", false},
        {"sda", "/dev/sda1", true},
        {"vda", "xvda1", false},
        {"nvme0n1", "nvme0n1p1", true},
        {"nvme0n1", "nvme0n10p1", false},
        {"nvme0n1", "nvme0n10", false},
        {"nvme0n1", "nvme0n1", true},
        {"mmcblk0", "mmcblk0p2", true},
        {"mmcblk0", "mmcblk0p", false},
        {"sda", "sdaa1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VolumeLivesOnDisk(c.identifier, c.physicalDisk), c.expected)
            << c.identifier << " in " << c.physicalDisk;

    Disk disk;
    disk.identifier = "sda";
    std::vector<Volume> volumes(4);
    volumes[0].physicalDisk = "sda1";
    volumes[1].physicalDisk = "sdb1";
    volumes[2].physicalDisk = "sda";
    volumes[3].physicalDisk = "sdaa2";
    // Only sda1 and the whole disk sda belong here; they keep the order in which they were given.
    AttachVolumes(disk, volumes);
    ASSERT_EQ(disk.volumes.size(), 2u);
    EXPECT_EQ(disk.volumes[0].physicalDisk, "sda1");
    EXPECT_EQ(disk.volumes[1].physicalDisk, "sda");
}

TEST(DisksDiscovery, FreeSpaceKeys) {
    struct Case {
        json info;
        uint64_t expected;
    };
    // The container's free space wins when it is above zero, 7000 over 5000. A zero counts as not
    // given and falls back to FreeSpace, and with neither key the result is 0.
    const Case cases[] = {
        {{{"FreeSpace", 5000}}, 5000},
        {{{"APFSContainerFree", 0}, {"FreeSpace", 5000}}, 5000},
        {{{"APFSContainerFree", 7000}, {"FreeSpace", 5000}}, 7000},
        {{{"APFSContainerFree", 7000}}, 7000},
        {json::object(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OneVolume(c.info).freeSpace, c.expected) << c.info.dump();
}

TEST(DisksDiscovery, PhysicalStoresAndParentDisk) {
    struct Case {
        json info;
        const char* physicalDisk;
        bool fusion;
    };
    const json one = {{"APFSPhysicalStore", "disk0s2"}};
    const json two = {{"APFSPhysicalStore", "disk1s2"}};
    // The first physical store names the disk, and more than one store marks a fusion drive. The
    // parent disk is used only when the stores key is absent: an empty list gives an empty name
    // even though a parent is given, and a store without its own key gives "Unknown".
    const Case cases[] = {
        {{{"APFSPhysicalStores", {one, two}}, {"ParentWholeDisk", "disk3"}}, "disk0s2", true},
        {{{"APFSPhysicalStores", {one}}, {"ParentWholeDisk", "disk3"}}, "disk0s2", false},
        {{{"APFSPhysicalStores", json::array()}, {"ParentWholeDisk", "disk3"}}, "", false},
        {{{"APFSPhysicalStores", {json{{"Other", 1}}}}}, "Unknown", false},
        {{{"ParentWholeDisk", "sdb"}}, "sdb", false},
        {json::object(), "Unknown", false},
    };
    for (const Case& c : cases) {
        Volume v = OneVolume(c.info);
        EXPECT_EQ(v.physicalDisk, c.physicalDisk) << c.info.dump();
        EXPECT_EQ(v.fusionDrive, c.fusion) << c.info.dump();
    }
}

TEST(DisksDiscovery, VolumeWithoutDictionaryOrWithError) {
    // No dictionary at all: name and paths still come from the entry, and the other values take
    // their defaults, so the volume is listed instead of dropped.
    Volume none = OneVolume(json());
    EXPECT_EQ(none.name, "V");
    EXPECT_EQ(none.path, "/media/V");
    EXPECT_EQ(none.resolvedPath, "/media/V/");
    EXPECT_EQ(none.capacity, 0u);
    EXPECT_EQ(none.freeSpace, 0u);
    EXPECT_EQ(none.FSName, "Unknown");
    EXPECT_EQ(none.encrypted, "No");
    EXPECT_EQ(none.physicalDisk, "Unknown");
    EXPECT_FALSE(none.fusionDrive);
    EXPECT_FALSE(none.writable);
    EXPECT_EQ(json::parse(none.json)["FSName"], "Unknown");

    // Created after the first volume was read, so the single line expected below can only come
    // from the failing one.
    LogCapture log;
    // An error message is logged but does not discard the dictionary; the encryption and file
    // system values next to it must still reach the volume.
    Volume failed =
        OneVolume({{"ErrorMessage", "Could not read"}, {"Encryption", true}, {"FilesystemName", "ext4"}});
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "\n\nGetVolumeInfo failed! ErrorMessage: Could not read\n\n");
    EXPECT_EQ(failed.encrypted, "Yes");
    EXPECT_EQ(failed.FSName, "ext4");
}

TEST(DisksDiscovery, PhysicalDisksFromDictionaries) {
    FixedDiskTool tool;
    tool.entries = {{"Data", "/media/Data", "/media/Data/"},
                    {"Lost", "/media/Lost", "/media/Lost/"},
                    {"Root", "/", "/root/"}};
    tool.volumes["/media/Data"] = {{"ParentWholeDisk", "sdb"}, {"Size", 100}, {"FreeSpace", 40}};
    // The parent "Unknown" equals the identifier that the vanished disk ends up with. The two must
    // not be joined, so this volume appears on no disk.
    tool.volumes["/media/Lost"] = {{"ParentWholeDisk", "Unknown"}};
    // A volume over two disks is listed once, on the disk of its first store: sda2 puts it on sda,
    // and sdb does not show it.
    tool.volumes["/"] = {
        {"APFSPhysicalStores", {{{"APFSPhysicalStore", "sda2"}}, {{"APFSPhysicalStore", "sdb2"}}}}};
    // The resolved path of the root volume, not its mount point "/", is what gets tested for
    // writing.
    tool.writableFolders = {"/root/"};
    // Disks come back in this order, not sorted. The 17 is not a text and is skipped, so five
    // entries give four disks.
    tool.list = {{"WholeDisks", {"sdb", "sda", "sdc", 17, "gone"}}};
    tool.disks["sda"] = {{"DeviceIdentifier", "sda"}, {"IORegistryEntryName", "A"},
                         {"SMARTStatus", "Verified"}, {"BusProtocol", "SATA"},
                         {"TotalSize", 1000},         {"DeviceBlockSize", 512},
                         {"Internal", true},          {"Writable", true},
                         {"SolidState", true},        {"DiskSequenceNumber", 7}};
    tool.disks["sdb"] = {{"DeviceIdentifier", "sdb"},
                         {"IORegistryEntryName", "B"},
                         {"SMARTStatus", "Not Supported"},
                         {"BusProtocol", "USB"}};
    tool.disks["sdc"] = {{"DeviceIdentifier", "sdc"}};
    // "gone" vanished between the list and its information run: no dictionary at all.

    std::vector<Disk> disks = GetPhysicalDisks(tool, [] { return 2.0f; });
    ASSERT_EQ(disks.size(), 4u);
    EXPECT_EQ(disks[0].identifier, "sdb");
    EXPECT_EQ(disks[1].identifier, "sda");
    EXPECT_EQ(disks[2].identifier, "sdc");
    EXPECT_EQ(disks[3].identifier, "Unknown");

    ASSERT_EQ(disks[0].volumes.size(), 1u);
    EXPECT_EQ(disks[0].volumes[0].name, "Data");
    ASSERT_EQ(disks[1].volumes.size(), 1u);
    EXPECT_EQ(disks[1].volumes[0].name, "Root");
    EXPECT_TRUE(disks[1].volumes[0].fusionDrive);
    EXPECT_TRUE(disks[1].volumes[0].writable);
    EXPECT_TRUE(disks[2].volumes.empty());
    EXPECT_EQ(disks[2].selectedVolume, 0);
    // A disk whose texts are missing reads "Unknown" and gets no "Unknown" volume.
    EXPECT_TRUE(disks[3].volumes.empty());
    EXPECT_EQ(disks[3].name, "Unknown");
    EXPECT_EQ(disks[3].SMARTStatus, "Unknown");
    EXPECT_EQ(disks[3].busProtocol, "Unknown");

    for (const Disk& d : disks) {
        // The clock handed in says 2.0, and each disk is stamped half a second later than that.
        EXPECT_FLOAT_EQ(d.discoveredAt, 2.5f);
        EXPECT_TRUE(json::parse(d.json).is_object());
    }
    // The id32 of 7 comes from DiskSequenceNumber, as "sda" holds no number of its own.
    EXPECT_EQ(disks[1].json,
              "{\"SMARTStatus\":\"Verified\",\"blockSize\":512,\"busProtocol\":\"SATA\",\"capacity\":1000,"
              "\"id32\":7,\"identifier\":\"sda\",\"internal\":true,\"name\":\"A\",\"solidState\":true,"
              "\"writable\":true}");

    // Neither a null list nor a dictionary without WholeDisks is an error; both give no disks.
    FixedDiskTool empty;
    EXPECT_TRUE(GetPhysicalDisks(empty, [] { return 0.0f; }).empty());
    empty.list = {{"Other", 1}};
    EXPECT_TRUE(GetPhysicalDisks(empty, [] { return 0.0f; }).empty());
}

namespace {

// A disk tool one of whose volumes has a file system that answers only when the test opens its gate, as a
// FUSE daemon that has stalled does; the others answer from their dictionaries at once. Everything the
// question uses is shared with the test by pointer: the question may outlive the tool.
class StallingDiskTool : public FixedDiskTool {
public:
    std::string stalledPath;
    std::shared_ptr<std::atomic<int>> asked = std::make_shared<std::atomic<int>>(0);
    // Must be set before a question is made, because the question takes its own copy. A shared
    // future lets the question and the test's watchdog wait for the same opening.
    std::shared_future<void> gate;

    VolumeQuestion volumeQuestion(const VolumeEntry& entry) override {
        VolumeQuestion question = FixedDiskTool::volumeQuestion(entry);
        if (entry.path == stalledPath) {
            // What can be told without touching the file system. A discovery that gives up waiting
            // fills the volume from this, which is how it still finds its disk and its type.
            question.known = {{"ParentWholeDisk", "sdw"}, {"FilesystemName", "ntfs"}};
            // Copies the two shared handles instead of capturing this, so a question still waiting
            // on its thread never reaches into a destroyed tool.
            question.ask = [asked = asked, gate = gate] {
                ++*asked;
                gate.wait();
                // The stalled folder is not in writableFolders, so the true given here is what
                // makes the volume writable once the answer is taken.
                return VolumeAnswer{{{"ParentWholeDisk", "sdw"}, {"Size", 500}, {"FreeSpace", 300}}, true};
            };
        }
        return question;
    }
};

// Counts the calls of the volume-answered callback, and waits for one.
struct AnsweredCalls {
    // Guards count, since the callback may run on another thread than the one that waits.
    std::mutex mutex;
    std::condition_variable called;
    int count = 0;
    AnsweredCalls() {
        SetVolumeAnsweredCallback([this] {
            std::lock_guard<std::mutex> lock(mutex);
            ++count;
            called.notify_all();
        });
    }
    // Takes the callback away before the mutex and the condition variable it uses are destroyed.
    ~AnsweredCalls() { SetVolumeAnsweredCallback(nullptr); }
    bool waitForOne() {
        std::unique_lock<std::mutex> lock(mutex);
        // The count is checked before sleeping, so a call that came earlier is not missed. Returns
        // false when nothing was announced within 20 seconds.
        return called.wait_for(lock, std::chrono::seconds(20), [this] { return count > 0; });
    }
};

// The pointer leads into the given vector and is good only until that vector is changed or
// assigned again. Null when no disk holds a volume of this name.
const Volume* FindVolume(const std::vector<Disk>& disks, const std::string& name) {
    for (const Disk& d : disks)
        for (const Volume& v : d.volumes)
            if (v.name == name)
                return &v;
    return nullptr;
}

} // namespace

// A volume whose file system does not answer holds discovery up for the wait alone: it is listed on its
// disk from what the listing says, the other volumes as usual; it is not asked again while its question is
// under way; its answer, when it comes, is announced and taken by the next discovery.
TEST(DisksDiscovery, AVolumeThatDoesNotAnswerIsListedWithoutItsFileSystemsFigures) {
    std::promise<void> open;
    StallingDiskTool tool;
    tool.gate = open.get_future().share();
    tool.stalledPath = "/media/Stalled-records-test";
    tool.entries = {{"Data", "/media/Data", "/media/Data/"},
                    {"Stalled", tool.stalledPath, tool.stalledPath + "/"}};
    tool.volumes["/media/Data"] = {{"ParentWholeDisk", "sdb"}, {"Size", 100}, {"FreeSpace", 40}};
    tool.writableFolders = {"/media/Data/"};
    tool.list = {{"WholeDisks", {"sdb", "sdw"}}};
    tool.disks["sdb"] = {{"DeviceIdentifier", "sdb"}};
    tool.disks["sdw"] = {{"DeviceIdentifier", "sdw"}};
    AnsweredCalls answered;
    // Ends the stall if discovery waits for it (the case then fails instead of hanging).
    std::thread watchdog([&open, gate = tool.gate] {
        if (gate.wait_for(std::chrono::seconds(20)) == std::future_status::timeout)
            open.set_value();
    });
    // Opening the gate also wakes the watchdog before its time limit, so the join returns
    // promptly. A promise takes a value only once, so this is called once.
    const auto openGate = [&] {
        open.set_value();
        watchdog.join();
    };

    const auto clock = [] { return 0.0f; };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first discovery" : "a discovery while the question is still under way");
        // The last argument is how long discovery waits for volumes to answer. Data answers well
        // within 100 ms; the stalled one cannot, as its gate stays closed through both rounds.
        const std::vector<Disk> disks = GetPhysicalDisks(tool, clock, std::chrono::milliseconds(100));
        ASSERT_EQ(disks.size(), 2u);
        ASSERT_EQ(disks[0].volumes.size(), 1u);
        EXPECT_EQ(disks[0].volumes[0].capacity, 100u);
        EXPECT_TRUE(disks[0].volumes[0].fileSystemAnswered);
        EXPECT_TRUE(disks[0].volumes[0].writable);
        ASSERT_EQ(disks[1].volumes.size(), 1u);
        const Volume& stalled = disks[1].volumes[0];
        EXPECT_EQ(stalled.name, "Stalled");
        EXPECT_EQ(stalled.physicalDisk, "sdw");
        EXPECT_EQ(stalled.FSName, "ntfs");
        EXPECT_FALSE(stalled.fileSystemAnswered);
        EXPECT_FALSE(stalled.writable);
        EXPECT_EQ(stalled.capacity, 0u);
        // Still 1 in the second round: the pending question is reused, so repeated discoveries do
        // not pile up threads on a stalled file system.
        EXPECT_EQ(tool.asked->load(), 1);
    }
    // Data was answered in both rounds without a call: an answer that arrives within the wait is
    // not announced. The stalled question is still held at the gate here.
    EXPECT_EQ(answered.count, 0);

    openGate();
    // Discovery must not run again before this, or the late answer might not yet be there to take.
    ASSERT_TRUE(answered.waitForOne()) << "the late answer was not announced";
    std::vector<Disk> disks = GetPhysicalDisks(tool, clock, std::chrono::milliseconds(100));
    const Volume* filled = FindVolume(disks, "Stalled");
    ASSERT_NE(filled, nullptr);
    EXPECT_TRUE(filled->fileSystemAnswered);
    EXPECT_TRUE(filled->writable);
    EXPECT_EQ(filled->capacity, 500u);
    EXPECT_EQ(filled->freeSpace, 300u);
    EXPECT_EQ(tool.asked->load(), 1) << "the late answer is taken, not asked for again";

    // Answered and taken: the next discovery asks the file system anew.
    disks = GetPhysicalDisks(tool, clock, std::chrono::milliseconds(5000));
    // Looked up again because the assignment to disks replaced the volumes that the earlier
    // pointer led to.
    filled = FindVolume(disks, "Stalled");
    ASSERT_NE(filled, nullptr);
    EXPECT_TRUE(filled->fileSystemAnswered);
    // The gate is open by now, so the second question is answered at once and the count goes from
    // 1 to 2.
    EXPECT_EQ(tool.asked->load(), 2);
}

TEST(DisksDiscovery, FakeDisk) {
    Disk d = MakeFakeDisk(3);
    EXPECT_EQ(d.id32, 3);
    EXPECT_EQ(d.identifier, "disk3");
    EXPECT_EQ(d.name, "Fake disk 3");
    // 1200 * 1024^3 bytes; the volume below has the same size and is entirely free.
    EXPECT_EQ(d.capacity, 1288490188800ull);
    EXPECT_TRUE(d.writable);
    EXPECT_FALSE(d.internal);
    EXPECT_EQ(d.SMARTStatus, "Not available");
    // A fake disk carries no JSON record, nor does its volume, so code that parses the record has
    // to expect an empty text here.
    EXPECT_TRUE(d.json.empty());
    ASSERT_EQ(d.volumes.size(), 1u);
    const Volume& v = d.volumes[0];
    EXPECT_EQ(v.name, "Fake Volume");
    EXPECT_EQ(v.resolvedPath, "/tmp/");
    EXPECT_EQ(v.FSName, "NTFS");
    EXPECT_EQ(v.capacity, 1288490188800ull);
    EXPECT_EQ(v.freeSpace, 1288490188800ull);
    EXPECT_TRUE(v.writable);
    EXPECT_EQ(v.encrypted, "Unknown");
    // Only the resolved path is set. With the mount path and the physical disk empty, the volume
    // is tied to its disk by being in its list, not by a matching name.
    EXPECT_TRUE(v.path.empty());
    EXPECT_TRUE(v.physicalDisk.empty());
    EXPECT_TRUE(v.json.empty());
}
