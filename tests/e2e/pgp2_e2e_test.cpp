// PGP 2.x rings and messages through the whole program: the start-up job, Decrypt and Encrypt in
// the window and from the command line, with our pgp running GnuPG 1.4 (gpg1) for the version-3
// keys. Every message Vurd writes is read by gpg1 itself in its PGP 2 mode, outside pgp.
//
// Made once per run: two PGP 2.x key pairs built from their packets by make_v3.py (RSA numbers that
// gpg made, IDEA-protected by kPass), "Old Timer" (our own key) and "Sam Sender" (a correspondent),
// and "Nora Newer", a version-4 key. The PGP directory holds PGP 2.x's pubring.pgp (Old, Nora, Sam
// in this order, a plain packet file with PGP 2.x's trust packets) and secring.pgp (Old's secret
// key packet). A gpg1 home outside holds both PGP 2.x key pairs, as the correspondents' PGP 2.x
// had them.
// VURD_E2E_VERBOSE=1 prints every job and what it printed.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/settings.h"
#include "e2e_support.h"
#include "keys/key_details.h"
#include "keys/key_lists.h"
#include "operations/command_line.h"
#include "operations/source.h"
#include "operations/startup.h"
#include "pgp/pgp2_material.h"

namespace fs = std::filesystem;
using namespace vurd::e2e;

using vurd::pgp2::Groups;
using vurd::pgp2::Literal;

namespace {

struct V3Key {
    std::string uid, keyId, fpr;  // keyId: 16 hex digits; fpr: the 32 of the MD5 fingerprint
    std::string shortId() const { return keyId.substr(10); }
};
V3Key g_old{"Old Timer <old@example.org>", "", ""};
V3Key g_sam{"Sam Sender <sam@example.org>", "", ""};
std::string g_nora;  // six-digit key ID of the version-4 key
bool g_haveGpg1 = false;
fs::path g_template, g_gpg1Home;  // the PGP directory every test copies; gpg1's home outside
fs::path g_message;               // Sam's signed IDEA message to Old, as PGP 2.x wrote it
fs::path g_armored;               // the same, armored for mail in two parts
const std::string kLetter = "An old letter, signed by Sam.\nSecond line.\n";

// gpg1 outside pgp over its own home's rings, MD5 signatures allowed; status lines on stderr.
ProcResult Gpg1(std::vector<std::string> args) {
    std::vector<std::string> argv = {
        "gpg1",         "--homedir", g_gpg1Home.string(), "--batch", "--no-tty",
        "--status-fd",  "2",         "--trust-model",     "always",  "--allow-weak-digest-algos",
        "--passphrase", kPass};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, nullptr, "");
}

// A PGP 2.x key pair from a fresh gpg RSA key: "NAME.pub" and "NAME.sec" in g_root.
void MakeV3(const std::string& name, long created, V3Key& k) {
    const fs::path home = g_root / ("gen-" + name);
    MakeHome(home);
    Gpg(home, {"--quick-generate-key", name + " <x@example.org>", "rsa1024", "default", "never"}, "", "");
    const fs::path v4sec = g_root / (name + ".v4sec");
    Spit(v4sec, Gpg(home, {"--export-secret-keys"}, "", "").out);
    KillAgent(home);
    ProcResult r = RunProcess({"python3", VURD_E2E_MAKE_V3, v4sec.string(), k.uid, std::to_string(created),
                               (g_root / name).string(), kPass},
                              nullptr, "");
    std::istringstream(r.out) >> k.keyId >> k.fpr;
    if (k.keyId.size() != 16 || k.fpr.size() != 32)
        ADD_FAILURE() << "make_v3.py for " << name << ": " << r.err;
}

// A public key as PGP 2.x kept it in pubring.pgp: each key, user ID and signature packet (old
// format, as make_v3.py writes them) followed by a trust packet with PGP 2.x's trust byte for it.
std::string WithTrustPackets(const std::string& packets, char keyTrust, char uidTrust, char sigTrust) {
    std::string out;
    for (size_t pos = 0; pos < packets.size();) {
        const auto ctb = static_cast<unsigned char>(packets[pos]);
        const size_t lengthBytes = size_t{1} << (ctb & 3);
        size_t length = 0;
        for (size_t i = 1; i <= lengthBytes; ++i)
            length = length << 8 | static_cast<unsigned char>(packets[pos + i]);
        const size_t end = pos + 1 + lengthBytes + length;
        out.append(packets, pos, end - pos);
        const int tag = (ctb >> 2) & 15;
        const char trust = tag == 6 ? keyTrust : tag == 13 ? uidTrust : sigTrust;
        out += std::string{char(0x80 | (12 << 2)), 1, trust};
        pos = end;
    }
    return out;
}

