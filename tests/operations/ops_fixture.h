// A context over a fake desktop in a fresh directory: PGP directory, temporary directory, key
// tables with one own key and two other keys, and a job that records its batch file and writes
// what PGP would.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "keys/key_lists.h"
#include "keys/listing.h"
#include "operations/app_context.h"
#include "runner/batch/batch_word.h"
#include "runner/batch_file.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"

namespace vurd::testing {

// An option set with exactly the given marks.
inline OptionSet Marks(std::initializer_list<Opt> on) {
    OptionSet o;
    for (std::size_t i = 0; i < kOptionCount; ++i) o.unmark(static_cast<Opt>(i));
    for (Opt x : on) o.mark(x);
    return o;
}

inline KeyRecord Key(const std::string& id, const std::string& user) {
    KeyRecord r;
    r.bits = 1024;
    r.keyid = id;
    r.date = "1994/05/01";
    r.userid = user;
    r.entry = FormatEntry(r.bits, id, r.date, user);
    return r;
}

// The own key; it is on the secret ring too.
inline const std::string kOwn = "5E6F70";
// Two other public keys.
inline const std::string kOther = "A1B2C3";
inline const std::string kThird = "D4E5F6";

class OpsTest : public ::testing::Test {
  protected:
    TempDir root;
    FakeHost host;
    AppContext ctx{host};
    std::string pgpDir, tempDir;
    std::vector<std::string> batches;      // the batch file as each job saw it
    std::optional<std::string> pgpOutput;  // what the job writes into ClipOutFile
    std::function<void()> duringJob;       // runs while the job runs

    void SetUp() override {
        pgpDir = root.file("pgp");
        tempDir = root.file("tmp");
        ::mkdir(pgpDir.c_str(), 0700);
        ::mkdir(tempDir.c_str(), 0700);
        ::mkdir(root.file("cfg").c_str(), 0700);
        ctx.paths = MakeWorkingPaths(pgpDir, tempDir, root.file("cfg/vurd.ini"));
        ctx.settings = Settings(ctx.paths.SettingsFile, ctx.paths.RingSettingsFile);
        ctx.interpreterPath = "/usr/bin/vurd-batch";
        ctx.options = Marks({Opt::opt_s_file, Opt::opt_d_current, Opt::opt_e_encr, Opt::opt_e_s_none});
        host.onJob = [this](const ConsoleCommand&) {
            batches.push_back(ReadAll(ctx.paths.BatchFile));
            WriteAll(ctx.paths.SecListFile, "");
            WriteAll(ctx.paths.PubListFile, "");
            if (pgpOutput) WriteAll(ctx.paths.ClipOutFile, *pgpOutput);
            if (duringJob) duringJob();
            return JobOutcome{true, ""};
        };
    }

    // Secret ring: the own key. Public ring: other, own, third. Combo1 shows the own key.
    void LoadKeys() {
        ctx.keys.seckeys = {Key(kOwn, "Me <me@example.org>")};
        ctx.keys.pubkeys = {Key(kOther, "Other <o@example.org>"), Key(kOwn, "Me <me@example.org>"),
                            Key(kThird, "Third <t@example.org>")};
        FillKeyLists(ctx.keys, ctx.lists);
    }
    // Makes entry i of List1 current (and selected).
    void Current(int i) {
        ctx.lists.listCurrent = i;
        ctx.lists.listSelected.assign(ctx.lists.listEntries.size(), 0);
        ctx.lists.listSelected[static_cast<std::size_t>(i)] = 1;
    }

    void Store(const std::string& key, const std::string& value) {
        std::string err;
        ASSERT_TRUE(ctx.settings.write(key, value, &err)) << err;
    }

    std::string Pgp() const { return ctx.paths.PgpCommand; }
    std::string File(const std::string& name, const std::string& content) const {
        std::string path = root.file(name);
        WriteAll(path, content);
        return path;
    }

    // A batch file as written: the fixed first lines, the job's lines and, for a refreshing
    // job, the key listing lines of the current rings.
    std::string Batch(const std::vector<std::string>& lines, bool refresh) const {
        std::vector<std::string> all{"@echo off", "cls"};
        all.insert(all.end(), lines.begin(), lines.end());
        if (refresh) {
            auto q = [](const std::string& name) { return *QuoteBatchWord(name, nullptr); };
            auto r = RefreshLines(ctx.paths.PgpCommand, q(ctx.paths.SecRingPath), q(ctx.paths.PubRingPath),
                                  q(ctx.paths.SecListFile), q(ctx.paths.PubListFile));
            all.insert(all.end(), r.begin(), r.end());
        }
        return JoinBatchLines(all);
    }

    std::vector<std::string> Titles() const {
        std::vector<std::string> t;
        for (const auto& m : host.messages) t.push_back(m.title);
        return t;
    }
};

}  // namespace vurd::testing
