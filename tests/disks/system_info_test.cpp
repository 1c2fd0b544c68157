// System information: the Linux sources as texts, and the object this machine gives.
#include <cstdlib>

#include <gtest/gtest.h>
#include <unistd.h>

#include "disks/exec_tools.h"
#include "disks/system_info.h"

using nlohmann::json;

TEST(DisksSystemInfo, SourcesReadAsTexts) {
    // The value after VERSION_ID= may stand in double quotes, single quotes or none, and the
    // quotes are dropped. A text without that key, or an empty text, gives an empty string.
    const std::pair<const char*, const char*> releases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\nID=debian\n", "12"},
        {"NAME=Fedora Linux\nVERSION_ID=39\n", "39"},
        {"VERSION_ID='22.04'\n", "22.04"},
        {"ID=arch\nBUILD_ID=rolling\n", ""},
        {"", ""},
    };
    for (const auto& [text, expected] : releases)
        EXPECT_EQ(OsVersionFromOsRelease(text), expected) << text;

    // Cores are counted as distinct pairs of physical id and core id: the four processors give
    // 0/0, 0/0, 0/1 and 1/0, so three cores. Counting core ids alone would give two, counting
    // processors four.
    const std::string twoSockets =
        "processor\t: 0\nmodel name\t: Intel(R) Xeon(R) Gold 6130\nphysical id\t: 0\ncore id\t\t: 0\n\n"
        "processor\t: 1\nmodel name\t: Intel(R) Xeon(R) Gold 6130\nphysical id\t: 0\ncore id\t\t: 0\n\n"
        "processor\t: 2\nmodel name\t: Intel(R) Xeon(R) Gold 6130\nphysical id\t: 0\ncore id\t\t: 1\n\n"
        "processor\t: 3\nmodel name\t: Intel(R) Xeon(R) Gold 6130\nphysical id\t: 1\ncore id\t\t: 0\n\n";
    const CpuSummary xeon = ParseCpuInfo(twoSockets);
    EXPECT_EQ(xeon.brand, "Intel(R) Xeon(R) Gold 6130");
    EXPECT_EQ(xeon.physicalCores, 3u);
    // With no physical id or core id lines each processor counts as one core, hence two, and the
    // absent model name leaves the brand empty.
    const CpuSummary arm =
        ParseCpuInfo("processor\t: 0\nBogoMIPS\t: 108.00\n\nprocessor\t: 1\nBogoMIPS\t: 108.00\n");
    EXPECT_EQ(arm.brand, "");
    EXPECT_EQ(arm.physicalCores, 2u);

    struct LocaleCase {
        const char* all;
        const char* messages;
        const char* lang;
        const char* expected;
    };
    // The first value that is neither null nor empty decides, in the order all, messages, lang.
    // Anything from the dot or @ on is cut and the underscore becomes a hyphen, so de_DE@euro
    // gives de-DE; C, POSIX and no value at all fall back to en-US.
    const LocaleCase locales[] = {
        {nullptr, nullptr, "en_GB.UTF-8", "en-GB"}, {"de_DE@euro", nullptr, "en_GB.UTF-8", "de-DE"},
        {"", "fr_CA.UTF-8", "en_GB", "fr-CA"},      {nullptr, nullptr, "C.UTF-8", "en-US"},
        {nullptr, nullptr, "POSIX", "en-US"},       {nullptr, nullptr, nullptr, "en-US"},
        {nullptr, nullptr, "eo.UTF-8", "eo"},       {nullptr, nullptr, "pt_BR", "pt-BR"},
    };
    for (const LocaleCase& c : locales)
        EXPECT_EQ(LocaleTextFromEnvironment(c.all, c.messages, c.lang), c.expected)
            << (c.lang ? c.lang : "-");

    struct ZoneCase {
        const char* tz;
        const char* link;
        const char* etc;
        const char* expected;
    };
    // tz wins over link, and link over etc, with null and empty both passed over. A leading colon,
    // a path up to zoneinfo/ and a trailing newline are stripped; UTC remains when all three give
    // nothing.
    const ZoneCase zones[] = {
        {"Europe/Paris", "/usr/share/zoneinfo/Etc/UTC", "", "Europe/Paris"},
        {":America/New_York", "", "", "America/New_York"},
        {"/usr/share/zoneinfo/Asia/Tokyo", "", "", "Asia/Tokyo"},
        {nullptr, "/usr/share/zoneinfo/Europe/Berlin", "Etc/UTC\n", "Europe/Berlin"},
        {"", "../usr/share/zoneinfo/Australia/Sydney", "", "Australia/Sydney"},
        {nullptr, "", "Europe/Lisbon\n", "Europe/Lisbon"},
        {nullptr, "", "", "UTC"},
    };
    for (const ZoneCase& c : zones)
        EXPECT_EQ(TimeZoneNameFrom(c.tz, c.link, c.etc), c.expected);
}

TEST(DisksSystemInfo, ThisMachine) {
    unsetenv("TZ");
    json& info = GetSystemInfo();
    std::vector<std::string> keys;
    for (const auto& [key, value] : info.items())
        keys.push_back(key);
    // The json object iterates its keys in sorted order, so this one comparison catches a missing
    // key as well as an extra one.
    EXPECT_EQ(keys, (std::vector<std::string>{"CPUCount", "CPUType", "MemorySize", "OS", "OSVersion",
                                              "SystemLocale", "SystemManufacturer", "TimeZone"}));
    EXPECT_EQ(info["OS"], "Linux");
    EXPECT_TRUE(info["OSVersion"].is_string());
    EXPECT_FALSE(info["OSVersion"].get<std::string>().empty());
    EXPECT_TRUE(info["MemorySize"].is_number_unsigned());
    EXPECT_EQ(info["MemorySize"].get<uint64_t>(),
              static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<uint64_t>(sysconf(_SC_PAGE_SIZE)));
    EXPECT_TRUE(info["CPUCount"].is_number_unsigned());
    EXPECT_GE(info["CPUCount"].get<uint64_t>(), 1u);
    EXPECT_LE(info["CPUCount"].get<uint64_t>(), static_cast<uint64_t>(sysconf(_SC_NPROCESSORS_CONF)));
    EXPECT_TRUE(info["CPUType"].is_string());
    EXPECT_TRUE(info["SystemManufacturer"].is_string());
    const std::string zone = info["TimeZone"];
    EXPECT_EQ(zone.rfind("(UTC" + UtcOffset() + ") ", 0), 0u) << zone;
    // The fixed characters "(UTC" and ") " add up to six, so a greater length proves that a zone
    // name follows.
    EXPECT_GT(zone.size(), UtcOffset().size() + 6);

    // The second call refills the same object: the zone name follows TZ, the offset stays the one
    // captured at start-up.
    setenv("TZ", "Pacific/Kiritimati", 1);
    json& again = GetSystemInfo();
    unsetenv("TZ");
    EXPECT_EQ(&again, &info);
    EXPECT_EQ(again["TimeZone"], "(UTC" + UtcOffset() + ") Pacific/Kiritimati");

    // hw.memsize has to agree with the MemorySize entry; a name that cannot be answered gives 0
    // instead of an error.
    EXPECT_EQ(SysctlU64("hw.memsize"), info["MemorySize"].get<uint64_t>());
    EXPECT_GT(SysctlU64("kernel.pid_max"), 0u);
    EXPECT_EQ(SysctlU64("no.such.control"), 0u);
    EXPECT_EQ(SysctlU64("../../etc/passwd"), 0u);
}
