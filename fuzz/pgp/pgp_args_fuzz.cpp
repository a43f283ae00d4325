// Feeds arbitrary bytes to pgp's command-line reader, config reader and colon-listing reader.
// Lines of the input are the arguments; the same bytes are read as config.txt and as a colon listing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pgp/base/env.h"
#include "pgp/engines/colons.h"
#include "pgp/listing/listing.h"
#include "pgp/session/args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> argv;
    size_t pos = 0;
    while (pos <= text.size() && argv.size() < 64) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        argv.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    vurd::pgp::Args a = vurd::pgp::ParseArgs(argv);
    (void)vurd::pgp::SettingOn(a, "clearsig");
    (void)vurd::pgp::ParseConfig(text);
    std::vector<vurd::pgp::Key> keys = vurd::pgp::ParseColons(text, 0);
    std::vector<const vurd::pgp::Key*> chosen;
    for (const auto& k : keys)
        if (vurd::pgp::KeyMatches(k, argv.empty() ? "" : argv[0])) chosen.push_back(&k);
    std::string listing = vurd::pgp::FormatListing(chosen, keys, {true, true});
    return listing.empty() ? 1 : 0;
}