class Pgp2World : public ::testing::Environment {
  public:
    void SetUp() override {
        char tmpl[] = "/tmp/vurd-pgp2-e2e-XXXXXX";
        g_root = ::mkdtemp(tmpl);
        g_haveGpg1 = RunProcess({"gpg1", "--version"}, nullptr, "").exitCode == 0;
        if (!g_haveGpg1) return;
        MakeV3("old", 800000000, g_old);
        MakeV3("sam", 810000000, g_sam);
        const std::string noraFpr = MakeKey(g_root / "nora", "Nora Newer <nora@example.org>");
        ASSERT_EQ(noraFpr.size(), 40u) << "no version-4 key made";
        g_nora = noraFpr.substr(34);

        g_gpg1Home = g_root / "gpg1";
        MakeHome(g_gpg1Home);
        for (const char* f : {"old.pub", "sam.pub", "old.sec", "sam.sec"}) {
            ProcResult r = Gpg1({"--import", (g_root / f).string()});
            ASSERT_EQ(r.exitCode, 0) << "gpg1 --import " << f << ": " << r.err;
        }

        // Nora's key as gpg keeps it in a packet ring, between the two PGP 2.x keys.
        const fs::path noraRing = g_root / "nora.ring";
        Spit(noraRing, "");
        ImportIntoRing(g_root / "nora", noraRing, Gpg(g_root / "nora", {"--export"}).out);
        KillAgent(g_root / "nora");
        g_template = g_root / "template";
        MakeHome(g_template);
        // Old's own key ultimately trusted (and the buck stops there), his user ID fully valid; Sam's
        // key of unknown trust; both self-signatures checked.
        Spit(g_template / "pubring.pgp",
             WithTrustPackets(Slurp(g_root / "old.pub"), char(0x87), 3, char(0xC7)) + Slurp(noraRing) +
                 WithTrustPackets(Slurp(g_root / "sam.pub"), 0, 0, 0x40));
        Spit(g_template / "secring.pgp", Slurp(g_root / "old.sec"));
        fs::create_symlink(VURD_E2E_PGP, g_template / "pgp");

        // Sam's message to Old: his signature packet, the literal data, IDEA-encrypted and compressed.
        const fs::path letter = g_root / "letter.txt", sig = g_root / "letter.sig",
                       signedMsg = g_root / "s.pgp";
        Spit(letter, kLetter);
        ProcResult s = Gpg1({"--pgp2", "-b", "-u", g_sam.keyId, "-o", sig.string(), letter.string()});
        ASSERT_EQ(s.exitCode, 0) << "gpg1 -b: " << s.err;
        Spit(signedMsg, Slurp(sig) + Literal("from sam", kLetter));
        g_message = g_root / "to-old.pgp";
        RunProcess({"python3", VURD_E2E_MAKE_V3, "encrypt", (g_root / "old.pub").string(), signedMsg.string(),
                    g_message.string()},
                   nullptr, "");
        // The same armored by PGP 2.x for mail, in two parts in one file.
        const std::string armor = Gpg1({"--enarmor", "-o", "-", g_message.string()}).out;
        const size_t body = armor.find("\n\n") + 2, end = armor.find("-----END");
        ASSERT_NE(end, std::string::npos) << armor;
        const size_t half = armor.find('\n', body + (end - body) / 2) + 1;
        const auto part = [&](int n, size_t from, size_t to) {
            const std::string name = "PGP MESSAGE, PART 0" + std::to_string(n) + "/02";
            return "-----BEGIN " + name + "-----\nVersion: 2.6.2\n\n" + armor.substr(from, to - from) +
                   "-----END " + name + "-----\n";
        };
        g_armored = g_root / "to-old.asc";
        Spit(g_armored, "Sam's letter follows.\n\n" + part(1, body, half) + "\n" + part(2, half, end));
        ProcResult outside = Gpg1({"-d", "-o", (g_root / "outside.txt").string(), g_message.string()});
        ASSERT_NE(outside.err.find("[GNUPG:] GOODSIG"), std::string::npos) << outside.err;
        ASSERT_EQ(Slurp(g_root / "outside.txt"), kLetter);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(g_root, ec);
    }
};

