#include "common/mounts.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <libmount.h>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <sys/sysmacros.h>

namespace {

std::string Text(const char* s) {
    return s ? std::string(s) : std::string();
}

// libmount reads its debug mask from the environment the first time it is asked; asking once here, before
// any thread reads a table, keeps later reads of the mask from racing with that first write.
void InitLibmount() {
    static std::once_flag once;
    std::call_once(once, [] { mnt_init_debug(0); });
}

struct TableDeleter {
    void operator()(libmnt_table* t) const { mnt_unref_table(t); }
};
using Table = std::unique_ptr<libmnt_table, TableDeleter>;

struct IterDeleter {
    void operator()(libmnt_iter* i) const { mnt_free_iter(i); }
};

// The super options of each line of mountinfo text as the kernel wrote them, by mount id: libmount
// decodes the kernel's octal escapes ("\054" for a comma), after which a comma in a value (a folder name
// given through the new mount API) could no longer be told from the comma between two options.
std::map<int, std::string> RawSuperOptions(std::string_view text) {
    std::map<int, std::string> options;
    while (!text.empty()) {
        const size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        // "<id> <parent> ... - <type> <source> <super options>": the separator is the first " - " (a
        // space inside a field is written "\040"); the source may be empty.
        const size_t separator = line.find(" - ");
        if (separator == std::string_view::npos) {
            continue;
        }
        std::string_view rest = line.substr(separator + 3);
        for (int field = 0; field < 2 && !rest.empty(); ++field) {
            const size_t space = rest.find(' ');
            rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        }
        const std::string_view superOptions = rest.substr(0, rest.find(' '));
        char* idEnd = nullptr;
        const std::string head(line.substr(0, line.find(' ')));
        const long id = std::strtol(head.c_str(), &idEnd, 10);
        if (idEnd != head.c_str() && *idEnd == '\0') {
            options[static_cast<int>(id)] = std::string(superOptions);
        }
    }
    return options;
}

std::vector<MountEntry> EntriesOf(libmnt_table* table, const std::map<int, std::string>& rawOptions) {
    std::vector<MountEntry> result;
    std::unique_ptr<libmnt_iter, IterDeleter> iter(mnt_new_iter(MNT_ITER_FORWARD));
    if (!iter) {
        return result;
    }
    libmnt_fs* fs = nullptr;
    while (mnt_table_next_fs(table, iter.get(), &fs) == 0) {
        // libmount guesses a table's format from its first line; what it read as anything but the
        // kernel's own table is not a mount.
        if (!mnt_fs_is_kernel(fs) || !mnt_fs_get_target(fs)) {
            continue;
        }
        MountEntry m;
        m.mountId = mnt_fs_get_id(fs);
        m.parentId = mnt_fs_get_parent_id(fs);
        const dev_t device = mnt_fs_get_devno(fs);
        m.majMin = std::to_string(major(device)) + ":" + std::to_string(minor(device));
        m.root = Text(mnt_fs_get_root(fs));
        m.mountPoint = Text(mnt_fs_get_target(fs));
        m.fsType = Text(mnt_fs_get_fstype(fs));
        m.source = Text(mnt_fs_get_source(fs));
        const auto raw = rawOptions.find(m.mountId);
        m.superOptions = raw != rawOptions.end() ? raw->second : Text(mnt_fs_get_fs_options(fs));
        result.push_back(std::move(m));
    }
    return result;
}

} // namespace

std::vector<MountEntry> ReadMountTable(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return {};
    }
    std::ostringstream text;
    text << in.rdbuf();
    return ParseMountInfo(text.str());
}

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    InitLibmount();
    std::string copy(text);
    FILE* stream = fmemopen(copy.data(), copy.size(), "r");
    if (!stream) {
        return {};
    }
    Table table(mnt_new_table());
    const bool parsed = table && mnt_table_parse_stream(table.get(), stream, "mountinfo") == 0;
    std::fclose(stream);
    return parsed ? EntriesOf(table.get(), RawSuperOptions(text)) : std::vector<MountEntry>();
}

std::string MountOptionValue(std::string_view superOptions, std::string_view key) {
    size_t start = 0;
    while (start <= superOptions.size()) {
        // An option ends at the first comma that no backslash escapes.
        size_t end = start;
        while (end < superOptions.size() && superOptions[end] != ',') {
            end += superOptions[end] == '\\' && end + 1 < superOptions.size() ? 2 : 1;
        }
        const std::string_view option = superOptions.substr(start, end - start);
        if (option.size() > key.size() && option.compare(0, key.size(), key) == 0 &&
            option[key.size()] == '=') {
            const std::string_view written = option.substr(key.size() + 1);
            // First the kernel's octal escapes ("\054", "\134"), then the escapes a value given through
            // the old mount call keeps as it was given ("\,").
            std::string raw;
            raw.reserve(written.size());
            for (size_t i = 0; i < written.size(); ++i) {
                const auto octal = [&](size_t at, char high) {
                    return at < written.size() && written[at] >= '0' && written[at] <= high;
                };
                if (written[i] == '\\' && octal(i + 1, '3') && octal(i + 2, '7') && octal(i + 3, '7')) {
                    raw.push_back(static_cast<char>((written[i + 1] - '0') * 64 + (written[i + 2] - '0') * 8 +
                                                    (written[i + 3] - '0')));
                    i += 3;
                } else {
                    raw.push_back(written[i]);
                }
            }
            std::string value;
            value.reserve(raw.size());
            for (size_t i = 0; i < raw.size(); ++i) {
                const bool escape = raw[i] == '\\' && i + 1 < raw.size() &&
                                    (raw[i + 1] == ',' || raw[i + 1] == ':' || raw[i + 1] == '\\');
                value.push_back(raw[escape ? ++i : i]);
            }
            return value;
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
