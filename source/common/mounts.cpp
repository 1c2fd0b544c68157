#include "common/mounts.h"

#include "common/text_helpers.h"

#include <climits>
#include <cstdlib>
#include <sys/sysmacros.h>

std::string DecodeMountField(std::string_view field) {
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
            octal(field[i + 3])) {
            const int v = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            if (v <= 255) {
                out.push_back(static_cast<char>(v));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
    std::vector<MountEntry> result;
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) {
            lineEnd = text.size();
        }
        std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;

        std::vector<std::string_view> fields;
        size_t p = 0;
        while (p < line.size()) {
            size_t q = line.find(' ', p);
            if (q == std::string_view::npos) {
                q = line.size();
            }
            if (q > p) {
                fields.push_back(line.substr(p, q - p));
            }
            p = q + 1;
        }
        // id parent maj:min root mount-point options [optional fields...] - fstype source super-options
        size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") {
            ++dash;
        }
        if (fields.size() < 6 || dash + 2 >= fields.size()) {
            continue;
        }
        MountEntry m;
        m.mountId = std::atoi(std::string(fields[0]).c_str());
        m.parentId = std::atoi(std::string(fields[1]).c_str());
        m.majMin = std::string(fields[2]);
        m.root = DecodeMountField(fields[3]);
        m.mountPoint = DecodeMountField(fields[4]);
        m.fsType = DecodeMountField(fields[dash + 1]);
        m.source = DecodeMountField(fields[dash + 2]);
        if (dash + 3 < fields.size()) {
            m.superOptions = std::string(fields[dash + 3]);
        }
        result.push_back(std::move(m));
    }
    return result;
}

std::vector<MountEntry> ReadMountTable() {
    return ParseMountInfo(ReadTextFile("/proc/self/mountinfo"));
}

std::string MountOptionValue(std::string_view superOptions, std::string_view key) {
    size_t start = 0;
    while (start <= superOptions.size()) {
        size_t end = superOptions.find(',', start);
        if (end == std::string_view::npos) {
            end = superOptions.size();
        }
        std::string_view option = superOptions.substr(start, end - start);
        if (option.size() > key.size() && option.compare(0, key.size(), key) == 0 &&
            option[key.size()] == '=') {
            return DecodeMountField(option.substr(key.size() + 1));
        }
        start = end + 1;
    }
    return {};
}

bool FindMountEntry(const std::string& path, dev_t device, MountEntry& entry) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) {
        return false;
    }
    const std::string where = resolved;
    const std::string number = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    bool found = false;
    size_t bestLength = 0;
    for (MountEntry& m : ReadMountTable()) {
        if (m.majMin != number) {
            continue;
        }
        const std::string& point = m.mountPoint;
        const bool holds = point == "/" || where == point ||
                           (where.compare(0, point.size(), point) == 0 && where[point.size()] == '/');
        if (holds && point.size() >= bestLength) {
            bestLength = point.size();
            entry = std::move(m);
            found = true;
        }
    }
    return found;
}
