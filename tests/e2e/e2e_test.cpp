// Whole round trips without a display: the operations write their jobs, the jobs run inline as
// child processes (the batch interpreter, our pgp, the real gpg), and the results come back
// through the listing files, the clipboard files and the files beside the input.
//
// The keys are made once per run, each in its own GnuPG home, and gathered into one PGP
// directory that every test copies: "Una Owner" (our own key, secret part present), "Rita
// Recipient" (certified by Una) on the public ring, and "Kim Newcomer" as an armored key file
// to be added. Rita's secret part is in the GnuPG home as well (but not on the secret ring), so
// that messages to her decrypt here. All keys are ed25519 with a cv25519 subkey and protected by
// kPass, which the jobs get through PGPPASS. The agents never cache a pass phrase.
// VURD_E2E_VERBOSE=1 prints every job and what it printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/settings.h"
#include "e2e_support.h"
#include "keys/key_lists.h"
#include "operations/app_context.h"
#include "operations/command_line.h"
#include "operations/first_start.h"
#include "operations/job_steps.h"
#include "operations/key_commands.h"
#include "operations/source.h"
#include "operations/startup.h"
#include "runner/batch_file.h"
#include "runner/job.h"

namespace fs = std::filesystem;
using namespace vurd::e2e;

namespace {

fs::path g_template;               // the PGP directory every test copies
fs::path g_gnupgHome;              // a plain GnuPG home holding Una's secret key and Rita's public key
std::string g_una, g_rita, g_kim;  // six-digit key identifiers as the listing shows them
std::string g_unaFpr, g_kimArmored;

void TrustUltimately(const fs::path& home, const fs::path& trustDb, const std::string& fpr) {
    Gpg(home, {"--trustdb-name", trustDb.string(), "--import-ownertrust"}, fpr + ":6:\n");
}

class GpgWorld : public ::testing::Environment {
  public:
    void SetUp() override {
        char tmpl[] = "/tmp/vurd-e2e-XXXXXX";
        g_root = ::mkdtemp(tmpl);
        struct Made {
            std::string name, uid, fpr;
        };
        std::vector<Made> made = {{"una", "Una Owner <una@example.org>", ""},
                                  {"rita", "Rita Recipient <rita@example.org>", ""},
                                  {"kim", "Kim Newcomer <kim@example.org>", ""}};
        std::vector<std::thread> threads;
        for (auto& m : made) threads.emplace_back([&m] { m.fpr = MakeKey(g_root / m.name, m.uid); });
        for (auto& t : threads) t.join();
        for (const auto& m : made) ASSERT_EQ(m.fpr.size(), 40u) << "no key made for " << m.uid;
        g_unaFpr = made[0].fpr;
        g_una = made[0].fpr.substr(34);
        g_rita = made[1].fpr.substr(34);
        g_kim = made[2].fpr.substr(34);
        const fs::path una = g_root / "una", rita = g_root / "rita", kim = g_root / "kim";
        const std::string unaPub = Gpg(una, {"--export"}).out;
        const std::string ritaPub = Gpg(rita, {"--export"}).out;
        const std::string unaSec = Gpg(una, {"--export-secret-keys"}).out;
        const std::string ritaSec = Gpg(rita, {"--export-secret-keys"}).out;
        g_kimArmored = Gpg(kim, {"--armor", "--export"}).out;
        ASSERT_FALSE(unaPub.empty() || ritaPub.empty() || unaSec.empty() || ritaSec.empty() ||
                     g_kimArmored.empty());

        // The PGP directory: the rings, their trust databases, Una's secret key in the home and
        // the pgp program beside them, as the working paths expect it.
        g_template = g_root / "template";
        MakeHome(g_template);
        ImportIntoRing(g_template, g_template / "pubring.pgp", unaPub + ritaPub);
        ImportIntoRing(g_template, g_template / "secring.pgp", unaPub);
        TrustUltimately(g_template, g_template / "pubring.trust", g_unaFpr);
        TrustUltimately(g_template, g_template / "secring.trust", g_unaFpr);
        // Rita's secret part is in the home too (not on the secret ring), so that what is encrypted
        // to her can be decrypted again here.
        Gpg(g_template, {"--import"}, unaSec + ritaSec);
        fs::create_symlink(VURD_E2E_PGP, g_template / "pgp");
        // Una certifies Rita, so that encrypting to Rita asks nothing.
        std::vector<std::string> env = {"PGPPATH=" + g_template.string(), "HOME=" + g_root.string(),
                                        std::string("PGPPASS=") + kPass,
                                        std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "")};
        ProcResult s = RunProcess({VURD_E2E_PGP, "-ks", "0x" + g_rita, "-u", "0x" + g_una,
                                   (g_template / "pubring.pgp").string(), "+force=on"},
                                  &env, "");
        ASSERT_EQ(s.exitCode, 0) << "certifying Rita: " << s.out << s.err;

