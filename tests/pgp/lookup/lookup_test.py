#!/usr/bin/env python3
"""pgp -kf (look a key up) and -ku (refresh keys) against a real SKS key server on the loopback address,
and against a small fake server for answers a real one would not give.

Run inside private_net.sh: the network namespace has only the loopback interface, so no lookup can
leave the machine (a mail domain's Web Key Directory and the default key server fail at once).

lookup_test.py PGP_EXE
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import hashlib
import tempfile
import time
import unittest
import urllib.error
import urllib.request

PGP = None
HERE = os.path.dirname(os.path.abspath(__file__))
FAKE = os.path.join(HERE, "fake_hkp.py")
FLOOD = os.path.join(HERE, "flood_key.py")
WAIT_LIMIT = 120  # seconds: only a bound for waiting on an event, never a measurement


def free_port():
    # In the private namespace nothing else binds ports, so the port stays free until it is used.
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def default_stop_signals():
    for sig in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, signal.SIG_DFL)


def wait_for(what, check):
    end = time.monotonic() + WAIT_LIMIT
    while time.monotonic() < end:
        if check():
            return
        time.sleep(0.05)
    raise AssertionError("gave up waiting for " + what)


def http_status(url):
    try:
        with urllib.request.urlopen(url, timeout=10) as r:
            return r.status
    except urllib.error.HTTPError as e:
        return e.code
    except OSError:
        return None


class Sks:
    """SKS with its own database in a temporary folder, on a free loopback port."""

    def __init__(self, base):
        self.base = base
        for d in ("var/run/sks", "var/log/sks", "var/lib/sks"):
            os.makedirs(os.path.join(base, d))
        open(os.path.join(base, "membership"), "w").close()
        open(os.path.join(base, "sksconf"), "w").close()
        subprocess.run(["sks", "build", "-basedir", base, "-stdoutlog"], cwd=base, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        self.port = free_port()
        self.url = "hkp://127.0.0.1:%d" % self.port
        self.proc = None
        self.start()

    def start(self):
        self.log = open(os.path.join(self.base, "db.out"), "ab")
        self.proc = subprocess.Popen(["sks", "db", "-basedir", self.base, "-hkp_address", "127.0.0.1", "-hkp_port",
                                      str(self.port), "-stdoutlog", "-disable_mailsync"], cwd=self.base,
                                     stdout=self.log, stderr=subprocess.STDOUT)
        wait_for("sks to answer", lambda: http_status(
            "http://127.0.0.1:%d/pks/lookup?op=stats" % self.port) is not None)

    def stop(self):
        if self.proc:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait()
            self.proc = None
            self.log.close()

    def has(self, search):
        return http_status("http://127.0.0.1:%d/pks/lookup?op=get&options=mr&search=%s" %
                           (self.port, search)) == 200


class Fake:
    """fake_hkp.py in one of its modes."""

    def __init__(self, tmp, *mode):
        portfile = os.path.join(tmp, "fake-port-%d" % time.monotonic_ns())
        self.seen = portfile + ".seen"  # made by the modes silent and trickle when a request came
        self.proc = subprocess.Popen([sys.executable, FAKE, portfile] + list(mode))
        wait_for("the fake server's port", lambda: os.path.exists(portfile))
        with open(portfile) as f:
            self.port = int(f.read())
        self.url = "hkp://127.0.0.1:%d" % self.port

    def stop(self):
        self.proc.kill()
        self.proc.wait()


class World:
    """The correspondents: a GnuPG home of stock gpg that makes keys and sends them to the server."""

    def __init__(self, home):
        self.home = home
        os.makedirs(home, mode=0o700)

    def gpg(self, *args, input=None, server=None):
        argv = ["gpg", "--homedir", self.home, "--batch", "--no-tty", "--pinentry-mode", "loopback",
                "--passphrase", ""]
        if server:
            argv += ["--keyserver", server]
        r = subprocess.run(argv + list(args), input=input, capture_output=True)
        if r.returncode != 0:
            raise AssertionError("gpg %s: %s" % (args, r.stderr.decode(errors="replace")))
        return r.stdout

    def make(self, uid):
        self.gpg("--quick-gen-key", uid, "ed25519", "default", "never")
        out = self.gpg("--with-colons", "--list-keys", "=" + uid).decode()
        return [line.split(":")[9] for line in out.splitlines() if line.startswith("fpr:")][0]

    def send(self, server, fpr):
        self.gpg("--send-keys", fpr, server=server.url)

    def kill_daemons(self):
        subprocess.run(["gpgconf", "--homedir", self.home, "--kill", "all"])


class LookupTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vurd-lookup-test-")
        cls.sks = Sks(os.path.join(cls.tmp, "sks"))
        cls.world = World(os.path.join(cls.tmp, "world"))
        w = cls.world
        cls.bob = w.make("Bob Single <bob@example.org>")
        cls.alice1 = w.make("Alice First <alice@example.org>")
        cls.alice2 = w.make("Alice Second <alice@example.org>")
        cls.carol_evil = w.make("Carol <carol@example.org.evil>")
        cls.dave = w.make("Dave Later <dave@example.org>")
        cls.erin = w.make("Erin Signer <erin@example.org>")
        cls.frank = w.make("Frank Gone <frank@example.org>")
        for f in (cls.bob, cls.alice1, cls.alice2, cls.carol_evil, cls.dave, cls.erin, cls.frank):
            w.send(cls.sks, f)
        for f in (cls.bob, cls.alice1, cls.alice2, cls.carol_evil, cls.dave, cls.erin, cls.frank):
            wait_for("key %s on the server" % f, lambda f=f: cls.sks.has("0x" + f))

    @classmethod
    def tearDownClass(cls):
        cls.sks.stop()
        cls.world.kill_daemons()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="pgp-", dir=self.tmp)
        self.ring = os.path.join(self.dir, "pubring.pgp")
        self.server = self.sks.url
        self.fakes = []

    def tearDown(self):
        for f in self.fakes:
            f.stop()

    def fake(self, *mode):
        f = Fake(self.tmp, *mode)
        self.fakes.append(f)
        return f

    def pgp(self, *args, answers=None, server=None, config=True, extra_env=None, pass_fds=()):
        if answers is None:  # a look-up asks before it adds each key: unless told, the answer is yes
            answers = "y\n" if args and args[0] == "-kf" else ""
        env = dict(os.environ, PGPPATH=self.dir, GNUPGHOME=self.dir, TMPDIR=self.dir)
        env.pop("VURD_REPORT_FD", None)
        if extra_env:
            env.update(extra_env)
        if config:
            with open(os.path.join(self.dir, "config.txt"), "w") as f:
                f.write("keyserver=%s\r\n" % (server or self.server))
        r = subprocess.run([PGP] + list(args), input=answers.encode(), capture_output=True, env=env,
                           pass_fds=pass_fds)
        return r.returncode, r.stdout.decode(errors="replace") + r.stderr.decode(errors="replace"), r

    def start_pgp(self, *args, server):
        env = dict(os.environ, PGPPATH=self.dir, GNUPGHOME=self.dir, TMPDIR=self.dir)
        env.pop("VURD_REPORT_FD", None)
        with open(os.path.join(self.dir, "config.txt"), "w") as f:
            f.write("keyserver=%s\r\n" % server)
        # The signals this test sends are given to pgp unignored, also when the tests run under nohup.
        return subprocess.Popen([PGP] + list(args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, env=env, preexec_fn=default_stop_signals)

    def lookup_homes(self):
        return [n for n in os.listdir(self.dir) if n.startswith("vurd-lookup-")]

    def helpers_of_lookup_homes(self):
        """Processes (dirmngr, gpg-agent, gpg) whose command line names a lookup home of this test."""
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    cmdline = f.read()
                with open("/proc/%s/stat" % pid) as f:
                    state = f.read().rsplit(")", 1)[1].split()[0]
            except OSError:
                continue
            if state not in ("Z", "X") and (self.dir + "/vurd-lookup-").encode() in cmdline:
                found.append(cmdline.replace(b"\0", b" ").decode(errors="replace"))
        return found

    def assert_nothing_left(self):
        wait_for("the lookup home's helpers to end", lambda: not self.helpers_of_lookup_homes())
        self.assertEqual(self.lookup_homes(), [])

    def reported(self, *args, extra_env=None, **kw):
        """pgp's exit code, console and report lines."""
        path = os.path.join(self.dir, "outcome")
        if os.path.exists(path):
            os.remove(path)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
        try:
            rc, out, r = self.pgp(*args, extra_env=dict(extra_env or {}, VURD_REPORT_FD=str(fd)), pass_fds=(fd,),
                                  **kw)
        finally:
            os.close(fd)
        with open(path) as f:
            return rc, out, f.read()

    def fingerprints(self):
        if not os.path.exists(self.ring):
            return set()
        out = subprocess.run(["gpg", "--homedir", self.dir, "--no-default-keyring", "--keyring", self.ring,
                              "--with-colons", "--list-keys"], capture_output=True).stdout.decode()
        return {line.split(":")[9] for line in out.splitlines() if line.startswith("fpr:")} & self.all_primary()

    def all_primary(self):
        return {self.bob, self.alice1, self.alice2, self.carol_evil, self.dave, self.erin, self.frank}

    def ring_bytes(self):
        if not os.path.exists(self.ring):
            return None
        with open(self.ring, "rb") as f:
            return f.read()

    def grouped(self, fpr):
        g = [fpr[i:i + 4] for i in range(0, 40, 4)]
        return " ".join(g[:5]) + "  " + " ".join(g[5:])

    # ------------------------------------------------------------------ look up

    def test_one_key_by_mail_id_and_fingerprint(self):
        cases = [
            ("bob@example.org", "mail address"),
            ("Bob <BOB@Example.org>", "mail address in a user ID form, any case"),
            ("0x" + self.bob[-8:], "8-digit key ID"),
            ("0x" + self.bob[-16:].lower(), "16-digit key ID"),
            (self.grouped(self.bob), "fingerprint in PGP's groups"),
        ]
        for query, what in cases:
            with self.subTest(what):
                if os.path.exists(self.ring):
                    os.remove(self.ring)
                rc, out, _ = self.pgp("-kf", query, self.ring)
                self.assertEqual(rc, 0, out)
                self.assertIn("One key found on the key server " + self.server, out)
                self.assertIn(self.grouped(self.bob), out)  # shown before it is added
                self.assertIn("Bob Single <bob@example.org>", out)
                self.assertLess(out.index("Key fingerprint"), out.index("new keys: 1"))
                self.assertEqual(self.fingerprints(), {self.bob})

    def test_one_key_is_asked_too(self):
        for answers in ("", "n\n"):
            with self.subTest(answers=answers):
                rc, out, _ = self.pgp("-kf", "bob@example.org", self.ring, answers=answers)
                self.assertEqual(rc, 0, out)
                self.assertIn("Add key 0x%s (Bob Single <bob@example.org>) to %s? (y/N)" % (self.bob[-8:], self.ring),
                              out)
                self.assertIn("Nothing was added", out)
                self.assertEqual(self.fingerprints(), set())

    def test_several_matches_are_asked_one_by_one(self):
        rc, out, _ = self.pgp("-kf", "alice@example.org", self.ring, answers="n\ny\n")
        self.assertEqual(rc, 0, out)
        self.assertIn("2 keys found", out)
        taken = self.fingerprints()
        self.assertEqual(len(taken), 1, out)
        self.assertTrue(taken <= {self.alice1, self.alice2})

    def test_no_answer_adds_none_of_several(self):
        rc, out, _ = self.pgp("-kf", "alice@example.org", self.ring, answers="")
        self.assertEqual(rc, 0, out)
        self.assertIn("Nothing was added", out)
        self.assertEqual(self.fingerprints(), set())

    def test_mismatching_user_id_needs_a_yes(self):
        for answers, added in (("", False), ("n\n", False), ("y\n", True)):
            with self.subTest(answers=answers):
                if os.path.exists(self.ring):
                    os.remove(self.ring)
                rc, out, _ = self.pgp("-kf", "carol@example.org", self.ring, answers=answers)
                self.assertEqual(rc, 0, out)
                self.assertIn("Carol <carol@example.org.evil>", out)
                self.assertIn("NO USER ID OF THIS KEY IS carol@example.org", out)
                self.assertEqual(self.fingerprints(), {self.carol_evil} if added else set())

    def test_no_match_changes_nothing(self):
        self.pgp("-kf", "bob@example.org", self.ring)
        before = self.ring_bytes()
        for query in ("nobody@example.org", "0x0BADC0DE", "0B" * 20):
            with self.subTest(query):
                rc, out, _ = self.pgp("-kf", query, self.ring)
                self.assertEqual(rc, 1, out)
                self.assertIn("pgp: no such key on the key server " + self.server, out)
                self.assertIn("http status 404", out)  # what dirmngr said is in the console
                self.assertEqual(self.ring_bytes(), before)

    def test_queries_that_cannot_be_looked_up(self):
        for query, words in (("0xABCDEF", "too short"), ("Alice", "give a mail address"),
                             ("0x" + "1" * 32, "PGP 2.x fingerprint"), ("a@b\x1b[2J.org", "control character"),
                             ("", "nothing to look up")):
            with self.subTest(query):
                rc, out, _ = self.pgp("-kf", query, self.ring)
                self.assertEqual(rc, 1, out)
                self.assertIn(words, out)
                self.assertNotIn("Looking up", out)  # refused before dirmngr is asked

    def test_key_server_setting(self):
        # The command line's +keyserver wins over config.txt; a bad address is refused before any lookup;
        # without either, the default server is named (the private namespace cannot reach it).
        rc, out, _ = self.pgp("-kf", "bob@example.org", self.ring, "+keyserver=" + self.sks.url,
                              server="hkp://127.0.0.1:1")
        self.assertEqual(rc, 0, out)
        for bad in ("ftp://127.0.0.1", "hkp://a b", "hkp://"):
            with self.subTest(bad):
                rc, out, _ = self.pgp("-kf", "bob@example.org", self.ring, "+keyserver=" + bad)
                self.assertEqual(rc, 1, out)
                self.assertNotIn("Looking up", out)
        os.remove(os.path.join(self.dir, "config.txt"))
        rc, out, _ = self.pgp("-kf", "0x" + self.bob[-8:], self.ring, config=False)
        self.assertEqual(rc, 1, out)
        self.assertIn("hkps://keys.openpgp.org", out)
        self.assertIn("cannot reach the key server", out)

    def test_lookup_order_web_key_directory_first(self):
        # The mail domain's directory cannot be reached here; the key server is asked after it.
        rc, out, _ = self.pgp("-kf", "bob@example.org", self.ring)
        self.assertEqual(rc, 0, out)
        self.assertLess(out.index("WKD"), out.index("One key found on the key server"))
        rc, out, _ = self.pgp("-kf", "bob@example.org", self.ring, "+wkd=off")
        self.assertEqual(rc, 0, out)
        self.assertNotIn("WKD", out)

    def test_report_line_for_each_key_found(self):
        path = os.path.join(self.dir, "outcome")
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
        try:
            rc, out, _ = self.pgp("-kf", "bob@example.org", self.ring, extra_env={"VURD_REPORT_FD": str(fd)},
                                  pass_fds=(fd,))
        finally:
            os.close(fd)
        self.assertEqual(rc, 0, out)
        with open(path) as f:
            reported = f.read()
        self.assertIn("report keyfound 0x%s %s Bob Single <bob@example.org>\n" % (self.bob[-8:], self.bob), reported)
        self.assertIn("report keychanged 0x%s new Bob Single <bob@example.org>\n" % self.bob[-8:], reported)
        self.assertLess(reported.index("keyfound"), reported.index("keychanged"))

    # ------------------------------------------------------------------ failures

    def test_server_errors_are_named_and_change_nothing(self):
        self.pgp("-kf", "bob@example.org", self.ring)
        before = self.ring_bytes()
        err500 = self.fake("status", "500")
        plain = self.fake("status", "404")
        cases = [
            (err500.url, "answered with an error (http status 500)"),
            ("hkps://127.0.0.1:%d" % plain.port, "TLS error with the key server"),  # no TLS on that port
            ("hkp://127.0.0.1:%d" % free_port(), "cannot reach the key server"),
        ]
        for server, words in cases:
            with self.subTest(server):
                rc, out, _ = self.pgp("-kf", "0x" + self.dave[-8:], self.ring, server=server)
                self.assertEqual(rc, 1, out)
                self.assertIn(words, out)
                self.assertIn("nothing was added", out)
                self.assertEqual(self.ring_bytes(), before)

    def test_server_that_never_answers_is_given_up(self):
        # silent: the request is read and never answered; trickle: an answer that never ends, one byte a
        # second. Bytes that trickle in are no progress (dirmngr says nothing until an answer is whole),
        # so both end keytimeout seconds after the request.
        self.pgp("-kf", "bob@example.org", self.ring)
        before = self.ring_bytes()
        for mode in (("silent",), ("trickle", "1")):
            for args in (("-kf", "0x" + self.dave[-8:], self.ring), ("-ku", self.ring)):
                with self.subTest(mode=mode[0], command=args[0]):
                    server = self.fake(*mode)
                    rc, out, reported = self.reported(*args, "+keytimeout=2", server=server.url)
                    self.assertEqual(rc, 1, out)
                    self.assertTrue(os.path.exists(server.seen), out)
                    self.assertIn("pgp: the key server %s did not answer: nothing came for 2 seconds" % server.url,
                                  out)
                    self.assertIn("report failed keyserver-timeout ", reported)
                    self.assertEqual(self.ring_bytes(), before)
                    self.assert_nothing_left()

    def test_key_timeout_setting(self):
        server = self.fake("silent")
        with open(os.path.join(self.dir, "config.txt"), "w") as f:
            f.write("keyserver=%s\r\nkeytimeout=1\r\n" % server.url)
        rc, out, _ = self.pgp("-kf", "bob@example.org", self.ring, config=False)
        self.assertEqual(rc, 1, out)
        self.assertIn("nothing came for 1 seconds", out)
        for value in ("0", "abc", "99999"):
            with self.subTest(value):
                rc, out, _ = self.pgp("-kf", "bob@example.org", self.ring, "+keytimeout=" + value)
                self.assertEqual(rc, 1, out)
                self.assertIn("+keytimeout needs a number of seconds", out)
                self.assertNotIn("Looking up", out)

    def test_stopped_mid_lookup_leaves_nothing_behind(self):
        # The console closed (SIGHUP), Ctrl+C (SIGINT), a kill (SIGTERM) while dirmngr waits for a server
        # that never answers: dirmngr, gpg-agent and gpg end with pgp, and the lookup home goes.
        for sig in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                server = self.fake("silent")
                proc = self.start_pgp("-kf", "0x" + self.dave[-8:], self.ring, server=server.url)
                wait_for("the server to get the request", lambda: os.path.exists(server.seen))
                self.assertTrue(any("dirmngr" in c for c in self.helpers_of_lookup_homes()))
                proc.send_signal(sig)
                out = proc.communicate()[0].decode(errors="replace")
                self.assertEqual(proc.returncode, -sig, out)
                self.assert_nothing_left()
                self.assertEqual(self.ring_bytes(), None)

    def test_failures_are_decided_in_any_language(self):
        # gpg and dirmngr speak German here; what failed is still named from codes.
        err500 = self.fake("status", "500")
        plain = self.fake("status", "404")
        german = {"LANGUAGE": "de", "LC_ALL": "C.UTF-8"}
        cases = [
            (err500.url, "answered with an error (http status 500)", "keyserver-error"),
            (plain.url, "no such key on the key server", "keyserver-no-key"),
            ("hkps://127.0.0.1:%d" % plain.port, "TLS error with the key server", "keyserver-tls"),
            ("hkp://127.0.0.1:%d" % free_port(), "cannot reach the key server", "keyserver-unreachable"),
        ]
        for server, words, code in cases:
            with self.subTest(server):
                rc, out, reported = self.reported("-kf", "0x" + self.dave[-8:], self.ring, server=server,
                                                  extra_env=german)
                self.assertEqual(rc, 1, out)
                self.assertIn(words, out)
                self.assertIn("report failed %s " % code, reported)

    def test_server_stopped_midway_changes_nothing(self):
        rc, out, _ = self.pgp("-kf", "0x" + self.dave[-8:], self.ring)
        rc, out, _ = self.pgp("-kf", "0x" + self.erin[-8:], self.ring)
        self.assertEqual(self.fingerprints(), {self.dave, self.erin})
        before = self.ring_bytes()
        # The first key's answer comes back (revoked, so there would be something to take), then the
        # server is gone before the second one is asked for.
        revoked = os.path.join(self.tmp, "dave-revoked.asc")
        rev_home = World(os.path.join(self.dir, "rev-world"))
        rev_home.gpg("--import", input=self.world.gpg("--export", self.dave))
        cert = os.path.join(self.world.home, "openpgp-revocs.d", self.dave + ".rev")
        with open(cert, "rb") as f:
            text = f.read().replace(b":-----BEGIN", b"-----BEGIN")
        rev_home.gpg("--import", input=text)
        with open(revoked, "wb") as f:
            f.write(rev_home.gpg("--armor", "--export", self.dave))
        rev_home.kill_daemons()
        once = self.fake("once", revoked)
        rc, out, _ = self.pgp("-ku", self.ring, server=once.url)
        self.assertEqual(rc, 1, out)
        self.assertIn("cannot reach the key server", out)
        self.assertIn("nothing was changed", out)
        self.assertEqual(self.ring_bytes(), before)

    def test_sks_stopped(self):
        self.pgp("-kf", "bob@example.org", self.ring)
        before = self.ring_bytes()
        self.sks.stop()
        try:
            for args in (("-kf", "bob@example.org", self.ring), ("-ku", self.ring)):
                with self.subTest(args[0]):
                    rc, out, _ = self.pgp(*args)
                    self.assertEqual(rc, 1, out)
                    self.assertIn("cannot reach the key server " + self.server, out)
                    self.assertEqual(self.ring_bytes(), before)
        finally:
            self.sks.start()

    def test_ring_that_cannot_be_written_is_named_and_kept(self):
        if os.geteuid() == 0:
            self.skipTest("root passes every permission check (tests/run-unprivileged.sh runs this)")
        self.pgp("-kf", "bob@example.org", self.ring)
        before = self.ring_bytes()
        tmp = tempfile.mkdtemp(dir=self.tmp)
        os.chmod(self.dir, 0o555)
        try:
            rc, out, _ = self.pgp("-kf", "0x" + self.erin[-8:], self.ring, extra_env={"TMPDIR": tmp},
                                  config=False)
        finally:
            os.chmod(self.dir, 0o755)
        self.assertEqual(rc, 1, out)
        self.assertIn("One key found", out)  # fetched and shown, then the key-add path names the cause
        self.assertIn("pgp: cannot add keys to " + self.ring, out)
        self.assertEqual(self.ring_bytes(), before)

    # ------------------------------------------------------------------ hostile answers

    def test_control_characters_in_user_ids_are_shown_visibly(self):
        evil = World(os.path.join(self.dir, "evil"))
        fpr = evil.make("Evil \x1b[31mRed\r\nGood signature <evil@example.org>")
        path = os.path.join(self.dir, "evil.asc")
        with open(path, "wb") as f:
            f.write(evil.gpg("--armor", "--export", fpr))
        evil.kill_daemons()
        server = self.fake("file", path)
        rc, out, r = self.pgp("-kf", "evil@example.org", self.ring, server=server.url)
        self.assertEqual(rc, 0, out)
        raw = r.stdout + r.stderr
        self.assertNotIn(b"\x1b", raw)
        self.assertNotIn(b"\r", raw)
        self.assertIn("Evil ?[31mRed", out)
        self.assertIn("Good signature <evil@example.org>", out)
        self.assertNotIn("uid ", out)  # gpg's own listing of the key stays out of the console

    def test_secret_key_in_the_answer_is_not_taken(self):
        path = os.path.join(self.dir, "secret.asc")
        with open(path, "wb") as f:
            f.write(self.world.gpg("--armor", "--export-secret-keys", self.bob))
        server = self.fake("file", path)
        for query in ("bob@example.org", "0x" + self.bob[-8:]):
            with self.subTest(query):
                rc, out, _ = self.pgp("-kf", query, self.ring, server=server.url)
                self.assertEqual(rc, 1, out)
                self.assertIn("secret key(s); they were not taken", out)
                self.assertEqual(self.ring_bytes(), None)
                keys_dir = os.path.join(self.dir, "private-keys-v1.d")
                self.assertFalse(os.path.isdir(keys_dir) and os.listdir(keys_dir))

    def test_huge_answer_ends_with_a_named_failure(self):
        server = self.fake("huge", "64")
        rc, out, _ = self.pgp("-kf", "0x" + self.bob[-8:], self.ring, server=server.url)
        self.assertEqual(rc, 1, out)
        self.assertIn("no usable key", out)
        self.assertLess(len(out), 20000)  # gpg's thousands of lines are summed up, not all shown
        self.assertEqual(self.ring_bytes(), None)

    def flooded_key(self, count):
        """Flo's key with `count` certifications by made-up signers: (fingerprint, key file)."""
        flo = World(os.path.join(self.dir, "flo"))
        fpr = flo.make("Flo Flooded <flo@example.org>")
        plain = os.path.join(self.dir, "flo.pgp")
        with open(plain, "wb") as f:
            f.write(flo.gpg("--export", fpr))
        flo.kill_daemons()
        flooded = os.path.join(self.dir, "flo-%d.pgp" % count)
        subprocess.run([sys.executable, FLOOD, plain, str(count), flooded], check=True)
        return fpr, flooded

    def signatures_in_ring(self, fpr):
        out = subprocess.run(["gpg", "--homedir", self.dir, "--no-default-keyring", "--keyring", self.ring,
                              "--with-colons", "--list-sigs", fpr], capture_output=True).stdout.decode()
        return sum(1 for line in out.splitlines() if line.startswith("sig:"))

    def test_flooded_key_is_added_with_self_signatures_only(self):
        # 100,000 certifications make the key too large for GnuPG's ring: gpg takes it again with its
        # self-signatures only, and pgp says so and succeeds.
        fpr, flooded = self.flooded_key(100000)
        rc, out, reported = self.reported("-ka", flooded, self.ring)
        self.assertEqual(rc, 0, out)
        self.assertIn("Key 0x%s added with its self-signatures only: it carried 100000 certifications, more than "
                      "GnuPG keeps." % fpr[-6:], out)
        self.assertIn("report keyadded 0x%s " % fpr[-8:], reported)
        self.assertEqual(self.signatures_in_ring(fpr), 1)

    def test_flooded_key_from_a_key_server_is_bounded(self):
        # From a key server, certifications beyond a bound are taken only from keys in the ring: Bob's
        # certification of Flo's key is kept, the made-up ones are not.
        self.pgp("-kf", "bob@example.org", self.ring)
        fpr, flooded = self.flooded_key(20000)
        signed = World(os.path.join(self.dir, "bob-signs"))
        signed.gpg("--import", input=self.world.gpg("--export-secret-keys", self.bob))
        with open(flooded, "rb") as f:
            signed.gpg("--import", input=f.read())
        signed.gpg("--yes", "-u", self.bob, "--quick-sign-key", fpr)
        with open(flooded, "wb") as f:
            f.write(signed.gpg("--export", fpr))
        signed.kill_daemons()
        server = self.fake("file", flooded)
        rc, out, _ = self.pgp("-kf", "0x" + fpr[-16:], self.ring, server=server.url)
        self.assertEqual(rc, 0, out)
        self.assertIn("Key 0x%s carries 20002 signatures; of the certifications only those by keys in %s are taken "
                      "(20000 left out" % (fpr[-8:], self.ring), out)
        self.assertEqual(self.signatures_in_ring(fpr), 2)  # its self-signature and Bob's certification

    def test_key_flooded_beyond_what_gnupg_keeps_from_a_key_server(self):
        fpr, flooded = self.flooded_key(100000)
        server = self.fake("file", flooded)
        rc, out, _ = self.pgp("-kf", "0x" + fpr[-16:], self.ring, server=server.url)
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.signatures_in_ring(fpr), 1)

    # ------------------------------------------------------------------ Web Key Directory

    def web_key_directory(self, keys):
        """Serves `keys` (address -> key bytes) as example.org's Web Key Directory on 127.0.0.1:443 over
        HTTPS, with a test CA that the namespace's CA bundle holds alone, and openpgpkey.example.org and
        example.org resolved to 127.0.0.1 by the namespace's own /etc/hosts (the resolver asks 127.0.0.1,
        where nothing answers). Needs root in the private mount namespace of private_net.sh."""
        if os.geteuid() != 0 or os.environ.get("VURD_PRIVATE_MOUNTS") != "1" or not shutil.which("openssl"):
            self.skipTest("a Web Key Directory needs root in a private mount namespace, and openssl")
        d = tempfile.mkdtemp(dir=self.tmp)
        ssl_run = lambda *a: subprocess.run(["openssl"] + list(a), cwd=d, check=True, capture_output=True)
        ssl_run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
                "-subj", "/CN=Vurd Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                "keyUsage=critical,keyCertSign")
        ssl_run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "srv.key", "-out", "srv.csr", "-subj",
                "/CN=openpgpkey.example.org")
        with open(os.path.join(d, "ext"), "w") as f:
            f.write("subjectAltName=DNS:openpgpkey.example.org,DNS:example.org\nextendedKeyUsage=serverAuth\n")
        ssl_run("x509", "-req", "-in", "srv.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
                "srv.pem", "-days", "2", "-extfile", "ext")
        hu = os.path.join(d, "www", ".well-known", "openpgpkey", "example.org", "hu")
        os.makedirs(hu)
        open(os.path.join(hu, "..", "policy"), "w").close()
        alphabet = "ybndrfg8ejkmcpqxot1uwisza345h769"
        for address, key in keys.items():
            n = int.from_bytes(hashlib.sha1(address.split("@")[0].lower().encode()).digest(), "big")
            with open(os.path.join(hu, "".join(alphabet[(n >> (155 - 5 * i)) & 31] for i in range(32))), "wb") as f:
                f.write(key)
        with open(os.path.join(d, "hosts"), "w") as f:
            f.write("127.0.0.1 localhost openpgpkey.example.org example.org\n::1 localhost\n")
        with open(os.path.join(d, "resolv.conf"), "w") as f:
            f.write("nameserver 127.0.0.1\n")
        mounts = [("hosts", "/etc/hosts"), ("resolv.conf", "/etc/resolv.conf"),
                  ("ca.pem", "/etc/ssl/certs/ca-certificates.crt")]
        for name, target in mounts:
            subprocess.run(["mount", "--bind", os.path.join(d, name), target], check=True)
            self.addCleanup(subprocess.run, ["umount", target])
        self.fake("wkd", os.path.join(d, "www"), os.path.join(d, "srv.pem"), os.path.join(d, "srv.key"))

    def test_web_key_directory_comes_before_the_key_server(self):
        # Wendy's key in her domain's directory; the key server has another key with her address.
        wendy = World(os.path.join(self.dir, "wendy"))
        own = wendy.make("Wendy Own <wendy@example.org>")
        other = wendy.make("Wendy Impostor <wendy@example.org>")
        wendy.send(self.sks, other)
        wait_for("the impostor on the server", lambda: self.sks.has("0x" + other))
        own_key = wendy.gpg("--export", own)
        wendy.kill_daemons()
        self.web_key_directory({"wendy@example.org": own_key})
        cases = [
            ((), "in the Web Key Directory of example.org", own),
            (("+wkd=off",), "on the key server", other),
        ]
        for extra, where, expected in cases:
            with self.subTest(extra):
                if os.path.exists(self.ring):
                    os.remove(self.ring)
                rc, out, _ = self.pgp("-kf", "wendy@example.org", self.ring, *extra)
                self.assertEqual(rc, 0, out)
                self.assertIn("One key found " + where, out)
                listed = subprocess.run(["gpg", "--homedir", self.dir, "--no-default-keyring", "--keyring",
                                         self.ring, "--with-colons", "--list-keys"], capture_output=True).stdout
                self.assertIn(expected.encode(), listed)
                self.assertNotIn((other if expected == own else own).encode(), listed)
        # An address the directory does not know goes on to the key server.
        rc, out, _ = self.pgp("-kf", "bob@example.org", self.ring)
        self.assertEqual(rc, 0, out)
        self.assertIn("One key found on the key server", out)
        self.assertIn("WKD", out)

    # ------------------------------------------------------------------ refresh

    def test_refresh_picks_up_a_revocation_and_a_new_signature(self):
        for f in (self.frank, self.erin, self.bob):
            self.pgp("-kf", "0x" + f[-16:], self.ring)
        self.assertEqual(self.fingerprints(), {self.frank, self.erin, self.bob})
        rc, out, reported = self.reported("-ku", self.ring)
        self.assertEqual(rc, 0, out)
        self.assertIn("0 changed, 3 unchanged", out)
        self.assertEqual(reported, "report keycounts 0 3 0\n")

        # Later: Frank's key is revoked, Erin certifies Bob's key; both go to the server.
        cert = os.path.join(self.world.home, "openpgp-revocs.d", self.frank + ".rev")
        with open(cert, "rb") as f:
            text = f.read().replace(b":-----BEGIN", b"-----BEGIN")
        self.world.gpg("--import", input=text)
        self.world.gpg("-u", self.erin, "--quick-sign-key", self.bob)
        self.world.send(self.sks, self.frank)
        self.world.send(self.sks, self.bob)
        wait_for("the revocation on the server", lambda: b"pub:" in urllib.request.urlopen(
            "http://127.0.0.1:%d/pks/lookup?op=index&options=mr&search=0x%s" % (self.sks.port, self.frank)).read()
            and self._revoked_on_server(self.frank))

        rc, out, reported = self.reported("-ku", "0x" + self.bob[-8:], self.ring)  # one selected key only
        self.assertEqual(rc, 0, out)
        self.assertIn("0x%s Bob Single <bob@example.org>: 1 new signature" % self.bob[-8:], out)
        self.assertNotIn("Frank", out)
        self.assertIn("report keychanged 0x%s signatures=1 Bob Single <bob@example.org>\n" % self.bob[-8:], reported)
        self.assertTrue(reported.endswith("report keycounts 1 0 0\n"), reported)

        rc, out, reported = self.reported("-ku", self.ring)
        self.assertEqual(rc, 0, out)
        self.assertIn("0x%s Frank Gone <frank@example.org>: revoked" % self.frank[-8:], out)
        self.assertIn("report keychanged 0x%s revoked Frank Gone <frank@example.org>\n" % self.frank[-8:], reported)
        self.assertTrue(reported.endswith("report keycounts 1 2 0\n"), reported)
        rc, listing, _ = self.pgp("-kv", "frank", self.ring)
        self.assertIn("*** KEY REVOKED ***", listing)

    def _revoked_on_server(self, fpr):
        index = urllib.request.urlopen("http://127.0.0.1:%d/pks/lookup?op=index&options=mr&search=0x%s" %
                                       (self.sks.port, fpr)).read().decode()
        return any(line.startswith("pub:") and line.rstrip().endswith(":r") for line in index.splitlines())

    def test_refresh_names_keys_the_server_does_not_have(self):
        stranger = World(os.path.join(self.dir, "stranger"))
        fpr = stranger.make("Stranger <stranger@example.org>")
        key = stranger.gpg("--export", fpr)
        stranger.kill_daemons()
        path = os.path.join(self.dir, "stranger.pgp")
        with open(path, "wb") as f:
            f.write(key)
        rc, out, _ = self.pgp("-ka", path, self.ring)
        self.assertEqual(rc, 0, out)
        rc, out, reported = self.reported("-ku", self.ring)
        self.assertEqual(rc, 0, out)
        self.assertIn("Stranger <stranger@example.org>: not on the key server", out)
        self.assertEqual(reported, "report keycounts 0 0 1\n")

    def test_refresh_of_keys_named_as_the_listing_shows_them(self):
        # Six digits, as the window writes them, and the default ring of the PGP directory.
        self.pgp("-kf", "bob@example.org", self.ring)
        self.pgp("-kf", "0x" + self.erin[-8:], self.ring)
        rc, out, _ = self.pgp("-ku", "0x" + self.bob[-6:])
        self.assertEqual(rc, 0, out)
        self.assertIn("Refreshing 1 key from", out)
        self.assertIn("0 changed, 1 unchanged", out)

    def test_refresh_leaves_pgp2_keys_alone(self):
        if not shutil.which("gpg1"):
            self.skipTest("gpg1 (package gnupg1) reads PGP 2.x keys")
        v3 = os.path.join(HERE, "..", "fixtures", "pgp263ia-public-key.asc")
        rc, out, _ = self.pgp("-ka", v3, self.ring)
        self.assertEqual(rc, 0, out)
        before = self.ring_bytes()
        rc, out, _ = self.pgp("-ku", self.ring)
        self.assertEqual(rc, 0, out)
        self.assertIn("is a PGP 2.x key; key servers do not serve such keys, it is left alone.", out)
        self.assertIn("No key of " + self.ring + " to refresh.", out)
        self.assertEqual(self.ring_bytes(), before)
        self.pgp("-kf", "bob@example.org", self.ring)
        rc, out, _ = self.pgp("-ku", self.ring)
        self.assertEqual(rc, 0, out)
        self.assertIn("left alone", out)
        self.assertIn("Refreshing 1 key from", out)

    def test_refresh_of_an_unknown_key_id_is_refused(self):
        self.pgp("-kf", "bob@example.org", self.ring)
        rc, out, _ = self.pgp("-ku", "0x0BADC0DE", self.ring)
        self.assertEqual(rc, 1, out)
        self.assertNotIn("Refreshing", out)


def main():
    global PGP
    PGP = sys.argv.pop(1)
    for tool in ("sks", "gpg", "gpgconf"):
        if not shutil.which(tool):
            print("lookup_test: %s is not installed (scripts/install-deps.sh): SKIPPED" % tool)
            sys.exit(77)
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
