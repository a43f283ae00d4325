#!/usr/bin/env python3
"""pgp -km (the move from an old key to a new one) with real parts: a PGP 2.x key pair made here by
make_v3.py and a 1024-bit version-4 key; the pass phrases typed through a pseudo-terminal; what the
command made checked as correspondents would, with stock GnuPG 1.4 and stock GnuPG 2 in fresh homes.
Also the `weak` report of listings, one key of each kind.

migrate_test.py PGP_EXE MAKE_V3
"""
import os
import re
import http.server
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.parse

PGP = MAKE_V3 = None
WAIT_LIMIT = 120  # seconds: only a bound for waiting on pgp's next question, never a measurement
OLD_PASS, NEW_PASS, FOUR_PASS = "old pass", "new pass", "four pass"


def run(argv, stdin=b"", env=None, check=True):
    r = subprocess.run(argv, input=stdin, capture_output=True, env=env)
    if check and r.returncode != 0:
        raise AssertionError("%s failed: %s" % (argv, r.stderr.decode(errors="replace")))
    return r


def gpg(home, *args, stdin=b"", check=True):
    return run(["gpg", "--homedir", home, "--batch", "--pinentry-mode", "loopback", "--passphrase", "",
                "--status-fd", "2"] + list(args), stdin, check=check)


def gpg1(home, *args, stdin=b""):
    # A PGP 2.x user's own GnuPG 1.4: PGP 2.x keys sign with MD5, which gpg1 takes only when told.
    return run(["gpg1", "--homedir", home, "--batch", "--allow-weak-digest-algos", "--status-fd", "2"] +
               list(args), stdin, check=False)


def new_home(base, name):
    home = os.path.join(base, name)
    os.makedirs(home, mode=0o700)
    return home


def kill_agent(home):
    subprocess.run(["gpgconf", "--homedir", home, "--kill", "all"], capture_output=True)


def slurp(path):
    with open(path, "rb") as f:
        return f.read()


def key_packets(data):
    """The packets of a ring or key file as (tag, body), without gpg's ring trust packets: gpg1 may
    rewrite a ring with other length headers, the packets stay the same."""
    sys.path.insert(0, os.path.dirname(MAKE_V3))
    import make_v3
    return [(tag, bytes(body)) for tag, body in make_v3.packets(data) if tag != 12]


def holds(ring, key):
    """True when the packets of `key` stand in `ring`, one after the other, unchanged."""
    r, k = key_packets(ring), key_packets(key)
    return any(r[i:i + len(k)] == k for i in range(len(r) - len(k) + 1))


def reports(path):
    return slurp(path).decode().splitlines() if os.path.exists(path) else []