        // A GnuPG home as a user of gpg has it, with the keys in its own key box.
        g_gnupgHome = g_root / "gnupg-home";
        MakeHome(g_gnupgHome);
        Gpg(g_gnupgHome, {"--import"}, unaSec + ritaSec);
        TrustUltimately(g_gnupgHome, g_gnupgHome / "trustdb.gpg", g_unaFpr);

        for (const auto& m : made) KillAgent(g_root / m.name);
        KillAgent(g_template);
        KillAgent(g_gnupgHome);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(g_root, ec);
    }
};

[[maybe_unused]] const auto* const g_world = ::testing::AddGlobalTestEnvironment(new GpgWorld);

class EndToEnd : public JobFixture {
  protected:
    void SetUp() override {
        ASSERT_FALSE(g_template.empty()) << "the keys of this run were not made";
        UseTemplate(g_template);
    }

    // Options as a user sets them for a signed and encrypted message.
    static void MarkEncryptEmbedded(vurd::AppContext& ctx) {
        using vurd::Opt;
        if (!ctx.options.marked(Opt::opt_e_encr)) ctx.options.click(Opt::opt_e_encr);
        ctx.options.click(Opt::opt_e_s_embed);
        ASSERT_TRUE(ctx.options.marked(Opt::opt_e_encr));
        ASSERT_TRUE(ctx.options.marked(Opt::opt_e_s_embed));
    }

    // Rita current in List1 (she was clicked), Una current in Combo1.
    static void ChooseRitaAndUna(vurd::AppContext& ctx) {
        const int rita = EntryIndex(ctx.lists.listEntries, g_rita);
        const int una = EntryIndex(ctx.lists.comboEntries, g_una);
        ASSERT_GE(rita, 0) << "Rita is not in List1";
        ASSERT_GE(una, 0) << "Una is not in Combo1";
        ctx.lists.listCurrent = rita;
        ctx.lists.listSelected.assign(ctx.lists.listEntries.size(), 0);
        ctx.lists.listSelected[static_cast<size_t>(rita)] = 1;
        ctx.lists.comboCurrent = una;
    }

    // The clipboard text encrypted and signed, then decrypted again; returns what came back.
    // encryptAnswers: what the user types in the console of the encryption.
    std::string ClipboardRoundTrip(vurd::AppContext& ctx, const std::string& text,
                                   const std::string& encryptAnswers = "") {
        using vurd::Opt;
        ctx.options.click(Opt::opt_s_clip);
        MarkEncryptEmbedded(ctx);
        ChooseRitaAndUna(ctx);
        host.clipboard = text;
        answers = encryptAnswers;
        vurd::FileEncrypt(ctx);
        const std::string encryptJob = Slurp(ctx.paths.BatchFile);
        EXPECT_NE(encryptJob.find("  0x" + g_rita + " -u  0x" + g_una + " -o "), std::string::npos)
            << encryptJob;
        EXPECT_TRUE(host.clipboard.has_value());
        const std::string armored = host.clipboard.value_or("");
        EXPECT_EQ(armored.rfind("-----BEGIN PGP MESSAGE", 0), 0u) << armored << Messages();
        EXPECT_EQ(armored.find(text), std::string::npos) << "the plaintext is still readable";
        vurd::FileDecrypt(ctx);
        EXPECT_NE(lastOutput.find("Good signature from user \"Una Owner <una@example.org>\""),
                  std::string::npos)
            << lastOutput;
        return host.clipboard.value_or("(no clipboard text)");
    }
};

