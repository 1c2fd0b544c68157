#include "entry/entry_linux_mounts.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace entry {

MountWatcher::~MountWatcher() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

bool MountWatcher::open(const char* path) {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = ::open(path, O_RDONLY | O_CLOEXEC);
    return m_fd >= 0;
}

bool MountWatcher::changed() {
    if (m_fd < 0) {
        return false;
    }
    pollfd p{m_fd, POLLPRI, 0};
    // The kernel clears the flag when it reports it, so one poll answers once per batch of changes.
    if (::poll(&p, 1, 0) <= 0) {
        return false;
    }
    return (p.revents & POLLPRI) != 0;
}

} // namespace entry
