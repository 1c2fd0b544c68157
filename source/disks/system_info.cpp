/*
 * Gathers facts about the Linux machine from /proc, /sys, /etc and the environment into one shared
 * JSON object. The parsing rules are functions of plain text arguments, and thin wrappers feed
 * them the real files and variables. A source that yields nothing falls through to the next one,
 * and at the end to an empty text, 0 or a fixed default. Nothing but the JSON object is kept
 * between calls, so each refill reads its sources again.
 */
#include "disks/system_info.h"

#include <climits>
#include <cstdlib>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/utsname.h>

#include <nlohmann/json.hpp>

#include "common/system_memory.h"
#include "common/text_helpers.h"
#include "disks/exec_tools.h"

namespace {

// Calls fn(key, value) for every "key<separator>value" line of a text, both sides trimmed.
template <typename Fn> void ForEachLine(std::string_view text, char separator, Fn fn) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline runs to the end of the text; start then passes the size
        // and the loop ends.
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        size_t sep = line.find(separator);
        // Only the first separator splits, so a value may contain more of them. Lines without one
        // are skipped.
        if (sep != std::string_view::npos)
            fn(Trim(line.substr(0, sep)), Trim(line.substr(sep + 1)));
    }
}

} // namespace

std::string OsVersionFromOsRelease(std::string_view osRelease) {
    std::string version;
    ForEachLine(osRelease, '=', [&](const std::string& key, const std::string& value) {
        if (key == "VERSION_ID" && version.empty()) {
            version = value;
            // Quotes go only as a matching pair: "22.04" with quotes has 7 characters and keeps
            // the 5 inside. The size test stops a lone quote from matching itself, which would
            // make size() - 2 wrap around.
            if (version.size() >= 2 && (version.front() == '"' || version.front() == '\'') &&
                version.back() == version.front())
                version = version.substr(1, version.size() - 2);
        }
    });
    return version;
}

CpuSummary ParseCpuInfo(std::string_view cpuinfo) {
    CpuSummary summary;
    std::set<std::pair<std::string, std::string>> cores;
    std::string physicalId;
    uint64_t processors = 0;
    ForEachLine(cpuinfo, ':', [&](const std::string& key, const std::string& value) {
        if (key == "processor") {
            ++processors;
            // Each "processor" line opens a new block, so the previous block's package number must
            // not carry over to it.
            physicalId.clear();
        } else if (key == "model name" && summary.brand.empty()) {
            summary.brand = value;
        } else if (key == "physical id") {
            physicalId = value;
        } else if (key == "core id") {
            // The set merges hardware threads of one core, while the package number keeps equal
            // core numbers in different packages apart: (0,0), (0,1), (0,0), (0,1) gives 2 cores,
            // (0,0), (1,0) also 2. "physical id" has to come before "core id" within a block.
            cores.insert({physicalId, value});
        }
    });
    summary.physicalCores = cores.empty() ? processors : cores.size();
    return summary;
}

std::string LocaleTextFromEnvironment(const char* lcAll, const char* lcMessages, const char* lang) {
    std::string locale;
    for (const char* value : {lcAll, lcMessages, lang})
        if (value && *value) {
            locale = value;
            break;
        }
    // language[_COUNTRY][.codeset][@modifier]
    const size_t end = locale.find_first_of(".@");
    // "en_GB.UTF-8" is cut to "en_GB", which gives "en-GB" below. Without a codeset or modifier
    // end is npos and the whole text stays. "C.UTF-8" becomes "C" and so gives the default.
    const std::string base = locale.substr(0, end);
    const size_t underscore = base.find('_');
    const std::string language = base.substr(0, underscore);
    if (language.empty() || language == "C" || language == "POSIX")
        return "en-US";
    if (underscore == std::string::npos || underscore + 1 >= base.size())
        return language;
    return language + "-" + base.substr(underscore + 1);
}