// File, Encrypt... and File, Decrypt... with the clipboard as the source.
TEST_F(EndToEnd, ClipboardEncryptSignAndDecrypt) {
    auto ctx = Start();
    ASSERT_TRUE(HasKey(ctx->keys.seckeys, g_una)) << Messages();
    ASSERT_TRUE(HasKey(ctx->keys.pubkeys, g_rita)) << Messages();

    // Lines end in LF as on this desktop; no line end after the last line; a blank line inside.
    const std::string text =
        "Meet me at the old mill.\nBring the map, not the dog.\n\n  -- U. \xc3\xa4\xc3\xb6";
    EXPECT_EQ(ClipboardRoundTrip(*ctx, text), text) << Messages();

    // A text that ends in its own line end keeps it.
    const std::string withEnd = "one line\n";
    EXPECT_EQ(ClipboardRoundTrip(*ctx, withEnd), withEnd) << Messages();
    EXPECT_TRUE(host.messages.empty()) << Messages();
}

// File mode with a file name that holds blanks: encrypt (wiping the input), then decrypt under the
// original name and under the current name.
TEST_F(EndToEnd, FileEncryptAndDecryptNameWithBlanks) {
    using vurd::Opt;
    auto ctx = Start();
    ctx->options.click(Opt::opt_s_file);
    MarkEncryptEmbedded(*ctx);
    if (!ctx->options.marked(Opt::opt_e_wipe)) ctx->options.click(Opt::opt_e_wipe);
    // A binary file: no armor and no text mode, which would turn its CR LF into LF.
    if (ctx->options.marked(Opt::opt_e_armr)) ctx->options.click(Opt::opt_e_armr);
    if (ctx->options.marked(Opt::opt_e_text)) ctx->options.click(Opt::opt_e_text);
    ASSERT_FALSE(ctx->options.marked(Opt::opt_e_armr) || ctx->options.marked(Opt::opt_e_text));
    ChooseRitaAndUna(*ctx);

    const fs::path docs = dir / "my documents";
    fs::create_directories(docs);
    const fs::path plain = docs / "letter to rita.txt";
    std::string content = "Dear Rita,\r\nbinary too: ";
    for (int i = 0; i < 256; ++i) content.push_back(static_cast<char>(i));
    content += "\nend";
    Spit(plain, content);

    host.dialogAnswers = {plain.string()};
    vurd::FileEncrypt(*ctx);
    const fs::path encrypted = docs / "letter to rita.txt.pgp";
    ASSERT_TRUE(fs::exists(encrypted)) << Messages() << lastOutput;
    EXPECT_FALSE(fs::exists(plain)) << "Wipe is marked: the input should be gone";
    const std::string cipher = Slurp(encrypted);
    EXPECT_EQ(cipher.find("Dear Rita"), std::string::npos);

    // Under another name, so that the two ways of naming the output differ.
    const fs::path sent = docs / "sent to rita.pgp";
    fs::rename(encrypted, sent);

    // The original name stored in the message, beside the input.
    ctx->options.click(Opt::opt_d_orig);
    host.dialogAnswers = {sent.string()};
    vurd::FileDecrypt(*ctx);
    ASSERT_TRUE(fs::exists(plain)) << Messages() << lastOutput;
    EXPECT_EQ(Slurp(plain), content);
    EXPECT_NE(lastOutput.find("Good signature"), std::string::npos) << lastOutput;
    EXPECT_FALSE(fs::exists(docs / "sent to rita"));

    // The current name less its extension.
    ctx->options.click(Opt::opt_d_current);
    host.dialogAnswers = {sent.string()};
    vurd::FileDecrypt(*ctx);
    ASSERT_TRUE(fs::exists(docs / "sent to rita")) << Messages() << lastOutput;
    EXPECT_EQ(Slurp(docs / "sent to rita"), content);
    EXPECT_TRUE(fs::exists(sent));
    EXPECT_TRUE(host.messages.empty()) << Messages();
}