[[maybe_unused]] const auto* const g_world = ::testing::AddGlobalTestEnvironment(new Pgp2World);

// The window of the start-up sequence: nothing to draw here.
struct NoWindow : vurd::StartupView {
    void placeWindow(const std::optional<vurd::WindowRect>&) override {}
    void redraw() override {}
    void showWindow() override {}
};

class Pgp2EndToEnd : public JobFixture {
  protected:
    void SetUp() override {
        if (!g_haveGpg1)
            GTEST_SKIP() << "gpg1 is not installed (package gnupg1): PGP 2.x keys and messages need it";
        ASSERT_FALSE(g_template.empty()) << "the keys of this run were not made";
        UseTemplate(g_template);
    }

    // The whole start-up sequence of the program, with these arguments: returns its exit status
    // (-1: the window would stay open).
    int StartProgram(vurd::AppContext& ctx, const std::vector<std::string>& args = {}) {
        ctx.interpreterPath = VURD_E2E_BATCH;
        NoWindow view;
        return vurd::StartProgram(ctx, {VURD_E2E_ASSETS}, args, view);
    }

    // A first run that marks `marks` (from the defaults), saves the options and stores the keys
    // with these six-digit IDs as the drop recipients, as the user does before "vurd E FILE".
    void SaveForCommandLine(const std::vector<vurd::Opt>& marks, const std::vector<std::string>& drop) {
        vurd::AppContext ctx(host);
        ASSERT_EQ(StartProgram(ctx), -1) << Messages();
        for (vurd::Opt o : marks)
            if (!ctx.options.marked(o)) ctx.options.click(o);
        ctx.lists.listSelected.assign(ctx.lists.listEntries.size(), 0);
        for (const auto& id : drop) {
            const int i = EntryIndex(ctx.lists.listEntries, id);
            ASSERT_GE(i, 0) << id << " is not in List1";
            ctx.lists.listSelected[static_cast<size_t>(i)] = 1;
        }
        std::string why;
        ASSERT_TRUE(vurd::SaveOptions(ctx.settings, ctx.options, vurd::WindowRect{}, &why)) << why;
        ASSERT_TRUE(ctx.settings.write("DefaultTo", vurd::DropRecipients(ctx.keys, ctx.lists), &why)) << why;
        vurd::CloseDown(ctx);
    }

    // Encryption only, armored: signing and encrypting in one message is not PGP 2 mode's.
    static std::vector<vurd::Opt> EncryptOnly() {
        return {vurd::Opt::opt_s_file, vurd::Opt::opt_e_encr, vurd::Opt::opt_e_s_none, vurd::Opt::opt_e_armr};
    }
};