std::string TimeZoneNameFrom(const char* tz, const std::string& localtimeTarget,
                             const std::string& etcTimezone) {
    auto afterZoneinfo = [](const std::string& path) {
        const size_t at = path.find("zoneinfo/");
        // 9 is the length of "zoneinfo/". Searching anywhere in the path lets absolute and
        // relative link targets both work.
        return at == std::string::npos ? std::string() : path.substr(at + 9);
    };
    if (tz && *tz) {
        std::string zone = tz[0] == ':' ? tz + 1 : tz;
        const std::string named = afterZoneinfo(zone);
        if (!named.empty())
            return named;
        // A TZ value that names no zoneinfo path is returned as it stands, such as "CET-1CEST". A
        // lone ":" leaves nothing and falls through to the files.
        if (!zone.empty())
            return zone;
    }
    const std::string linked = afterZoneinfo(localtimeTarget);
    if (!linked.empty())
        return linked;
    const std::string written = Trim(etcTimezone);
    return written.empty() ? "UTC" : written;
}

uint64_t SysctlU64(const char* name) {
    const std::string key = name ? name : "";
    if (key == "hw.memsize") {
        return PhysicalMemoryBytes();
    }
    if (key == "hw.physicalcpu")
        return ParseCpuInfo(ReadTextFile("/proc/cpuinfo")).physicalCores;
    if (key.empty() || key.find('/') != std::string::npos || key.find("..") != std::string::npos)
        return 0;
    std::string path = "/proc/sys/" + key;
    // Starts at 10, the length of "/proc/sys/", so only the key's dots change: "kernel.pid_max"
    // gives "/proc/sys/kernel/pid_max".
    for (size_t i = 10; i < path.size(); ++i)
        if (path[i] == '.')
            path[i] = '/';
    const std::string text = ReadTextFile(path);
    // strtoull would accept "-1" and wrap it to a huge value, so the text must start with a digit.
    // From an entry with several numbers only the first is read.
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return 0;
    return std::strtoull(text.c_str(), nullptr, 10);
}

std::string GetOSProductVersion() {
    std::string version = OsVersionFromOsRelease(ReadTextFile("/etc/os-release"));
    if (version.empty())
        version = OsVersionFromOsRelease(ReadTextFile("/usr/lib/os-release"));
    if (version.empty()) {
        utsname u;
        if (uname(&u) == 0)
            version = u.release;
    }
    return version;
}

std::string GetCPUBrand() {
    return ParseCpuInfo(ReadTextFile("/proc/cpuinfo")).brand;
}

std::string GetTimeZoneText() {
    char target[PATH_MAX];
    // readlink adds no terminator, so the text is built from the returned length. It gives -1 when
    // the path is not a link, which leaves the link empty and lets the next source decide.
    const ssize_t n = readlink("/etc/localtime", target, sizeof target - 1);
    const std::string link = n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
    return "(UTC" + UtcOffset() + ") " +
           TimeZoneNameFrom(std::getenv("TZ"), link, ReadTextFile("/etc/timezone"));
}

std::string GetLocaleText() {
    return LocaleTextFromEnvironment(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

nlohmann::json& SystemInfoRecord() {
    static nlohmann::json info;
    return info;
}

nlohmann::json& GetSystemInfo() {
    // The object starts as JSON null and becomes an object at the first key assignment. Later
    // calls overwrite these keys in place, so references from earlier calls see the new values.
    nlohmann::json& info = SystemInfoRecord();
    info["OS"] = "Linux";
    info["OSVersion"] = GetOSProductVersion();
    info["MemorySize"] = SysctlU64("hw.memsize");
    info["CPUType"] = GetCPUBrand();
    info["CPUCount"] = SysctlU64("hw.physicalcpu");
    info["SystemManufacturer"] = Trim(ReadTextFile("/sys/class/dmi/id/sys_vendor"));
    info["TimeZone"] = GetTimeZoneText();
    info["SystemLocale"] = GetLocaleText();
    return info;
}