// The command-line start: the drop recipients stored from one run, "vurd -E" and "vurd -d" in
// later runs, each a program start of its own.
TEST_F(EndToEnd, CommandLineEncryptAndDecryptClipboard) {
    using vurd::Opt;
    {
        // First run: the user chooses the options, saves them, picks Rita as drop recipient.
        auto ctx = Start();
        MarkEncryptEmbedded(*ctx);
        ChooseRitaAndUna(*ctx);
        std::string why;
        ASSERT_TRUE(vurd::SaveOptions(ctx->settings, ctx->options, vurd::WindowRect{}, &why)) << why;
        const std::string drop = vurd::DropRecipients(ctx->keys, ctx->lists);
        EXPECT_EQ(drop, " 0x" + g_rita);
        ASSERT_TRUE(ctx->settings.write("DefaultTo", drop, &why)) << why;
        vurd::CloseDown(*ctx);
    }
    const std::string text = "From the command line.\nSecond line";
    host.clipboard = text;
    {
        auto ctx = Start();
        EXPECT_EQ(vurd::HandleCommandLine(*ctx, {"-E"}), 0) << Messages();
        const std::string job = Slurp(ctx->paths.BatchFile);
        EXPECT_NE(job.find("  0x" + g_rita + " -u  0x" + g_una + " -o "), std::string::npos) << job;
    }
    const std::string armored = host.clipboard.value_or("");
    ASSERT_EQ(armored.rfind("-----BEGIN PGP MESSAGE", 0), 0u) << armored << Messages();
    {
        auto ctx = Start();
        EXPECT_EQ(vurd::HandleCommandLine(*ctx, {"-d"}), 0) << Messages();
        EXPECT_NE(lastOutput.find("Good signature"), std::string::npos) << lastOutput;
    }
    EXPECT_EQ(host.clipboard.value_or(""), text) << Messages();

    // "vurd e /dir/my notes.txt" as a shell passes it unquoted: the words after the switch word
    // are one file name. Then "vurd /dir/my notes.txt.asc", one argument: Autosense decrypts.
    const fs::path notes = dir / "my notes.txt";
    const std::string noteText = "Notes, passed on the command line.\n";
    Spit(notes, noteText);
    {
        auto ctx = Start();
        EXPECT_EQ(vurd::HandleCommandLine(*ctx, {"e", (dir / "my").string(), "notes.txt"}), 0) << Messages();
    }
    const fs::path notesAsc = dir / "my notes.txt.asc";
    ASSERT_TRUE(fs::exists(notesAsc)) << Messages() << lastOutput;
    EXPECT_EQ(Slurp(notesAsc).rfind("-----BEGIN PGP MESSAGE", 0), 0u);
    fs::remove(notes);
    {
        auto ctx = Start();
        EXPECT_EQ(vurd::HandleCommandLine(*ctx, {notesAsc.string()}), 0) << Messages();
    }
    ASSERT_TRUE(fs::exists(notes)) << Messages() << lastOutput;
    EXPECT_EQ(Slurp(notes), noteText);
    EXPECT_EQ(host.clipboard.value_or(""), text) << "the file forms leave the clipboard alone";
    EXPECT_TRUE(host.messages.empty()) << Messages();
}

