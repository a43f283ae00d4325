// Serialises changes of key rings between pgp processes: an exclusive lock (flock) on each directory
// that holds a ring the command may change, taken before the rings are read and held to the end, so
// that two commands at once run one after the other instead of one losing the other's change.
#pragma once
#include <string>
#include <vector>

namespace vurd::pgp {

class RingLocks {
  public:
    // Locks the directories of the rings (each once, in a fixed order); waits while another pgp holds
    // one, saying so once on standard error.
    explicit RingLocks(const std::vector<std::string>& rings);
    ~RingLocks();
    RingLocks(const RingLocks&) = delete;
    RingLocks& operator=(const RingLocks&) = delete;

  private:
    std::vector<int> fds_;
};

}  // namespace vurd::pgp
