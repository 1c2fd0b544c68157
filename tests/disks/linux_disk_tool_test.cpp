// The Linux disk tool on hand-written lsblk and mountinfo texts of realistic machines.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "disks/disk_discovery.h"
#include "disks/disk_records.h"
#include "disks/exec_tools.h"
#include "disks/linux_disk_probe.h"
#include "disks/linux_disk_tool.h"
#include "disks_test_support.h"

using disks_test::Fixture;
using nlohmann::json;

namespace {

// A probe answering from a machine's fixture files (<machine>.lsblk.json, .mountinfo, .probe.json).
DiskProbe FixtureProbe(const std::string& machine) {
    const json setup = json::parse(Fixture(machine + ".probe.json"));
    DiskProbe probe;
    const std::string lsblk = Fixture(machine + ".lsblk.json");
    const std::string mounts = Fixture(machine + ".mountinfo");
    probe.lsblkJson = [lsblk] { return lsblk; };
    probe.mountInfo = [mounts] { return mounts; };
    probe.homeFolder = [setup] { return setup.value("home", std::string()); };
    probe.varTmpFolder = [setup] { return setup.value("varTmp", std::string("/var/tmp")); };
    probe.fileSystemStats = [setup](const std::string& path, uint64_t& size, uint64_t& free) {
        if (!setup["statvfs"].contains(path))
            return ENOENT;
        size = setup["statvfs"][path][0];
        free = setup["statvfs"][path][1];
        return 0;
    };
    probe.writable = [setup](const std::string& folder) {
        for (const json& w : setup["writable"])
            if (w == folder)
                return true;
        return false;
    };
    probe.diskSequence = [setup](const std::string& kname) -> int64_t {
        return setup["diskseq"].contains(kname) ? setup["diskseq"][kname].get<int64_t>() : -1;
    };
    probe.smartHealth = [setup](const std::string& device, bool) {
        return setup["smartctl"].contains(device) ? Fixture(setup["smartctl"][device].get<std::string>())
                                                  : std::string(noOutputText);
    };
    return probe;
}

json EntryJson(const VolumeEntry& e) {
    return {{"name", e.name}, {"path", e.path}, {"resolvedPath", e.resolvedPath}};
}

DiskProbe TextProbe(const std::string& lsblk, const std::string& mountinfo, const std::string& home = "") {
    DiskProbe probe;
    probe.lsblkJson = [lsblk] { return lsblk; };
    probe.mountInfo = [mountinfo] { return mountinfo; };
    probe.homeFolder = [home] { return home; };
    probe.varTmpFolder = [] { return std::string("/var/tmp"); };
    probe.fileSystemStats = [](const std::string&, uint64_t& size, uint64_t& free) {
        size = 1000;
        free = 400;
        return 0;
    };
    probe.writable = [](const std::string&) { return true; };
    return probe;
}

} // namespace

class DisksLinuxMachine : public ::testing::TestWithParam<const char*> {};

// lsblk and mountinfo in; the three dictionaries, then the volume and disk records out.
TEST_P(DisksLinuxMachine, DictionariesAndRecords) {
    const std::string machine = GetParam();
    const json expected = json::parse(Fixture(machine + ".expected.json"));
    LinuxDiskTool tool(FixtureProbe(machine));

    EXPECT_EQ(tool.listPhysical(), expected["list"]);
    for (const auto& [id, info] : expected["diskInfo"].items())
        EXPECT_EQ(tool.diskInfo(id), info) << id;

    json entries = json::array();
    for (const VolumeEntry& e : tool.volumeEntries())
        entries.push_back(EntryJson(e));
    EXPECT_EQ(entries, expected["volumeEntries"]);
    for (const auto& [path, info] : expected["volumeInfo"].items())
        EXPECT_EQ(tool.volumeInfo({"", path, ""}), info) << path;

    json volumes = json::array();
    for (const Volume& v : GetVolumeInfo(tool))
        volumes.push_back(json::parse(v.json));
    EXPECT_EQ(volumes, expected["volumes"]);

    const std::vector<Disk> disks = GetPhysicalDisks(tool, [] { return 1.0f; });
    ASSERT_EQ(disks.size(), expected["disks"].size());
    for (size_t i = 0; i < disks.size(); ++i) {
        const json& want = expected["disks"][i];
        SCOPED_TRACE(disks[i].identifier);
        EXPECT_EQ(json::parse(disks[i].json), want["disk"]);
        json paths = json::array();
        for (const Volume& v : disks[i].volumes)
            paths.push_back(v.path);
        EXPECT_EQ(paths, want["volumes"]);
        EXPECT_EQ(json(disks[i].smartAttributes), want["smartAttributes"]);
    }
}