def on_terminal(argv, env, answers, report, at_prompt=None):
    """Runs pgp on a pseudo-terminal, the report channel on descriptor 3: each answer is typed once its
    question has appeared (in order). at_prompt(n) is called when question n appears. Returns the exit
    status and everything shown."""
    pid, master = os.forkpty()
    if pid == 0:
        fd = os.open(report, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
        if fd != 3:
            os.dup2(fd, 3)
        os.set_inheritable(3, True)
        os.execve(argv[0], argv, dict(env, VURD_REPORT_FD="3"))
    shown, nxt, frm = "", 0, 0
    while True:
        ready, _, _ = select.select([master], [], [], WAIT_LIMIT)
        if not ready:
            os.kill(pid, 9)
            raise AssertionError("pgp asked nothing more; shown so far:\n" + shown)
        try:
            data = os.read(master, 4096)
        except OSError:  # EIO: pgp has ended
            break
        if not data:
            break
        shown += data.decode(errors="replace")
        while nxt < len(answers):
            at = shown.find(answers[nxt][0], frm)
            if at < 0:
                break
            if at_prompt:
                at_prompt(nxt)
            os.write(master, (answers[nxt][1] + "\n").encode())
            frm = at + len(answers[nxt][0])
            nxt += 1
    os.close(master)
    _, status = os.waitpid(pid, 0)
    if nxt != len(answers):
        raise AssertionError("pgp did not ask %r; shown:\n%s" % (answers[nxt][0], shown))
    return os.waitstatus_to_exitcode(status), shown


class Material:
    base = old_id = old_fpr = four_fpr = None


def make_material():
    m = Material()
    m.base = tempfile.mkdtemp(prefix="pgp-migrate-")
    gen = new_home(m.base, "gen-v3")
    gpg(gen, "--quick-generate-key", "tmp <tmp@example.org>", "rsa1024", "default", "never")
    with open(os.path.join(m.base, "v3.v4sec"), "wb") as f:
        f.write(gpg(gen, "--export-secret-keys").stdout)
    kill_agent(gen)
    out = run(["python3", MAKE_V3, os.path.join(m.base, "v3.v4sec"), "Old Timer <old@example.org>",
               "800000000", os.path.join(m.base, "old"), OLD_PASS]).stdout.decode().split()
    m.old_id, m.old_fpr = out[0], out[1]
    four = new_home(m.base, "gen-four")
    run(["gpg", "--homedir", four, "--batch", "--pinentry-mode", "loopback", "--passphrase", FOUR_PASS,
         "--quick-generate-key", "Four Old <four@example.org>", "rsa1024", "default", "never"])
    m.four_fpr = re.search(r"^fpr:+([0-9A-F]{40}):", gpg(four, "--with-colons", "--list-keys").stdout.decode(),
                           re.M).group(1)
    m.four_home = four
    return m


M = None


class InPgpDir(unittest.TestCase):
    """Each test in a PGP directory of its own, without PGPPASS; reports go to job.report."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="t-", dir=M.base)
        os.chmod(self.dir, 0o700)
        self.report = os.path.join(self.dir, "job.report")
        self.env = {k: v for k, v in os.environ.items() if k not in ("PGPPASS", "GNUPGHOME", "VURD_REPORT_FD")}
        self.env["PGPPATH"] = self.dir
        self.env["TERM"] = "dumb"

    def tearDown(self):
        kill_agent(self.dir)

    def pub(self):
        return os.path.join(self.dir, "pubring.pgp")

    def sec(self):
        return os.path.join(self.dir, "secring.pgp")

    def v3_rings(self):
        shutil.copy(os.path.join(M.base, "old.pub"), self.pub())
        shutil.copy(os.path.join(M.base, "old.sec"), self.sec())

    def new_key_of(self, lines):
        for line in lines:
            if line.startswith("report newkey "):
                return line.split(" ")[2:4]
        self.fail("no newkey report in %s" % lines)

    @staticmethod
    def groups(fpr):
        if len(fpr) == 32:
            pairs = [fpr[i:i + 2] for i in range(0, 32, 2)]
            return " ".join(pairs[:8]) + "  " + " ".join(pairs[8:])
        quads = [fpr[i:i + 4] for i in range(0, 40, 4)]
        return " ".join(quads[:5]) + "  " + " ".join(quads[5:])


class Move(InPgpDir):

    def test_pgp2_key_moved_on_a_terminal_and_checked_by_correspondents(self):
        self.v3_rings()
        old_pub, old_sec = slurp(self.pub()), slurp(self.sec())
        answers = [('User ID "Old Timer <old@example.org>": ', "Old Timer <timer@example.net>"),
                   ("Enter for 1): ", ""), ("Enter pass phrase: ", NEW_PASS),
                   ("Enter same pass phrase again: ", NEW_PASS), ("Enter pass phrase: ", OLD_PASS),
                   ("Send the new key to the key server", "n"), ("Make a revocation of the old key", "y")]
        code, shown = on_terminal([PGP, "-km", "0x" + M.old_id[-8:]], self.env, answers, self.report)
        self.assertEqual(code, 0, shown)
        lines = reports(self.report)
        new_id, new_fpr = self.new_key_of(lines)
        self.assertIn("report newkey %s %s Old Timer <timer@example.net>" % (new_id, new_fpr), lines)
        steps = [line.split(" ")[2:] for line in lines if line.startswith("report migration ")]
        self.assertEqual(steps, [["newkey", "done"], ["certify-new", "done"], ["certify-old", "skipped"],
                                 ["statement", "done"], ["export", "done"], ["send", "declined"],
                                 ["revocation", "done"]])
        names = ["transition-%s.txt" % new_id, "transition-%s.txt.asc" % new_id, "key-%s.asc" % new_id,
                 "revoke-0x%s.asc" % M.old_id[-8:]]
        self.assertEqual([line for line in lines if line.startswith("report wrote ")],
                         ["report wrote " + os.path.join(self.dir, n) for n in names])
        # The old key as it was: its packets, public and secret, are still in the rings.
        self.assertTrue(holds(slurp(self.pub()), old_pub))
        self.assertTrue(holds(slurp(self.sec()), old_sec))
        self.assertNotIn("MyName", shown)  # the window sets the signer itself from the newkey report
        # gpg1's own dialogue (its key listing, its notes on the pass phrase) is answered by pgp, unseen.
        for said in ("Are you sure that you want to sign", "Reading passphrase", "Secret key is available"):
            self.assertNotIn(said, shown)
        statement = slurp(os.path.join(self.dir, names[0])).decode()
        for fpr in (M.old_fpr, new_fpr):
            self.assertIn(self.groups(fpr), statement)
        self.assertIn("the old key is weak today: RSA of 1024 bits", " ".join(statement.split()))
        self.assertLessEqual(max(len(line) for line in statement.splitlines()), 80)
        self.assertIn(names[2], statement)
        self.check_as_gpg1_correspondent(names, new_fpr)
        self.check_as_gpg2_correspondent(names, new_fpr)
        revocation = gpg(new_home(self.dir, "look"), "--list-packets", os.path.join(self.dir, names[3])).stdout
        self.assertIn(b"sigclass 0x20", revocation)
        self.assertIn(b"keyid " + M.old_id.encode(), revocation)

    def check_as_gpg1_correspondent(self, names, new_fpr):
        # Knows the old key; takes the new one from the file and trusts it for the old key's certification.
        home = new_home(self.dir, "gpg1-friend")
        gpg1(home, "--import", os.path.join(M.base, "old.pub"))
        gpg1(home, "--import", os.path.join(self.dir, names[2]))
        sigs = gpg1(home, "--with-colons", "--check-sigs", new_fpr).stdout.decode()
        self.assertRegex(sigs, r"(?m)^sig:!::1:%s:" % M.old_id, sigs)
        verified = gpg1(home, "--verify", os.path.join(self.dir, names[1]), os.path.join(self.dir, names[0]))
        self.assertIn(b"[GNUPG:] GOODSIG " + M.old_id.encode(), verified.stderr)

    def check_as_gpg2_correspondent(self, names, new_fpr):
        home = new_home(self.dir, "gpg2-friend")
        gpg(home, "--import", os.path.join(self.dir, names[2]))
        verified = gpg(home, "--verify", os.path.join(self.dir, names[0]), check=False)
        self.assertIn(b"[GNUPG:] GOODSIG " + new_fpr[-16:].encode(), verified.stderr)
        # gpg 2 keeps the PGP 2.x key's certification on the new key when it imports it.
        sigs = gpg(home, "--with-colons", "--list-sigs", new_fpr).stdout.decode()
        self.assertRegex(sigs, r"(?m)^sig:.*:%s:" % M.old_id)
        kill_agent(home)

    def test_wrong_pass_phrase_for_the_old_key_leaves_the_rings_as_before_that_step(self):
        self.v3_rings()
        before = {}

        def snapshot(n):
            if n == 4:  # the old key's pass phrase is asked: the new key is made, nothing else yet
                before["pub"], before["sec"] = slurp(self.pub()), slurp(self.sec())

        answers = [("Old Timer <old@example.org>\": ", ""), ("Enter for 1): ", "1"),
                   ("Enter pass phrase: ", NEW_PASS), ("Enter same pass phrase again: ", NEW_PASS)]
        answers += [("Enter pass phrase: ", "wrong")] * 3
        code, shown = on_terminal([PGP, "-km", "0x" + M.old_id[-6:]], self.env, answers, self.report, snapshot)
        self.assertEqual(code, 1, shown)
        self.assertIn("Wrong pass phrase; try again (1 try left).", shown)
        self.assertIn("Steps done: newkey.", shown)
        self.assertEqual(slurp(self.pub()), before["pub"])
        self.assertEqual(slurp(self.sec()), before["sec"])
        lines = reports(self.report)
        steps = [line.split(" ")[2:] for line in lines if line.startswith("report migration ")]
        self.assertEqual(steps, [["newkey", "done"], ["certify-new", "failed"]] +
                         [[s, "skipped"] for s in ("certify-old", "statement", "export", "send", "revocation")])
        self.assertRegex(lines[-1], r"^report failed bad-passphrase certifying the new key")

    def test_version_4_key_moved_with_pgppass_both_ways_certified(self):
        key = gpg(M.four_home, "--export", M.four_fpr).stdout
        secret = run(["gpg", "--homedir", M.four_home, "--batch", "--pinentry-mode", "loopback", "--passphrase",
                      FOUR_PASS, "--export-secret-keys", M.four_fpr]).stdout
        env = dict(self.env, PGPPASS=FOUR_PASS)
        with open(os.path.join(self.dir, "four.asc"), "wb") as f:
            f.write(secret)
        run([PGP, "-ka", os.path.join(self.dir, "four.asc"), "+force=on"], env=env)
        r = run(["sh", "-c", 'exec "$0" "$@" 3>>"$R"', PGP, "-km", "0x" + M.four_fpr[-8:]],
                stdin=b"\n2\n", env=dict(env, VURD_REPORT_FD="3", R=self.report), check=False)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = reports(self.report)
        new_id, new_fpr = self.new_key_of(lines)
        steps = [line.split(" ")[2:] for line in lines if line.startswith("report migration ")]
        # Without a terminal nothing is sent, and the revocation (default no) is not made.
        self.assertEqual(steps, [["newkey", "done"], ["certify-new", "done"], ["certify-old", "done"],
                                 ["statement", "done"], ["export", "done"], ["send", "declined"],
                                 ["revocation", "declined"]])
        self.assertIn(b"rsa4096", r.stderr)
        ring = ["--no-default-keyring", "--keyring", self.pub()]
        listed = gpg(self.dir, *ring, "--with-colons", "--check-sigs").stdout.decode()
        blocks = {b[:200].split(":")[4]: b for b in re.split(r"(?m)^(?=pub:)", listed) if b.startswith("pub:")}
        self.assertRegex(blocks[new_fpr[-16:]], r"(?m)^sig:!::1:%s:" % M.four_fpr[-16:])
        self.assertRegex(blocks[M.four_fpr[-16:]], r"(?m)^sig:!::1:%s:" % new_fpr[-16:])
        home = new_home(self.dir, "gpg2-friend")
        gpg(home, "--import", stdin=key)
        gpg(home, "--import", os.path.join(self.dir, "key-%s.asc" % new_id))
        for signed, data in (("transition-%s.txt" % new_id, None), ("transition-%s.txt.asc" % new_id,
                                                                     "transition-%s.txt" % new_id)):
            argv = ["--verify", os.path.join(self.dir, signed)] + ([os.path.join(self.dir, data)] if data else [])
            self.assertIn(b"[GNUPG:] GOODSIG", gpg(home, *argv, check=False).stderr)
        kill_agent(home)


class Expired(InPgpDir):
    def test_expired_old_key_neither_certifies_nor_signs_and_the_statement_says_so(self):
        home = new_home(self.dir, "gen-expired")
        opts = ["--homedir", home, "--batch", "--pinentry-mode", "loopback", "--passphrase", FOUR_PASS]
        run(["gpg"] + opts + ["--faked-system-time", "20200101T000000", "--quick-generate-key",
                              "Gone Old <gone@example.org>", "rsa2048", "default", "2021-01-01"])
        keys = run(["gpg"] + opts + ["--export"]).stdout + run(["gpg"] + opts + ["--export-secret-keys"]).stdout
        kill_agent(home)
        with open(os.path.join(self.dir, "gone.pgp"), "wb") as f:
            f.write(keys)
        env = dict(self.env, PGPPASS=FOUR_PASS)
        run([PGP, "-ka", os.path.join(self.dir, "gone.pgp"), "+force=on"], env=env)
        r = run(["sh", "-c", 'exec "$0" "$@" 3>>"$R"', PGP, "-km", "Gone Old"], stdin=b"\n\n",
                env=dict(env, VURD_REPORT_FD="3", R=self.report), check=False)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = reports(self.report)
        new_id, _ = self.new_key_of(lines)
        steps = [line.split(" ")[2:] for line in lines if line.startswith("report migration ")]
        self.assertEqual(steps[:4], [["newkey", "done"], ["certify-new", "skipped"], ["certify-old", "skipped"],
                                     ["statement", "done"]])
        self.assertFalse(os.path.exists(os.path.join(self.dir, "transition-%s.txt.asc" % new_id)))
        statement = " ".join(slurp(os.path.join(self.dir, "transition-%s.txt" % new_id)).decode().split())
        self.assertIn("the old key is weak today: it has expired", statement)
        self.assertIn("only: the old key has expired and can no longer sign", statement)


class Upload(http.server.BaseHTTPRequestHandler):
    """A key server on the loopback address that takes keys (HKP's POST /pks/add) and keeps them."""
    received = []

    def log_message(self, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path == "/pks/add":
            Upload.received.append(urllib.parse.parse_qs(body.decode())["keytext"][0])
        self.send_response(200 if self.path == "/pks/add" else 404)
        self.send_header("Content-Length", "0")
        self.end_headers()


class Send(InPgpDir):
    def test_new_key_sent_to_the_key_server_when_the_user_says_yes(self):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Upload)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        url = "hkp://127.0.0.1:%d" % server.server_address[1]
        key = gpg(M.four_home, "--export", M.four_fpr).stdout
        secret = run(["gpg", "--homedir", M.four_home, "--batch", "--pinentry-mode", "loopback", "--passphrase",
                      FOUR_PASS, "--export-secret-keys", M.four_fpr]).stdout
        with open(os.path.join(self.dir, "four.asc"), "wb") as f:
            f.write(key + secret)
        run([PGP, "-ka", os.path.join(self.dir, "four.asc"), "+force=on"], env=dict(self.env, PGPPASS=FOUR_PASS))
        answers = [("Four Old <four@example.org>\": ", ""), ("Enter for 1): ", ""), ("Enter pass phrase: ", NEW_PASS),
                   ("Enter same pass phrase again: ", NEW_PASS), ("Enter pass phrase: ", FOUR_PASS),
                   ("Send the new key to the key server %s? (y/N) " % url, "y"),
                   ("Make a revocation of the old key", "")]
        try:
            code, shown = on_terminal([PGP, "-km", "0x" + M.four_fpr[-8:], "+keyserver=" + url], self.env,
                                      answers, self.report)
        finally:
            server.shutdown()
        self.assertEqual(code, 0, shown)
        lines = reports(self.report)
        new_id, new_fpr = self.new_key_of(lines)
        self.assertIn("report migration send done", lines)
        self.assertIn("report migration revocation declined", lines)
        self.assertEqual(len(Upload.received), 1)
        home = new_home(self.dir, "server-copy")
        gpg(home, "--import", stdin=Upload.received[0].encode())
        self.assertIn(new_fpr, gpg(home, "--with-colons", "--list-keys").stdout.decode())
        self.assertIn("and on the key server " + url, " ".join(
            slurp(os.path.join(self.dir, "transition-%s.txt" % new_id)).decode().split()))


class Weak(unittest.TestCase):
    """The weak report for each kind of weak key, and its replay from the kept listing."""

    def test_weak_reports(self):
        d = tempfile.mkdtemp(prefix="weak-", dir=M.base)
        os.chmod(d, 0o700)
        home = new_home(d, "gen")
        # (A version-4 key self-signed with MD5 never reaches a ring: gpg refuses its user IDs. MD5
        # self-signatures are those of PGP 2.x keys, test_pgp2_key_weak.)
        cases = [  # user ID, gpg's options and key, expected words ("" = not weak)
            ("Rsa Small <rs@example.org>", [], "rsa1024", "rsa=1024"),
            ("Dsa Small <ds@example.org>", [], "dsa1024", "dsa=1024,selfsig=sha1"),
            ("Sha One <s1@example.org>", ["--cert-digest-algo", "SHA1"], "ed25519", "selfsig=sha1"),
            ("Expired <ex@example.org>", ["--faked-system-time", "20200101T000000"], "ed25519", "expired"),
            ("Strong <st@example.org>", [], "ed25519", ""),
        ]
        ids = {}
        for uid, opts, algo, _ in cases:
            expiry = "2021-01-01" if "Expired" in uid else "never"
            gpg(home, *opts, "--quick-generate-key", uid, algo, "sign", expiry)
            listed = gpg(home, "--with-colons", "--list-keys", uid).stdout.decode()
            ids[uid] = re.search(r"(?m)^pub:[^:]*:\d+:\d+:([0-9A-F]{16}):", listed).group(1)
        kill_agent(home)
        with open(os.path.join(d, "all.pgp"), "wb") as f:
            f.write(gpg(home, "--export").stdout)
        env = {k: v for k, v in os.environ.items() if k not in ("PGPPASS", "GNUPGHOME")}
        env["PGPPATH"] = d
        run([PGP, "-ka", os.path.join(d, "all.pgp")], env=env)
        report = os.path.join(d, "job.report")
        listings, kept = [], os.path.join(d, "pubring.listing")
        # The first listing after new keys updates the trust database and is not kept; the second is
        # kept; the third comes from the kept one, its reports too (the kept file is not written again).
        for n in range(3):
            if n == 2:
                made = os.stat(kept)
            r = run(["sh", "-c", 'exec "$0" "$@" 3>"$R"', PGP, "-kvv"], env=dict(env, VURD_REPORT_FD="3", R=report))
            listings.append((r.stdout, [line for line in reports(report) if line.startswith("report weak ")]))
        self.assertEqual((made.st_ino, made.st_mtime_ns), (os.stat(kept).st_ino, os.stat(kept).st_mtime_ns))
        self.assertEqual(listings[0], listings[2])
        self.assertEqual(listings[1], listings[2])
        # The reports leave the listing as it was: the same bytes without a report channel.
        self.assertEqual(run([PGP, "-kvv"], env=env).stdout, listings[0][0])
        expected = ["report weak 0x%s %s" % (ids[uid][-8:], words) for uid, _, _, words in cases if words]
        self.assertEqual(sorted(listings[0][1]), sorted(expected))
        kill_agent(d)

    def test_pgp2_key_weak(self):
        d = tempfile.mkdtemp(prefix="weak3-", dir=M.base)
        shutil.copy(os.path.join(M.base, "old.pub"), os.path.join(d, "pubring.pgp"))
        report = os.path.join(d, "job.report")
        env = {k: v for k, v in os.environ.items() if k not in ("PGPPASS", "GNUPGHOME")}
        run(["sh", "-c", 'exec "$0" "$@" 3>"$R"', PGP, "-kvvc"], env=dict(env, PGPPATH=d, VURD_REPORT_FD="3", R=report))
        self.assertIn("report weak 0x%s rsa=1024,v3,selfsig=md5" % M.old_id[-8:], reports(report))
        kill_agent(d)


if __name__ == "__main__":
    PGP, MAKE_V3 = os.path.abspath(sys.argv[1]), sys.argv[2]
    M = make_material()
    try:
        result = unittest.main(argv=sys.argv[:1], exit=False, verbosity=2).result
    finally:
        kill_agent(M.four_home)
        shutil.rmtree(M.base, ignore_errors=True)
    sys.exit(0 if result.wasSuccessful() else 1)
