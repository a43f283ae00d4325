/*
 * Turns the ring paths into a list of their directories, without duplicates, and takes a flock on
 * each one, waiting if another process holds it. The open descriptors in fds_ are the locks, so
 * they last as long as the object.
 */
#include "ringlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iostream>

#include "listing.h"

namespace vurd::pgp {

namespace fs = std::filesystem;

RingLocks::RingLocks(const std::vector<std::string>& rings) {
    std::vector<std::string> dirs;
    for (const auto& r : rings) {
        if (r.empty()) continue;
        std::error_code ec;
        fs::path p = fs::absolute(r, ec).parent_path();
        if (ec || p.empty()) continue;
        fs::path canon = fs::weakly_canonical(p, ec);
        dirs.push_back((ec ? p : canon).string());
    }
    // Processes that lock in one common order cannot each hold a directory the other waits for.
    // Duplicates must go because a second open of the same directory would wait for the lock this
    // process already holds on the first.
    std::sort(dirs.begin(), dirs.end());
    dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
    for (const auto& d : dirs) {
        int fd = open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;  // a directory that does not exist holds no ring to protect
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) {
                std::cerr << "pgp: waiting for another pgp that is changing the key rings in " << Printable(d)
                          << " ...\n";
                int rc;
                while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
                }
                if (rc != 0) {
                    close(fd);
                    continue;
                }
            } else {
                close(fd);  // no locks on this file system: as before, gpg's own locks only
                continue;
            }
        }
        fds_.push_back(fd);
    }
}

RingLocks::~RingLocks() {
    for (int fd : fds_) close(fd);  // closing releases the lock
}

}  // namespace vurd::pgp
