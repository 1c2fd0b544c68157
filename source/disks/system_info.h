// A description of the machine a benchmark ran on, for the results document.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Refills and returns the one system-information object: "CPUCount", "CPUType", "MemorySize", "OS",
// "OSVersion", "SystemLocale", "SystemManufacturer", "TimeZone". The object is not locked: the
// caller copies it before anyone calls again, and two calls must not overlap.
nlohmann::json& GetSystemInfo();
// The object GetSystemInfo fills, made on first use without filling it. It is destroyed at process exit
// in the reverse order of making: code that may still fill it during the exit (the results upload) makes
// it first, before its own clean-up at exit is set up.
nlohmann::json& SystemInfoRecord();

std::string GetOSProductVersion(); // /etc/os-release VERSION_ID, else the kernel release
std::string GetCPUBrand();         // /proc/cpuinfo "model name"
std::string GetTimeZoneText();     // "(UTC" + UtcOffset() + ") " + zone name, e.g. "(UTC+0100) Europe/Paris"
std::string GetLocaleText();       // e.g. "en-GB"

// A named system value as an unsigned 64-bit number, 0 when it cannot be read: "hw.memsize" (bytes of
// physical memory), "hw.physicalcpu" (physical cores), otherwise the /proc/sys entry of that dotted name.
uint64_t SysctlU64(const char* name);

// The Linux sources read as plain texts, so that the rules can be checked on fixed inputs.
// VERSION_ID of an os-release text, without quotes; empty when absent.
std::string OsVersionFromOsRelease(std::string_view osRelease);
// The first "model name" of a /proc/cpuinfo text and its number of physical cores (distinct
// physical id and core id pairs; the number of processors when the text names no cores).
struct CpuSummary {
    std::string brand;
    uint64_t physicalCores = 0;
};
CpuSummary ParseCpuInfo(std::string_view cpuinfo);
// "en-GB" from the first set of LC_ALL, LC_MESSAGES and LANG ("en_GB.UTF-8"); the language alone
// when the locale names no country; "en-US" for the C and POSIX locales or none.
std::string LocaleTextFromEnvironment(const char* lcAll, const char* lcMessages, const char* lang);
// The zone name from TZ ("Europe/Paris", ":Europe/Paris" or a zoneinfo path), else from the target
// of /etc/localtime, else from /etc/timezone's text; "UTC" when none tells.
std::string TimeZoneNameFrom(const char* tz, const std::string& localtimeTarget,
                             const std::string& etcTimezone);
