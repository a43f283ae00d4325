// Certification checks over arbitrary ring bytes: every certification of the ring against every
// key of it as signer (the first 16). Nothing may crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pgp/checks/certification.h"
#include "pgp/packets/ring_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vurd::pgp::RawRing ring;
    ring.data.assign(reinterpret_cast<const char*>(data), size);
    if (!vurd::pgp::ParseRawRing(ring)) return 0;
    for (const auto& k : ring.keys)
        for (const auto& s : k.sigs)
            for (size_t i = 0; i < ring.keys.size() && i < 16; ++i)
                vurd::pgp::VerifyCertification(k.keyPacket, k.uids[s.uidIndex], s.packet,
                                               ring.keys[i].keyPacket, 2000000000);
    return 0;
}
