// A description of the machine a benchmark ran on, for the results document.
#pragma once
#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

// Refills and returns the one system-information object: "CPUCount", "CPUType", "MemorySize", "OS",
// "OSVersion", "SystemLocale", "SystemManufacturer", "TimeZone". The object is not locked: the
// caller copies it before anyone calls again, and two calls must not overlap.
nlohmann::json& GetSystemInfo();

std::string GetOSProductVersion(); // /etc/os-release VERSION_ID, else the kernel release
std::string GetCPUBrand();         // /proc/cpuinfo "model name"
std::string GetTimeZoneText();     // "(UTC" + utcOffset + ") " + zone name, e.g. "(UTC+0100) Europe/Paris"
std::string GetLocaleText();       // e.g. "en-GB"

// A named system value as an unsigned 64-bit number, 0 when it cannot be read: "hw.memsize" (bytes of
// physical memory), "hw.physicalcpu" (physical cores), otherwise the /proc/sys entry of that dotted name.
uint64_t SysctlU64(const char* name);