INSTANTIATE_TEST_SUITE_P(DisksFixtures, DisksLinuxMachine,
                         ::testing::Values("laptop", "desktop", "server", "wholedisk"));

// Each disk's SMART health is read once per discovery, all disks side by side.
TEST(DisksLinuxTool, SmartReadsRunSideBySide) {
    DiskProbe probe = FixtureProbe("server");
    auto calls = std::make_shared<std::atomic<int>>(0);
    probe.smartHealth = [inner = probe.smartHealth, calls](const std::string& device, bool nvme) {
        ++*calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return inner(device, nvme);
    };
    LinuxDiskTool tool(std::move(probe));
    const auto start = std::chrono::steady_clock::now();
    const std::vector<Disk> disks = GetPhysicalDisks(tool, [] { return 0.0f; });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(disks.size(), 3u);
    EXPECT_EQ(disks[0].SMARTStatus, "Verified");
    EXPECT_EQ(disks[1].SMARTStatus, "Failing");
    EXPECT_EQ(*calls, 3);
    EXPECT_LT(seconds, 0.8);
}

// A volume's test folder lies on that volume: the home folder when it is there and writable, else /var/tmp
// when it is there, else the mount point. Layouts as the installer makes them (separate /home, /var and /tmp
// partitions), and as a system can have them (a home on tmpfs, mounts stacked on one folder, /var mounted
// over an earlier /var/tmp mount).
TEST(DisksLinuxTool, TestFolderRule) {
    const std::vector<MountEntry> separate =
        ParseMountInfo("1 0 8:2 / / rw - ext4 /dev/sda2 rw\n"
                       "2 1 8:3 / /home rw - ext4 /dev/sda3 rw\n"
                       "3 1 8:4 / /var rw - ext4 /dev/sda4 rw\n"
                       "4 1 0:30 / /tmp rw - tmpfs tmpfs rw\n"
                       "5 1 8:17 / /media/u/Stick rw - vfat /dev/sdb1 rw\n");
    const std::vector<MountEntry> oneRoot = ParseMountInfo("1 0 8:2 / / rw - ext4 /dev/sda2 rw\n"
                                                           "4 1 0:30 / /tmp rw - tmpfs tmpfs rw\n");
    const std::vector<MountEntry> tmpfsHome = ParseMountInfo("1 0 8:2 / / rw - ext4 /dev/sda2 rw\n"
                                                             "2 1 0:40 / /home rw - tmpfs tmpfs rw\n");
    // /var/tmp mounted first, then /var over it: /var/tmp now shows /var's folder.
    const std::vector<MountEntry> varOverVarTmp = ParseMountInfo("1 0 8:2 / / rw - ext4 /dev/sda2 rw\n"
                                                                 "2 1 8:5 / /var/tmp rw - ext4 /dev/sda5 rw\n"
                                                                 "3 1 8:4 / /var rw - ext4 /dev/sda4 rw\n");
    // A second file system mounted on /home over the first.
    const std::vector<MountEntry> stackedHome = ParseMountInfo("1 0 8:2 / / rw - ext4 /dev/sda2 rw\n"
                                                               "2 1 8:3 / /home rw - ext4 /dev/sda3 rw\n"
                                                               "3 2 8:6 / /home rw - ext4 /dev/sda6 rw\n");
    // A table whose root mount is missing tells nothing of where a folder lies.
    const std::vector<MountEntry> noRoot = ParseMountInfo("2 1 8:3 / /home rw - ext4 /dev/sda3 rw\n");
    struct Case {
        const std::vector<MountEntry>* mounts;
        size_t index;
        const char* home;
        bool homeWritable;
        const char* varTmp;
        const char* expected;
    };
    const Case cases[] = {
        // Separate /home and /var: the root volume keeps to itself; /var's folder is /var/tmp.
        {&separate, 0, "/home/u", true, "/var/tmp", "/"},
        {&separate, 1, "/home/u", true, "/var/tmp", "/home/u/"},
        {&separate, 1, "/home/u", false, "/var/tmp", "/home/"},
        {&separate, 2, "/home/u", true, "/var/tmp", "/var/tmp/"},
        {&separate, 3, "/home/u", true, "/var/tmp", "/tmp/"},
        {&separate, 4, "/home/u", true, "/var/tmp", "/media/u/Stick/"},
        {&separate, 0, "/root", true, "/var/tmp", "/root/"},
        {&separate, 0, "/root", false, "/var/tmp", "/"},
        {&separate, 0, "/homework", true, "/var/tmp", "/homework/"},
        {&separate, 1, "/homework", true, "/var/tmp", "/home/"},
        // Everything on the root volume.
        {&oneRoot, 0, "/home/u", true, "/var/tmp", "/home/u/"},
        {&oneRoot, 0, "/home/u/", true, "/var/tmp", "/home/u/"},
        {&oneRoot, 0, "/home/u", false, "/var/tmp", "/var/tmp/"},
        {&oneRoot, 0, "", false, "/var/tmp", "/var/tmp/"},
        {&oneRoot, 0, "/home/u", false, "", "/"},
        {&oneRoot, 0, "/home/u", false, "/tmp", "/"}, // /var/tmp a link to the RAM-backed /tmp
        {&oneRoot, 1, "/home/u", true, "/tmp", "/tmp/"},
        {&tmpfsHome, 0, "/home/u", true, "/var/tmp", "/var/tmp/"},
        {&varOverVarTmp, 0, "/root", false, "/var/tmp", "/"},
        {&varOverVarTmp, 2, "/root", false, "/var/tmp", "/var/tmp/"},
        {&stackedHome, 2, "/home/u", true, "/var/tmp", "/home/u/"},
        {&stackedHome, 1, "/home/u", true, "/var/tmp", "/home/"},
        {&stackedHome, 0, "/home/u", true, "/var/tmp", "/var/tmp/"},
        {&noRoot, 0, "/home/u", true, "/var/tmp", "/home/"},
    };
    for (const Case& c : cases) {
        const MountEntry& m = (*c.mounts)[c.index];
        const TestFolderFacts facts{c.home, c.homeWritable, c.varTmp};
        EXPECT_EQ(TestFolderFor(m, *c.mounts, facts), c.expected)
            << m.mountPoint << " (" << m.majMin << ") home " << c.home << (c.homeWritable ? "" : " read-only")
            << ", /var/tmp at " << c.varTmp;
    }
}