// Keys menu: add a key from a file, sign it, extract it armored into a file, remove it.
TEST_F(EndToEnd, KeyAddSignExtractRemove) {
    using vurd::Opt;
    auto ctx = Start();
    ctx->options.click(Opt::opt_s_file);
    ASSERT_FALSE(HasKey(ctx->keys.pubkeys, g_kim));

    // Add New from a file whose name holds a blank.
    const fs::path keyFile = dir / "kim key.asc";
    Spit(keyFile, g_kimArmored);
    host.dialogAnswers = {keyFile.string()};
    vurd::KeyAddNew(*ctx);
    ASSERT_TRUE(HasKey(ctx->keys.pubkeys, g_kim)) << Messages() << lastOutput;
    const int kim = EntryIndex(ctx->lists.listEntries, g_kim);
    ASSERT_GE(kim, 0);
    EXPECT_NE(ctx->lists.listEntries[static_cast<size_t>(kim)].find("Kim Newcomer <kim@example.org>"),
              std::string::npos);
    auto signedBy = [&](const std::string& owner, const std::string& signer) {
        return std::any_of(ctx->keys.sigs.begin(), ctx->keys.sigs.end(),
                           [&](const vurd::SigRecord& s) { return s.owner == owner && s.keyid == signer; });
    };
    EXPECT_FALSE(signedBy(g_kim, g_una));

    // Sign: Kim current in List1, Una in Combo1; pgp asks whether the key belongs to Kim.
    ctx->lists.listCurrent = kim;
    ctx->lists.comboCurrent = EntryIndex(ctx->lists.comboEntries, g_una);
    answers = "y\n";
    vurd::KeySign(*ctx);
    EXPECT_TRUE(signedBy(g_kim, g_una)) << Messages() << lastOutput;

    // Extract, armored, into a file that does not exist yet.
    const int kimNow = EntryIndex(ctx->lists.listEntries, g_kim);
    ASSERT_GE(kimNow, 0);
    ctx->lists.listSelected.assign(ctx->lists.listEntries.size(), 0);
    ctx->lists.listSelected[static_cast<size_t>(kimNow)] = 1;
    ctx->lists.listCurrent = kimNow;
    if (!ctx->options.marked(Opt::opt_e_armr)) ctx->options.click(Opt::opt_e_armr);
    const fs::path target = dir / "extracted keys.asc";
    host.dialogAnswers = {target.string()};
    vurd::KeyExtract(*ctx);
    ASSERT_TRUE(fs::exists(target)) << Messages() << lastOutput;
    const std::string extracted = Slurp(target);
    EXPECT_EQ(extracted.rfind("-----BEGIN PGP PUBLIC KEY BLOCK", 0), 0u) << extracted;
    // What was extracted is Kim's key with Una's certification on it.
    const fs::path scratch = dir / "scratch-home";
    MakeHome(scratch);
    ProcResult shown = Gpg(scratch, {"--list-packets"}, extracted);
    EXPECT_NE(shown.out.find(":user ID packet: \"Kim Newcomer <kim@example.org>\""), std::string::npos)
        << shown.out << shown.err;
    EXPECT_NE(shown.out.find("keyid " + g_unaFpr.substr(24)), std::string::npos)
        << "Una's certification is missing: " << shown.out;
    KillAgent(scratch);

    // Remove: pgp asks before it removes the key.
    const int kimAgain = EntryIndex(ctx->lists.listEntries, g_kim);
    ASSERT_GE(kimAgain, 0);
    ctx->lists.listCurrent = kimAgain;
    answers = "y\n";
    vurd::KeyRemove(*ctx);
    EXPECT_FALSE(HasKey(ctx->keys.pubkeys, g_kim)) << Messages() << lastOutput;
    EXPECT_TRUE(HasKey(ctx->keys.pubkeys, g_rita));
    EXPECT_TRUE(HasKey(ctx->keys.seckeys, g_una));
    EXPECT_TRUE(host.messages.empty()) << Messages();
}

// A user who already has a GnuPG home: GNUPGHOME names it, the PGP directory holds rings made
// from its keys, and the secret keys stay in the home.
TEST_F(EndToEnd, StartupWithExistingGnupgHome) {
    const fs::path home = dir / "gnupg";
    CopyTree(g_gnupgHome, home);
    gnupgHome = home;
    host.environment["GNUPGHOME"] = home.string();
    // A PGP directory of its own: only the rings and the pgp program.
    fs::remove_all(pgpDir);
    MakeHome(pgpDir);
    fs::remove(pgpDir / "gpg-agent.conf");
    fs::create_symlink(VURD_E2E_PGP, pgpDir / "pgp");
    ImportIntoRing(home, pgpDir / "pubring.pgp", Gpg(home, {"--export"}).out);
    ImportIntoRing(home, pgpDir / "secring.pgp", Gpg(home, {"--export", g_unaFpr}).out);
    KillAgent(home);

    auto ctx = Start();
    EXPECT_EQ(ctx->keys.seckeys.size(), 1u) << Messages() << lastOutput;
    EXPECT_TRUE(HasKey(ctx->keys.seckeys, g_una)) << Messages() << lastOutput;
    EXPECT_TRUE(HasKey(ctx->keys.pubkeys, g_una)) << Messages() << lastOutput;
    EXPECT_TRUE(HasKey(ctx->keys.pubkeys, g_rita)) << Messages() << lastOutput;
    EXPECT_EQ(ctx->lists.comboEntries.size(), 1u);
    EXPECT_EQ(ctx->lists.listEntries.size(), 2u);
    EXPECT_EQ(EntryIndex(ctx->lists.comboEntries, g_una), ctx->lists.comboCurrent);

    // The home's secret key signs and decrypts.
    // Rita's key is not certified by anyone Una trusts: pgp asks before it uses it.
    const std::string text = "Sent from a home that was there before.";
    EXPECT_EQ(ClipboardRoundTrip(*ctx, text, "y\n"), text) << Messages();
    EXPECT_NE(console.find("is not certified by anyone you trust"), std::string::npos) << console;
    EXPECT_TRUE(host.messages.empty()) << Messages();
}

