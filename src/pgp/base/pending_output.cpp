#include "pgp/base/pending_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "pgp/base/cleanup.h"
#include "pgp/base/messages.h"

namespace vurd::pgp {

namespace fs = std::filesystem;

PendingOutput::PendingOutput(const std::string& finalPath) : final_(finalPath) {
    fs::path p(finalPath);
    std::string dir = p.parent_path().empty() ? "." : p.parent_path().string();
    std::string tmpl = dir + "/." + p.filename().string() + ".pgptmp-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    HoldSignals hold;
    if (!mkdtemp(buf.data())) throw Failure{"cannot write in " + dir + ": " + std::strerror(errno)};
    dir_ = buf.data();
    temp_ = dir_ + "/" + p.filename().string();
    dirSlot_ = RememberTemp(dir_);
    slot_ = RememberTemp(temp_);
}

PendingOutput::~PendingOutput() {
    if (!done_) unlink(temp_.c_str());
    rmdir(dir_.c_str());
    ForgetTemp(slot_);
    ForgetTemp(dirSlot_);
}

void PendingOutput::CreateEmpty() {
    int fd = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw Failure{"cannot write " + temp_ + ": " + std::strerror(errno)};
    close(fd);
}

void PendingOutput::Commit() {
    chmod(temp_.c_str(), 0600);  // as the output was always made, whatever gpg's umask gave it
    if (rename(temp_.c_str(), final_.c_str()) != 0)
        throw Failure{"cannot write " + final_ + ": " + std::strerror(errno)};
    done_ = true;
    rmdir(dir_.c_str());
    ForgetTemp(slot_);
    ForgetTemp(dirSlot_);
    slot_ = dirSlot_ = -1;
}

}  // namespace vurd::pgp