// The tool asks the probe whether the home folder may be written and where /var/tmp is: a read-only home
// leaves the root volume its /var/tmp, unless /var is a volume of its own.
TEST(DisksLinuxTool, TestFoldersOfTheDiscoveredVolumes) {
    const std::string lsblk = R"({"blockdevices": [{"name": "sda", "kname": "sda", "maj:min": "8:0",
        "type": "disk", "size": 1000, "children": [
          {"name": "sda2", "kname": "sda2", "maj:min": "8:2", "type": "part", "size": 500, "fstype": "ext4"},
          {"name": "sda4", "kname": "sda4", "maj:min": "8:4", "type": "part", "size": 400, "fstype": "ext4"}]}]})";
    const std::string rootOnly = "1 0 8:2 / / rw - ext4 /dev/sda2 rw\n";
    const std::string withVar = rootOnly + "3 1 8:4 / /var rw - ext4 /dev/sda4 rw\n";
    struct Case {
        const std::string* mountinfo;
        bool homeWritable;
        std::vector<std::string> folders; // of the volumes, in the table's order
    } cases[] = {
        {&rootOnly, true, {"/home/u/"}},
        {&rootOnly, false, {"/var/tmp/"}},
        {&withVar, true, {"/home/u/", "/var/tmp/"}},
        {&withVar, false, {"/", "/var/tmp/"}},
    };
    for (const Case& c : cases) {
        DiskProbe probe = TextProbe(lsblk, *c.mountinfo, "/home/u");
        auto asked = std::make_shared<std::vector<std::string>>();
        probe.writable = [asked, writable = c.homeWritable](const std::string& folder) {
            asked->push_back(folder);
            return folder != "/home/u/" || writable;
        };
        LinuxDiskTool tool(std::move(probe));
        std::vector<std::string> folders;
        for (const VolumeEntry& e : tool.volumeEntries())
            folders.push_back(e.resolvedPath);
        EXPECT_EQ(folders, c.folders) << *c.mountinfo << (c.homeWritable ? "" : "read-only home");
        EXPECT_EQ(*asked, std::vector<std::string>{"/home/u/"});
    }
}

