// Mount and unmount notifications: the kernel flags /proc/self/mountinfo with POLLPRI whenever the
// mount table of this process's namespace changes. Main thread only.
#pragma once

namespace entry {

class MountWatcher {
public:
    MountWatcher() = default;
    ~MountWatcher();
    MountWatcher(const MountWatcher&) = delete;
    MountWatcher& operator=(const MountWatcher&) = delete;

    // Starts watching; false (and the watcher stays idle) when the table cannot be opened.
    bool open(const char* path = "/proc/self/mountinfo");
    // True once for every batch of mount table changes since the last call; never waits.
    bool changed();

private:
    int m_fd = -1;
};

} // namespace entry
