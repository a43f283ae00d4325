/*
 * Writes files so that the final name changes only once the new content is complete. PendingOutput
 * makes a private directory for another writer to put the file in, while ReplacingFile writes the
 * bytes itself through a descriptor. Both work beside the target and finish with a rename in
 * Commit; without a successful Commit the destructor removes the temporary. Both also note their
 * paths for the signal cleanup.
 */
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

namespace {
// The directory of `path` ("." when it names none), and a template ".NAME" + suffix + "XXXXXX" in it
// for mkdtemp/mkostemp.
std::vector<char> TemplateBeside(const std::string& path, const char* suffix, std::string* dirOut = nullptr) {
    fs::path p(path);
    std::string dir = p.parent_path().empty() ? "." : p.parent_path().string();
    if (dirOut) *dirOut = dir;
    // "out/msg.asc" with ".tmp-" gives "out/.msg.asc.tmp-XXXXXX". Staying in the target's
    // directory keeps the rename within one file system, where it replaces the target in one step.
    std::string tmpl = dir + "/." + p.filename().string() + suffix + "XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    return buf;
}
}  // namespace

PendingOutput::PendingOutput(const std::string& finalPath) : final_(finalPath) {
    fs::path p(finalPath);
    std::string dir;
    std::vector<char> buf = TemplateBeside(finalPath, ".pgptmp-", &dir);
    // Held until the constructor ends, so a stopping signal cannot arrive after the directory is
    // made but before it is noted.
    HoldSignals hold;
    if (!mkdtemp(buf.data())) throw Failure{"cannot write in " + dir + ": " + std::strerror(errno)};
    dir_ = buf.data();
    temp_ = dir_ + "/" + p.filename().string();
    dirSlot_ = RememberTemp(dir_);
    slot_ = RememberTemp(temp_);
}

PendingOutput::~PendingOutput() {
    // After a Commit the file has moved away and the slots are -1, which ForgetTemp ignores, so
    // running this again does no harm.
    if (!done_) unlink(temp_.c_str());
    rmdir(dir_.c_str());
    ForgetTemp(slot_);
    ForgetTemp(dirSlot_);
}

void PendingOutput::CreateEmpty() {
    // O_EXCL makes the call fail if anything already has this name, so an existing file or link is
    // not written through.
    int fd = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw Failure{"cannot write " + temp_ + ": " + std::strerror(errno)};
    close(fd);
}

void PendingOutput::Commit() {
    chmod(temp_.c_str(), 0600);  // as the output was always made, whatever gpg's umask gave it
    if (rename(temp_.c_str(), final_.c_str()) != 0)
        throw Failure{"cannot write " + final_ + ": " + std::strerror(errno)};
    // Set only after the rename has worked; if it throws, the destructor still removes the
    // temporary file.
    done_ = true;
    rmdir(dir_.c_str());
    ForgetTemp(slot_);
    ForgetTemp(dirSlot_);
    slot_ = dirSlot_ = -1;
}

ReplacingFile::ReplacingFile(const std::string& path) : path_(path) {
    std::vector<char> buf = TemplateBeside(path, ".tmp-");
    HoldSignals hold;
    fd_ = mkostemp(buf.data(), O_CLOEXEC);  // mode 0600
    // Unlike PendingOutput this does not throw: the descriptor stays negative and Commit later
    // returns false.
    if (fd_ < 0) return;
    temp_ = buf.data();
    slot_ = RememberTemp(temp_);
}

ReplacingFile::~ReplacingFile() {
    Drop();
}

void ReplacingFile::Drop() {
    // Commit sets the descriptor to -1, so a later Drop, from the destructor too, leaves the file
    // alone.
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
        unlink(temp_.c_str());
    }
    ForgetTemp(slot_);
    slot_ = -1;
}

void ReplacingFile::Write(std::string_view data) {
    while (ok() && !data.empty()) {
        // One call may take only part of the data: if 4 of 10 bytes go out, the next round offers
        // the other 6. An interrupted call is simply repeated.
        ssize_t w = write(fd_, data.data(), data.size());
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0)
            failed_ = true;
        else
            data.remove_prefix(static_cast<size_t>(w));
    }
}

bool ReplacingFile::Commit(bool sync) {
    if (fd_ < 0) return false;
    // The sync, when asked for, comes before the rename, so that the final name does not point to
    // content that has yet to reach the disk.
    bool done = ok() && (!sync || fsync(fd_) == 0);
    // The close stands first in the condition so that it also runs when an earlier step failed.
    done = close(fd_) == 0 && done;
    fd_ = -1;
    done = done && rename(temp_.c_str(), path_.c_str()) == 0;
    if (!done) unlink(temp_.c_str());
    ForgetTemp(slot_);
    slot_ = -1;
    return done;
}

}  // namespace vurd::pgp