// A home folder or a /var/tmp on a file system that does not answer (its realpath or access never
// returns) holds the listing up for the volumes' bound at most: the volumes are listed, the one folder
// not known to this listing, and the question, when it ends, finds nothing of the tool it outlived.
TEST(DisksLinuxTool, AHomeOrVarTmpThatDoesNotAnswerHoldsNoListing) {
    const std::string lsblk = R"({"blockdevices": [{"name": "sda", "kname": "sda", "maj:min": "8:0",
        "type": "disk", "size": 1000, "children": [
          {"name": "sda2", "kname": "sda2", "maj:min": "8:2", "type": "part", "size": 500, "fstype": "ext4"}]}]})";
    struct Case {
        const char* what;
        bool homeHangs;
        const char* folder; // the root volume's test folder meanwhile
    } cases[] = {
        {"the home folder hangs", true, "/var/tmp/"},
        {"/var/tmp hangs", false, "/home/u/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiskProbe probe = TextProbe(lsblk, "1 0 8:2 / / rw - ext4 /dev/sda2 rw\n", "/home/u");
        auto gate = std::make_shared<std::promise<void>>();
        auto answered = std::make_shared<std::promise<void>>();
        auto hang = [open = gate->get_future().share(), answered](std::string folder) {
            open.wait();
            answered->set_value();
            return folder;
        };
        if (c.homeHangs)
            probe.homeFolder = [hang] { return hang("/home/u"); };
        else
            probe.varTmpFolder = [hang] { return hang("/var/tmp"); };
        auto listing = std::async(std::launch::async, [probe] {
            LinuxDiskTool tool(probe);
            std::vector<std::string> folders;
            for (const VolumeEntry& e : tool.volumeEntries())
                folders.push_back(e.resolvedPath);
            return folders;
        });
        // A listing that waited for the folder would wait until the gate opens below.
        const bool listed = listing.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        std::future<void> ended = answered->get_future();
        gate->set_value();
        ASSERT_TRUE(listed) << "the listing waited for the folder that does not answer";
        EXPECT_EQ(listing.get(), std::vector<std::string>{c.folder});
        EXPECT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }
}

// The root volume's test folder on this machine's own mount table, changed in a private mount namespace
// (root only): a home folder on the root file system that cannot be written (a read-only bind mount)
// leaves the root volume /var/tmp, and a file system of its own on /var/tmp leaves it its mount point.
TEST(DisksLinuxTool, RootVolumeFolderOnRealMounts) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a private mount namespace and bind mounts";
    struct stat root {
    }, etc{}, varTmp{};
    if (stat("/", &root) != 0 || stat("/etc", &etc) != 0 || stat("/var/tmp", &varTmp) != 0 ||
        etc.st_dev != root.st_dev || varTmp.st_dev != root.st_dev)
        GTEST_SKIP() << "needs /etc and /var/tmp on the root file system";
    bool rootListed = false;
    {
        LinuxDiskTool tool(SystemDiskProbe());
        for (const VolumeEntry& e : tool.volumeEntries())
            rootListed = rootListed || e.path == "/";
    }
    if (!rootListed)
        GTEST_SKIP() << "the root file system is not on a block device here";

    // The root volume's folder, in a child with a private mount namespace: /etc bound read-only onto
    // itself as the home folder, and a tmpfs on /var/tmp when asked.
    auto rootFolder = [](bool tmpfsOnVarTmp) {
        int fds[2];
        if (pipe(fds) != 0)
            return std::string("no pipe");
        fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            std::string answer;
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                answer = "no private mount namespace";
            else if (mount("/etc", "/etc", nullptr, MS_BIND, nullptr) != 0 ||
                     mount(nullptr, "/etc", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                answer = "no read-only bind mount";
            else if (tmpfsOnVarTmp && mount("veltrim-test", "/var/tmp", "tmpfs", 0, "size=1m") != 0)
                answer = "no tmpfs";
            else {
                setenv("HOME", "/etc", 1);
                LinuxDiskTool tool(SystemDiskProbe());
                for (const VolumeEntry& e : tool.volumeEntries())
                    if (e.path == "/")
                        answer = e.resolvedPath;
            }
            (void)!write(fds[1], answer.data(), answer.size());
            _exit(0);
        }
        close(fds[1]);
        std::string answer;
        char buffer[256];
        for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
            answer.append(buffer, static_cast<size_t>(n));
        close(fds[0]);
        int status = 0;
        if (child > 0)
            waitpid(child, &status, 0);
        return answer;
    };
    EXPECT_EQ(rootFolder(false), "/var/tmp/");
    EXPECT_EQ(rootFolder(true), "/");
}