// The start-up job fills the tables and lists from PGP 2.x's rings, in ring order; the details of a
// PGP 2.x key give its whole MD5 fingerprint in PGP's sixteen groups.
TEST_F(Pgp2EndToEnd, StartupListsThePgp2RingsWithTheirFingerprints) {
    vurd::AppContext ctx(host);
    ASSERT_EQ(StartProgram(ctx), -1) << Messages();
    const auto& keys = ctx.keys;
    ASSERT_EQ(keys.seckeys.size(), 1u) << Messages() << lastOutput;
    EXPECT_EQ(keys.seckeys[0].keyid, g_old.shortId());
    EXPECT_EQ(keys.seckeys[0].entry, "1024 " + g_old.shortId() + " 1995/05/09 " + g_old.uid);
    ASSERT_EQ(keys.pubkeys.size(), 3u) << Messages() << lastOutput;
    EXPECT_EQ(keys.pubkeys[0].keyid, g_old.shortId());
    EXPECT_EQ(keys.pubkeys[1].keyid, g_nora);
    EXPECT_EQ(keys.pubkeys[2].keyid, g_sam.shortId());
    EXPECT_EQ(ctx.lists.comboEntries, std::vector<std::string>{keys.seckeys[0].entry});
    EXPECT_GE(EntryIndex(ctx.lists.listEntries, g_old.shortId()), 0);
    EXPECT_GE(EntryIndex(ctx.lists.listEntries, g_nora), 0);
    EXPECT_GE(EntryIndex(ctx.lists.listEntries, g_sam.shortId()), 0);
    EXPECT_EQ(ctx.lists.listEntries.size(), 3u);
    EXPECT_EQ(ctx.lists.listCurrent, 0);

    struct Case {
        const V3Key& key;
        std::string date;
    } cases[] = {{g_old, "1995/05/09"}, {g_sam, "1995/09/02"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.uid);
        const int i = EntryIndex(ctx.lists.listEntries, c.key.shortId());
        ASSERT_GE(i, 0);
        EXPECT_EQ(ctx.lists.listEntries[static_cast<size_t>(i)],
                  "1024 " + c.key.shortId() + " " + c.date + " " + c.key.uid);
        const vurd::KeyDetailsContent d = vurd::BuildKeyDetails(keys, c.key.shortId());
        EXPECT_EQ(d.fingerprint, Groups(c.key.fpr));
        EXPECT_EQ(d.fingerprint.size(), 16u * 3);  // sixteen groups, one blank doubled, none cut off
        EXPECT_EQ(d.userids, c.key.uid);
        // The self-signature, checked good by the listing's "c".
        EXPECT_EQ(d.siglist, std::vector<std::string>{c.key.shortId() + " " + c.key.uid});
    }
    // The newer key beside them keeps its own form.
    const std::string noraFpr = vurd::BuildKeyDetails(keys, g_nora).fingerprint;
    EXPECT_EQ(noraFpr.size(), 10u * 4 + 10) << noraFpr;
    // The listing the tables came from: the PGP 2.x self-signatures checked good, none bad or unknown.
    const std::string listing = Slurp(ctx.paths.PubListFile);
    EXPECT_NE(listing.find("sig!      " + g_sam.shortId() + "             " + g_sam.uid), std::string::npos)
        << listing;
    EXPECT_EQ(listing.find("sig-"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("sig?"), std::string::npos) << listing;

    // The next start takes the checks from the cache beside the ring and lists the same.
    ASSERT_TRUE(fs::exists(pgpDir / "pubring.sigcache3"));
    vurd::AppContext again(host);
    ASSERT_EQ(StartProgram(again), -1) << Messages();
    EXPECT_EQ(Slurp(again.paths.PubListFile), listing);
    EXPECT_EQ(again.lists.listEntries, ctx.lists.listEntries);
    EXPECT_TRUE(host.messages.empty()) << Messages();
}

// Sam's signed IDEA message decrypts through File, Decrypt... and through "vurd D FILE", with the
// pass phrase of the PGP 2.x secret key and Sam's signature verdict in the job's output; armored
// for mail in two parts, "vurd FILE" recognises it as a message. The name
// stored in the message and the file's name less its extension are the same, "from sam".
TEST_F(Pgp2EndToEnd, DecryptsAPgp2MessageInTheWindowAndFromTheCommandLine) {
    using vurd::Opt;
    struct Case {
        std::string name;
        fs::path message;
        std::function<void(const fs::path&)> decrypt;
    } cases[] = {
        {"window", g_message,
         [this](const fs::path& in) {
             vurd::AppContext ctx(host);
             ASSERT_EQ(StartProgram(ctx), -1) << Messages();
             ctx.options.click(Opt::opt_s_file);
             ctx.options.click(Opt::opt_d_current);
             host.dialogAnswers = {in.string()};
             vurd::FileDecrypt(ctx);
         }},
        {"command line", g_message,
         [this](const fs::path& in) {
             vurd::AppContext ctx(host);
             EXPECT_EQ(StartProgram(ctx, {"D", in.string()}), 0) << Messages();
         }},
        {"armored parts, recognised", g_armored,
         [this](const fs::path& in) {
             vurd::AppContext ctx(host);
             EXPECT_EQ(StartProgram(ctx, {in.string()}), 0) << Messages();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / c.name;
        fs::create_directories(folder);
        const fs::path in = folder / ("from sam" + c.message.extension().string());
        fs::copy_file(c.message, in);
        lastOutput.clear();
        c.decrypt(in);
        EXPECT_EQ(Slurp(folder / "from sam"), kLetter) << Messages() << lastOutput;
        EXPECT_NE(lastOutput.find("Good signature from user \"" + g_sam.uid + "\"."), std::string::npos)
            << lastOutput;
        EXPECT_NE(
            lastOutput.find("Signed by key 0x" + g_sam.shortId() + ", fingerprint " + Groups(g_sam.fpr)),
            std::string::npos)
            << lastOutput;
        EXPECT_TRUE(host.messages.empty()) << Messages();
    }
}

// What Vurd encrypts for a PGP 2.x key (the recipient chosen in List1, or the drop recipient of
// "vurd E FILE") is what PGP 2.6 reads: gpg1 in its PGP 2 mode decrypts it, with IDEA and a
// version-3 session key packet for that key.
TEST_F(Pgp2EndToEnd, EncryptsForAPgp2KeySoThatGpg1InPgp2ModeReadsIt) {
    struct Case {
        std::string name;
        const V3Key& recipient;
        std::function<void(const fs::path&)> encrypt;
    } cases[] = {
        {"window", g_sam,
         [this](const fs::path& in) {
             vurd::AppContext ctx(host);
             ASSERT_EQ(StartProgram(ctx), -1) << Messages();
             for (vurd::Opt o : EncryptOnly())
                 if (!ctx.options.marked(o)) ctx.options.click(o);
             ctx.lists.listCurrent = EntryIndex(ctx.lists.listEntries, g_sam.shortId());
             ASSERT_GE(ctx.lists.listCurrent, 0);
             host.dialogAnswers = {in.string()};
             answers = "y\n";  // should pgp ask whether to use a key nobody certified
             vurd::FileEncrypt(ctx);
         }},
        {"command line", g_old,
         [this](const fs::path& in) {
             SaveForCommandLine(EncryptOnly(), {g_old.shortId()});
             vurd::AppContext ctx(host);
             answersByJob = {"", "y\n"};  // the key listing, then the encryption
             EXPECT_EQ(StartProgram(ctx, {"E", in.string()}), 0) << Messages();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / c.name;
        fs::create_directories(folder);
        const fs::path in = folder / "for pgp 2.txt";
        const std::string text = "To a PGP 2.6 user (" + c.name + ").\n";
        Spit(in, text);
        c.encrypt(in);
        const fs::path out = folder / "for pgp 2.txt.asc";
        ASSERT_TRUE(fs::exists(out)) << Messages() << lastOutput;
        EXPECT_EQ(Slurp(out).rfind("-----BEGIN PGP MESSAGE-----", 0), 0u);

        const fs::path back = folder / "back.txt";
        ProcResult d = Gpg1({"--pgp2", "-d", "-o", back.string(), out.string()});
        EXPECT_EQ(d.exitCode, 0) << d.err;
        EXPECT_EQ(Slurp(back), text) << d.err;
        EXPECT_NE(d.err.find("[GNUPG:] DECRYPTION_INFO 0 1\n"), std::string::npos)
            << "IDEA without an integrity packet: " << d.err;
        const std::string packets = Gpg1({"--list-packets", out.string()}).out;
        EXPECT_NE(packets.find(":pubkey enc packet: version 3, algo 1, keyid " + c.recipient.keyId),
                  std::string::npos)
            << packets;
        EXPECT_TRUE(host.messages.empty()) << Messages();
    }
}

// A PGP 2.x key and a newer key as the drop recipients of one message: pgp refuses, the job shows
// why, and nothing is written.
TEST_F(Pgp2EndToEnd, RefusesMixedPgp2AndNewerRecipients) {
    SaveForCommandLine(EncryptOnly(), {g_sam.shortId(), g_nora});
    const fs::path in = dir / "for both.txt";
    Spit(in, "Sam and Nora cannot share one message.\n");
    vurd::AppContext ctx(host);
    answersByJob = {"", "y\ny\n"};
    StartProgram(ctx, {"E", in.string()});
    const std::string drop = ctx.settings.read("DefaultTo");
    EXPECT_NE(drop.find(" 0x" + g_sam.shortId()), std::string::npos) << drop;
    EXPECT_NE(drop.find(" 0x" + g_nora), std::string::npos) << drop;
    EXPECT_NE(lastOutput.find("pgp: not encrypted: PGP 2.x could not read a message for both PGP 2.x "
                              "(version-3) keys and newer keys; encrypt one message for each kind"),
              std::string::npos)
        << lastOutput;
    EXPECT_FALSE(fs::exists(dir / "for both.txt.asc"));
    EXPECT_TRUE(fs::exists(in));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
