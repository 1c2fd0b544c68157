// Times one disk discovery on this machine (one lsblk, one mountinfo read, one statvfs per volume,
// one smartctl per disk): the median of several runs, with the disks found.
//
//   bench_discovery [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <unistd.h>

#include "disks/disk_discovery.h"

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;

    // Run from the resources directory, as the program does, so that the bundled smartctl is found.
    std::error_code ec;
    const auto exe = std::filesystem::canonical("/proc/self/exe", ec);
    const auto resources = exe.parent_path().parent_path() / "Resources";
    if (!ec && std::filesystem::is_directory(resources))
        std::filesystem::current_path(resources);
    else
        std::fprintf(stderr, "resources directory %s not found; smartctl will not be found\n",
                     resources.c_str());

    std::vector<double> ms;
    std::vector<Disk> disks;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        disks = GetPhysicalDisks();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());

    for (const Disk& d : disks) {
        std::printf("disk %s\n", d.json.c_str());
        for (const Volume& v : d.volumes)
            std::printf("  volume %s\n", v.json.c_str());
    }
    std::printf(
        "discovery: %zu disk(s), median %.2f ms, min %.2f ms, max %.2f ms over %d runs (running as uid %d)\n",
        disks.size(), sorted[sorted.size() / 2], sorted.front(), sorted.back(), runs,
        static_cast<int>(getuid()));
    return 0;
}