TEST(DisksLinuxTool, BusTexts) {
    struct Case {
        const char* tran;
        const char* subsystems;
        const char* expected;
    };
    const Case cases[] = {
        {"nvme", "block:nvme:pci", "PCI-Express"},
        {"sata", "block:scsi:pci", "SATA"},
        {"usb", "block:scsi:usb:pci", "USB"},
        {"", "block:scsi:usb:pci", "USB"},
        {"", "block:virtio:pci", "Virtio"},
        {"", "block:nvme:pci", "PCI-Express"},
        {"mmc", "block:mmc:mmc_host:pci", "Secure Digital"},
        {"sas", "block:scsi:pci", "SAS"},
        {"", "block:scsi:pci", "SCSI"},
        {"", "block", "Unknown"},
        {"", "", "Unknown"},
        {"", "block:xen", "Xen"},
    };
    for (const Case& c : cases) {
        BlockDevice d;
        d.transport = c.tran;
        d.subsystems = c.subsystems;
        EXPECT_EQ(BusProtocolText(d), c.expected) << c.tran << " " << c.subsystems;
    }
}

TEST(DisksLinuxTool, SmartStatusTexts) {
    const std::pair<std::string, const char*> cases[] = {
        {R"({"smart_status": {"passed": true}})", "Verified"},
        {R"({"smart_status": {"passed": false}})", "Failing"},
        {R"({"smartctl": {"messages": [{"string": "Permission denied"}]}})", "Not Supported"},
        {R"({"smart_status": {"passed": 1}})", "Not Supported"},
        {R"({"smart_status": true})", "Not Supported"},
        {noOutputText, "Not Supported"},
        {"", "Not Supported"},
        {"garbage", "Not Supported"},
        // A device text in Latin-1 (a model name with "\xe9") does not make the answer unreadable.
        {"{\"model_name\": \"Disque dur r\xe9"
         "cup\xe9"
         "r\xe9\", \"smart_status\": {\"passed\": true}}",
         "Verified"},
        {"{\"serial_number\": \"\xff\xfe"
         "01\", \"smart_status\": {\"passed\": false}}",
         "Failing"},
    };
    for (const auto& [out, expected] : cases)
        EXPECT_EQ(SmartStatusFromSmartctl(out), expected) << out;
    // The NVMe values of such an answer are read too.
    EXPECT_DOUBLE_EQ(
        NvmeSmartKeysFromSmartctl("{\"model_name\": \"SSD \xb5\", "
                                  "\"nvme_smart_health_information_log\": {\"temperature\": 40}}")
            .value("TEMPERATURE", 0.0),
        313.15);
    EXPECT_TRUE(NvmeSmartKeysFromSmartctl(R"({"smart_status": {"passed": true}})").empty());
    EXPECT_DOUBLE_EQ(NvmeSmartKeysFromSmartctl(
                         R"({"nvme_smart_health_information_log": {"temperature": 40}})")["TEMPERATURE"]
                         .get<double>(),
                     313.15);
}

// smartctl's Celsius goes to kelvin in the disk tool and back to Celsius in discovery without a loss:
// the card shows what smartctl printed.
TEST(DisksLinuxTool, SmartctlTemperatureComesBackAsTheSameCelsius) {
    for (int celsius : {-40, -5, 0, 1, 36, 45, 70, 99, 125}) {
        SCOPED_TRACE(celsius);
        const json keys = NvmeSmartKeysFromSmartctl(
            R"({"nvme_smart_health_information_log": {"temperature": )" + std::to_string(celsius) + "}}");
        ASSERT_TRUE(keys.contains("TEMPERATURE"));
        const Disk disk(json{{"SMARTDeviceSpecificKeysMayVaryNotGuaranteed", keys}});
        char want[32];
        std::snprintf(want, sizeof want, "%d.00C", celsius);
        ASSERT_EQ(disk.smartAttributes.count("Temperature"), 1u);
        EXPECT_EQ(disk.smartAttributes.at("Temperature"), want);
    }
}

