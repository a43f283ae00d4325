// Stands in for pgp in the hostile-name tests. Appends its arguments to the file named by
// FAKE_PGP_LOG as one record: "call <count>\n", then per argument "<length>:<bytes>\n". For an
// extraction (-kx ID KEYFILE RING) it writes "KEY <ID>\n" into KEYFILE, and for "-o OUT" it
// writes "OUTPUT\n" into OUT, as pgp would; it writes nothing else.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static void Put(const char* path, const std::string& text, const char* mode) {
    if (FILE* f = std::fopen(path, mode)) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

int main(int argc, char** argv) {
    std::string record = "call " + std::to_string(argc - 1) + "\n";
    for (int i = 1; i < argc; ++i) record += std::to_string(std::strlen(argv[i])) + ":" + argv[i] + "\n";
    if (const char* log = std::getenv("FAKE_PGP_LOG")) Put(log, record, "ab");
    if (argc >= 5 && std::strncmp(argv[1], "-kx", 3) == 0)
        Put(argv[3], "KEY " + std::string(argv[2]) + "\n", "wb");
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-o") == 0) Put(argv[i + 1], "OUTPUT\n", "wb");
    return 0;
}
