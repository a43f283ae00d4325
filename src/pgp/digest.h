// SHA-1 (OpenPGP v4 fingerprints) and SHA-256 (keys of the signature check cache).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vurd::pgp {

// One object hashes one message; its fields carry the state from one Update to the next.
class Sha1 {
  public:
    Sha1();
    void Update(std::string_view data);
    std::array<uint8_t, 20> Final();

  private:
    template <class H>
    friend void Feed(H& h, std::string_view data);
    void Block(const uint8_t* p);
    uint32_t h_[5];
    uint8_t buf_[64];
    // Bytes waiting in buf_, 0 to 63 between calls, since Feed hashes a full buffer at once.
    size_t used_ = 0;
    // Counts bytes, not bits. The padding is counted too, so Final reads it before calling Pad.
    uint64_t total_ = 0;
};

class Sha256 {
  public:
    Sha256();
    void Update(std::string_view data);
    std::array<uint8_t, 32> Final();

  private:
    template <class H>
    friend void Feed(H& h, std::string_view data);
    void Block(const uint8_t* p);
    uint32_t h_[8];
    uint8_t buf_[64];
    size_t used_ = 0;
    uint64_t total_ = 0;
};

std::string HexUpper(const uint8_t* p, size_t n);

}  // namespace vurd::pgp