TEST(DisksLinuxTool, UnusableToolOutputGivesNoDisks) {
    const std::string outputs[] = {"",
                                   noOutputText,
                                   "[]",
                                   R"({"blockdevices": 5})",
                                   "{\"blockdevices\": [",
                                   R"({"blockdevices": [7, "x", null]})"};
    for (const std::string& out : outputs) {
        LinuxDiskTool tool(TextProbe(out, "1 0 8:2 / / rw - ext4 /dev/sda2 rw\n"));
        EXPECT_EQ(tool.listPhysical(), json({{"WholeDisks", json::array()}})) << out;
        EXPECT_TRUE(tool.volumeEntries().empty()) << out;
        EXPECT_TRUE(GetPhysicalDisks(tool, [] { return 0.0f; }).empty()) << out;
    }
    LinuxDiskTool noMounts(TextProbe(Fixture("desktop.lsblk.json"), ""));
    EXPECT_TRUE(noMounts.volumeEntries().empty());
    EXPECT_EQ(noMounts.listPhysical()["WholeDisks"].size(), 2u);
}

// lsblk prints a label or model as the device holds it: one byte that is not UTF-8 (a Latin-1 label
// on an old stick, a vendor's model text) must not make every disk and volume disappear.
TEST(DisksLinuxTool, LsblkBytesThatAreNotUtf8) {
    struct Case {
        const char* what;
        std::string label;
        std::string model;
        std::string name;     // the volume's name as read
        std::string diskName; // the disk's name as read
    } cases[] = {
        {"Latin-1 label", "Cl\xE9 USB", "Flash", "Cl\xEF\xBF\xBD USB", "Flash"},
        {"model with a stray byte", "Photos", "Vendor\xFF Disk", "Photos", "Vendor\xEF\xBF\xBD Disk"},
        {"cut sequence at the end", "\xC3", "Disk \xE2\x82", "\xEF\xBF\xBD", "Disk \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"valid UTF-8 stays", "Cl\xC3\xA9", "\xE2\x82\xAC Disk", "Cl\xC3\xA9", "\xE2\x82\xAC Disk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string lsblk = R"({"blockdevices": [{"name": "sdc", "kname": "sdc", "maj:min": "8:32",
            "type": "disk", "size": 8000000000, "tran": "usb", "model": ")" +
                                  c.model + R"(", "children": [{"name": "sdc1", "kname": "sdc1",
            "maj:min": "8:33", "type": "part", "size": 7999000000, "fstype": "vfat", "label": ")" +
                                  c.label + R"("}]}]})";
        ASSERT_EQ(ParseLsblk(lsblk).size(), 1u);
        LinuxDiskTool tool(TextProbe(lsblk, "5 1 8:33 / /media/u/stick rw - vfat /dev/sdc1 rw\n"));
        const std::vector<Disk> disks = GetPhysicalDisks(tool, [] { return 0.0f; });
        ASSERT_EQ(disks.size(), 1u);
        EXPECT_EQ(disks[0].name, c.diskName);
        ASSERT_EQ(disks[0].volumes.size(), 1u);
        EXPECT_EQ(disks[0].volumes[0].name, c.name);
        EXPECT_EQ(json::parse(disks[0].volumes[0].json)["name"], c.name);
        EXPECT_EQ(json::parse(disks[0].json)["name"], c.diskName);
    }
}

