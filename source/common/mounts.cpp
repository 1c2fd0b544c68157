#include "common/mounts.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <libmount.h>
#include <memory>
#include <mutex>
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

std::vector<MountEntry> EntriesOf(libmnt_table* table) {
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
        m.superOptions = Text(mnt_fs_get_fs_options(fs));
        result.push_back(std::move(m));
    }
    return result;
}

} // namespace

std::vector<MountEntry> ReadMountTable(const std::string& file) {
    InitLibmount();
    Table table(mnt_new_table());
    if (!table || mnt_table_parse_file(table.get(), file.c_str()) != 0) {
        return {};
    }
    return EntriesOf(table.get());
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
    return parsed ? EntriesOf(table.get()) : std::vector<MountEntry>();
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
            const std::string_view raw = option.substr(key.size() + 1);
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
