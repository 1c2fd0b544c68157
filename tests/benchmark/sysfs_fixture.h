// A folder laid out as sysfs is, for the device finding: device folders with their files, and links. The
// finding is given its root as DeviceProbe::sysRoot.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace benchmark_test {

class SysfsFixture {
public:
    explicit SysfsFixture(const std::string& root) : m_root(root) {}
    // A device folder at devices/<where> with its counters and, when given, its queue's switch.
    void device(const std::string& where, const char* iostats = "1", bool partition = false) {
        std::filesystem::create_directories(m_root + "/devices/" + where);
        file("devices/" + where + "/stat", "    7 0 128 0 13 0 40 22 0 20 41 0 0 0 0 8 18");
        if (partition) {
            file("devices/" + where + "/partition", "1");
        } else if (iostats != nullptr) {
            file("devices/" + where + "/queue/iostats", iostats);
        }
    }
    // A link at `at` (under the root) to devices/<where>.
    void link(const std::string& at, const std::string& where) {
        std::filesystem::create_directories(std::filesystem::path(m_root + "/" + at).parent_path());
        std::filesystem::create_symlink(m_root + "/devices/" + where, m_root + "/" + at);
    }
    // The kernel's two ways to a device: its number and its name.
    void named(const std::string& where, const std::string& majMin) {
        const std::string name = where.substr(where.find_last_of('/') + 1);
        link("dev/block/" + majMin, where);
        link("class/block/" + name, where);
    }
    // devices/<device>/slaves/<name of member>, linked to the member: a dm or md device lists what it is
    // made of so.
    void member(const std::string& device, const std::string& member) {
        link("devices/" + device + "/slaves/" + member.substr(member.find_last_of('/') + 1), member);
    }
    void file(const std::string& at, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(m_root + "/" + at).parent_path());
        std::ofstream(m_root + "/" + at) << text << "\n";
    }

private:
    std::string m_root;
};

} // namespace benchmark_test