// Older lsblk versions write flags and sizes as texts.
TEST(DisksLinuxTool, OlderLsblkValueKinds) {
    const std::string lsblk = R"({"blockdevices": [{"name": "sda", "kname": "sda", "maj:min": "8:0",
        "type": "disk", "size": "2000398934016", "ro": "0", "rm": "1", "hotplug": "1", "rota": "1",
        "tran": "usb", "model": "Expansion HDD", "log-sec": "512",
        "children": [{"name": "sda1", "kname": "sda1", "maj:min": "8:1", "type": "part", "size": "2000397868544",
                      "fstype": "ntfs", "label": "Backup"}]}]})";
    LinuxDiskTool tool(TextProbe(lsblk, "5 1 8:1 / /media/u/Backup rw - fuseblk /dev/sda1 rw\n"));
    const json info = tool.diskInfo("sda");
    EXPECT_EQ(info["TotalSize"], 2000398934016ull);
    EXPECT_EQ(info["DeviceNode"], "/dev/sda");
    EXPECT_EQ(info["Internal"], false);
    EXPECT_EQ(info["SolidState"], false);
    EXPECT_EQ(info["Writable"], true);
    EXPECT_EQ(info["DeviceBlockSize"], 512);
    const std::vector<Volume> volumes = GetVolumeInfo(tool);
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0].name, "Backup");
    EXPECT_EQ(volumes[0].FSName, "ntfs");
    EXPECT_EQ(volumes[0].physicalDisk, "sda");
}

// A label or mount point can hold anything: it reaches the records as the same bytes (invalid
// ones replaced in the JSON text), and never breaks them.
TEST(DisksLinuxTool, HostileVolumeNames) {
    const std::string lsblk = R"({"blockdevices": [{"name": "sdb", "kname": "sdb", "maj:min": "8:16",
        "type": "disk", "size": 1000, "children": [
          {"name": "sdb1", "kname": "sdb1", "maj:min": "8:17", "type": "part", "size": 900, "label": null},
          {"name": "sdb2", "kname": "sdb2", "maj:min": "8:18", "type": "part", "size": 90,
           "label": "it's \"$(reboot)\"; `id`\n\u00e9"}]}]})";
    const std::string mountinfo = "5 1 8:17 / /media/u/a\\040b$c`d`;e\\012f\\377 rw - vfat /dev/sdb1 rw\n"
                                  "6 1 8:18 / /media/u/second rw - vfat /dev/sdb2 rw\n";
    LinuxDiskTool tool(TextProbe(lsblk, mountinfo));
    std::vector<Volume> volumes = GetVolumeInfo(tool);
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_EQ(volumes[0].path, "/media/u/a b$c`d`;e\nf\xff");
    EXPECT_EQ(volumes[0].name, "a b$c`d`;e\nf\xff");
    EXPECT_EQ(volumes[0].resolvedPath, volumes[0].path + "/");
    EXPECT_EQ(volumes[1].name, "it's \"$(reboot)\"; `id`\n\xC3\xA9");
    for (const Volume& v : volumes) {
        json back = json::parse(v.json, nullptr, false);
        ASSERT_TRUE(back.is_object()) << v.json;
        EXPECT_EQ(back["physicalDisk"], "sdb");
    }
    EXPECT_EQ(json::parse(volumes[1].json)["name"], volumes[1].name);
    EXPECT_EQ(json::parse(volumes[0].json)["name"], "a b$c`d`;e\nf\xEF\xBF\xBD");
}

// An array or volume group built on whole disks (no partitions): each disk is a store itself, so the
// volume is attached to the first disk like one on partitions.
TEST(DisksLinuxTool, ArrayOnWholeDisks) {
    const std::string lsblk = R"({"blockdevices": [
        {"name": "sda", "kname": "sda", "maj:min": "8:0", "type": "disk", "size": 1000, "children": [
          {"name": "md0", "kname": "md0", "maj:min": "9:0", "type": "raid1", "size": 900, "fstype": "ext4"}]},
        {"name": "sdb", "kname": "sdb", "maj:min": "8:16", "type": "disk", "size": 1000, "children": [
          {"name": "md0", "kname": "md0", "maj:min": "9:0", "type": "raid1", "size": 900, "fstype": "ext4"}]}]})";
    LinuxDiskTool tool(TextProbe(lsblk, "5 1 9:0 / /srv rw - ext4 /dev/md0 rw\n"));
    const json info = tool.volumeInfo({"", "/srv", ""});
    EXPECT_EQ(info["APFSPhysicalStores"],
              json::parse(R"([{"APFSPhysicalStore": "sda"}, {"APFSPhysicalStore": "sdb"}])"));
    const std::vector<Disk> disks = GetPhysicalDisks(tool, [] { return 0.0f; });
    ASSERT_EQ(disks.size(), 2u);
    ASSERT_EQ(disks[0].volumes.size(), 1u);
    EXPECT_EQ(disks[0].volumes[0].physicalDisk, "sda");
    EXPECT_TRUE(disks[0].volumes[0].fusionDrive);
    EXPECT_TRUE(disks[1].volumes.empty());
}