// Every regular file below a directory with its content (sockets and the like left out).
std::map<std::string, std::string> FilesBelow(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = Slurp(e.path());
    return files;
}

// The first start of a user of gpg: no PGP directory, keys in ~/.gnupg and no GNUPGHOME. The
// offer creates the directory and fills its rings from the home: the own keys (those with a
// secret part) on the secret ring, every key on the public ring, the owner trust in both trust
// databases. Not one file of the home changes; the jobs then use the home's secret keys.
TEST_F(EndToEnd, FirstStartFillsTheRingsFromTheGnupgHome) {
    const fs::path home = homeDir / ".gnupg";
    CopyTree(g_gnupgHome, home);  // Una's and Rita's secret keys
    const std::string kimFile = (dir / "kim.asc").string();
    std::ofstream(kimFile) << g_kimArmored;
    ASSERT_EQ(Gpg(home, {"--import", kimFile}).exitCode, 0);  // somebody else's key
    KillAgent(home);
    fs::remove_all(pgpDir);
    const auto before = FilesBelow(home);
    host.environment.erase("GNUPGHOME");

    auto ctx = std::make_unique<vurd::AppContext>(host);
    ASSERT_TRUE(vurd::Startup(*ctx, {VURD_E2E_ASSETS}).ok);
    ctx->interpreterPath = VURD_E2E_BATCH;
    host.yesNoAnswers = {true, true};
    vurd::OfferPgpDirectory(*ctx, VURD_E2E_PGP);
    ASSERT_EQ(host.questions.size(), 2u) << Messages();
    EXPECT_NE(host.questions[1].find(home.string() + " holds keys"), std::string::npos) << host.questions[1];
    EXPECT_TRUE(host.messages.empty()) << Messages() << console;
    KillAgent(home);
    EXPECT_EQ(FilesBelow(home), before) << "the GnuPG home was changed";
    EXPECT_EQ(host.env("GNUPGHOME"), home.string());
    for (const char* made : {"pgp", "pubring.pgp", "secring.pgp", "pubring.trust", "secring.trust"})
        EXPECT_TRUE(fs::exists(pgpDir / made)) << made << "\n" << console;

    // The start goes on as always: the first listing fills the lists.
    vurd::UseStoredGnupgHome(*ctx);
    ASSERT_TRUE(vurd::WriteBatchFile(*ctx, {"echo Initializing key information..."}));
    ASSERT_TRUE(vurd::RunJob(*ctx, true));
    EXPECT_EQ(ctx->keys.seckeys.size(), 2u) << console;
    EXPECT_TRUE(HasKey(ctx->keys.seckeys, g_una) && HasKey(ctx->keys.seckeys, g_rita)) << console;
    EXPECT_FALSE(HasKey(ctx->keys.seckeys, g_kim)) << console;
    EXPECT_EQ(ctx->keys.pubkeys.size(), 3u) << console;
    EXPECT_TRUE(HasKey(ctx->keys.pubkeys, g_kim)) << console;

    // Una's ultimate owner trust came along into both trust databases.
    for (const char* trustDb : {"pubring.trust", "secring.trust"})
        EXPECT_NE(Gpg(pgpDir, {"--trustdb-name", (pgpDir / trustDb).string(), "--export-ownertrust"})
                      .out.find(g_unaFpr + ":6:"),
                  std::string::npos)
            << trustDb;
    KillAgent(pgpDir);

    // The home's secret key signs and decrypts (Rita is not certified here: pgp asks once).
    const std::string text = "Keys from the home I had.";
    EXPECT_EQ(ClipboardRoundTrip(*ctx, text, "y\n"), text) << Messages() << console;
    EXPECT_TRUE(host.messages.empty()) << Messages();
    KillAgent(home);

    // The next start finds the directory: no question, and the stored home is used again.
    vurd::testing::FakeHost again;
    again.environment = host.environment;
    again.environment.erase("GNUPGHOME");
    vurd::AppContext next(again);
    ASSERT_TRUE(vurd::Startup(next, {VURD_E2E_ASSETS}).ok);
    vurd::OfferPgpDirectory(next, VURD_E2E_PGP);
    vurd::UseStoredGnupgHome(next);
    EXPECT_TRUE(again.questions.empty());
    EXPECT_EQ(again.env("GNUPGHOME"), home.string());
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
