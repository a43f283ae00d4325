// Output files: written under a temporary name in the same directory and renamed on success.
#pragma once
#include <string>
#include <string_view>

namespace vurd::pgp {

// The temporary name is in a private directory (mode 0700) made beside the target and does not
// exist until the writer (gpg) creates it: a file that gpg truncated and rewrote instead is
// flushed to the disk when gpg closes it (ext4's replace-by-truncate rule), which made a 1 GB
// decryption take 1.4 times as long as gpg writing a new file.
class PendingOutput {
  public:
    explicit PendingOutput(const std::string& finalPath);
    ~PendingOutput();
    const std::string& temp() const { return temp_; }
    const std::string& path() const { return final_; }
    void Commit();
    // Makes the temporary file now, empty (for a writer that needs an existing file; gpg is better
    // left to create its outputs itself).
    void CreateEmpty();

  private:
    std::string final_, dir_, temp_;
    bool done_ = false;
    int slot_ = -1, dirSlot_ = -1;  // noted for removal when pgp is stopped
};

// A file pgp writes itself (a check cache, a kept listing): made at once under a temporary name
// beside `path` (".NAME.tmp-XXXXXX", mode 0600), put in place by Commit(), removed otherwise, also
// when pgp is stopped. Failures are quiet: ok() says whether the file is still being written.
class ReplacingFile {
  public:
    explicit ReplacingFile(const std::string& path);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    bool ok() const { return fd_ >= 0 && !failed_; }
    void Write(std::string_view data);
    // Closes the file (after fsync when `sync`) and renames it over `path`; false when anything failed.
    bool Commit(bool sync);

  private:
    void Drop();
    std::string path_, temp_;
    int fd_ = -1, slot_ = -1;
    bool failed_ = false;
};

}  // namespace vurd::pgp