// A file system with another mounted on top of it at the same point is hidden, not listed with the
// top one's figures.
TEST(DisksLinuxTool, CoveredMountsAreNotListed) {
    const std::string lsblk = R"({"blockdevices": [{"name": "sdb", "kname": "sdb", "maj:min": "8:16",
        "type": "disk", "size": 1000, "children": [
          {"name": "sdb1", "kname": "sdb1", "maj:min": "8:17", "type": "part", "size": 500, "fstype": "ext4"},
          {"name": "sdb2", "kname": "sdb2", "maj:min": "8:18", "type": "part", "size": 400, "fstype": "xfs"},
          {"name": "sdb3", "kname": "sdb3", "maj:min": "8:19", "type": "part", "size": 90, "fstype": "vfat"}]}]})";
    const std::string mountinfo = "5 1 8:17 / /mnt/a rw - ext4 /dev/sdb1 rw\n"
                                  "6 5 8:18 / /mnt/a rw - xfs /dev/sdb2 rw\n"
                                  "7 1 8:19 / /mnt/b rw - vfat /dev/sdb3 rw\n"
                                  "8 7 0:50 / /mnt/b rw - tmpfs tmpfs rw\n";
    LinuxDiskTool tool(TextProbe(lsblk, mountinfo));
    const std::vector<Volume> volumes = GetVolumeInfo(tool);
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0].path, "/mnt/a");
    EXPECT_EQ(volumes[0].FSName, "xfs");
}

TEST(DisksLinuxTool, FileSystemThatCannotBeReadIsLogged) {
    DiskProbe probe = TextProbe(Fixture("wholedisk.lsblk.json"), Fixture("wholedisk.mountinfo"), "/root");
    probe.fileSystemStats = [](const std::string&, uint64_t&, uint64_t&) { return EACCES; };
    std::vector<std::string> log;
    SetPlatformLogHandler([&](std::string_view t) { log.emplace_back(t); });
    LinuxDiskTool tool(std::move(probe));
    const std::vector<Volume> volumes = GetVolumeInfo(tool);
    SetPlatformLogHandler(nullptr);
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0].capacity, 0u);
    EXPECT_EQ(volumes[0].FSName, "ext4");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(
        log[0],
        "\n\nGetVolumeInfo failed! ErrorMessage: Could not read the file system at /: Permission denied\n\n");
}

// A volume whose statvfs does not return is listed from lsblk and the mount table; the tool and the
// discovery end meanwhile, and the question, answering later, touches neither (AddressSanitizer watches).
TEST(DisksLinuxTool, AVolumeQuestionOutlivesItsTool) {
    const std::string lsblk = R"({"blockdevices": [{"name": "sdw", "kname": "sdw", "maj:min": "8:96",
        "type": "disk", "size": 1000, "tran": "usb", "children": [{"name": "sdw1", "kname": "sdw1",
        "maj:min": "8:97", "type": "part", "size": 900, "fstype": "ntfs", "label": "STUCK"}]}]})";
    DiskProbe probe = TextProbe(lsblk, "5 1 8:97 / /media/stuck-tool-test rw - fuseblk /dev/sdw1 rw\n");
    auto gate = std::make_shared<std::promise<void>>();
    auto statted = std::make_shared<std::promise<void>>();
    probe.fileSystemStats = [open = gate->get_future().share(), statted](const std::string&, uint64_t& size,
                                                                         uint64_t& free) {
        open.wait();
        size = 1000;
        free = 400;
        statted->set_value();
        return 0;
    };
    {
        auto tool = std::make_unique<LinuxDiskTool>(probe);
        const std::vector<Volume> volumes = GetVolumeInfo(*tool, std::chrono::milliseconds(50));
        ASSERT_EQ(volumes.size(), 1u);
        EXPECT_EQ(volumes[0].name, "STUCK");
        EXPECT_EQ(volumes[0].physicalDisk, "sdw");
        EXPECT_EQ(volumes[0].FSName, "ntfs");
        EXPECT_FALSE(volumes[0].fileSystemAnswered);
    }
    probe = {};
    std::future<void> answered = statted->get_future();
    gate->set_value();
    EXPECT_EQ(answered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
}
