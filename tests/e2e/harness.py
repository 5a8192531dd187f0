"""Shared machinery of the end-to-end suite: running the built plyx the way a
user does, in a scratch folder with a fresh settings store, natively or
through the wine launcher, with or without a terminal."""

import errno
import fcntl
import os
import pwd
import random
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

# par2 (OpenMP) spins on every core while it waits for its threads: beside
# other tests in parallel, one par2 run then takes a minute instead of a
# second.
os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")

REGISTRY_KEY = r"Software\Tessaro\Plyx"
FLAG_NAMES = ("bVerbose", "bDelete", "bSilentDeleteRO", "bSmart",
              "bSilentOverwrite")

HELP_LINES = [
    "Plyx v1.22b, build Aug 18 2002",
    "usage:    plyx firstfile.001     - glue one splitted file",
    "or        plyx all               - glue all FETCHPOST splits",
    "",
    "commands:",
    "  all       concatenate all FETCHPOST splitted files in directory",
    "  /?        this help page",
    "options:",
    "  /d        delete source files after concatenation",
    "  /r        delete read-only files without prompt",
    "  /o        overwrite files without prompt",
    "  /s        smart mode: delete result file if missed parts detected",
    "  /v        be verbose (always show settings etc.)",
    "",
    "  /save     save current settings as default",
    "  /reset    reset saved settings to default",
    "  /settings show saved settings",
    "  /ignore   ignore saved settings",
    "",
    "  NOTE1:    options /d, /r, /o, /s, /v may be directly on/off,",
    "    bypassing saved settings. Use /d+ or /d-, /r+ or /r- etc.",
    "  NOTE2:     \"all\" command not need the leading slash!",
]
HELP_TEXT = "".join(line + "\n" for line in HELP_LINES)
BANNER = HELP_LINES[0] + "\n"
# The exit statuses: every set glued (or nothing to join), no first part
# for the batch command, a set not glued.
GLUED = 0
NO_FIRST_PART = 1
NOT_GLUED = 2

# The end of a run that names one set, and the two questions.
DONE = BANNER + "All done.\n"
OVERWRITE = "File %s already exists. Overwrite? Yes, No, All (Y/N/A): "
DELETE = "File %s has read-only attribute. Delete? Yes/No/All (Y/N/A): "

# The settings listing shows the flags in this order, not the stored one.
LISTING = (
    ("bDelete", "delete source files after concatenation"),
    ("bSilentDeleteRO", "delete read-only files without prompt"),
    ("bSilentOverwrite", "overwrite files without prompt"),
    ("bSmart", "delete result file if missed parts detected"),
    ("bVerbose", "be verbose"),
)

MiB = 1 << 20

# Keys as a terminal sends them.
KEY_UP = "\x1b[A"
KEY_F7 = "\x1b[18~"  # scan code 65, the code of 'A'
KEY_CTRL_C = "\x03"

# The calls through which a part's bytes can be read, whichever way the
# program copies (and wine under plyx.exe reads). A delay on them for one
# file holds a run while it works on that file.
READ_CALLS = ("read", "pread64", "readv", "preadv", "preadv2",
              "copy_file_range", "sendfile", "splice")

# Linux's TIOCGPTN: the number N of a pseudo-terminal's /dev/pts/N.
_TIOCGPTN = 0x80045430


def listing(flags):
    """The settings listing for a {name: value} record (missing = 0)."""
    text = "Current settings:\n"
    for name, meaning in LISTING:
        text += "\t%s%s\n" % ("" if flags.get(name, 0) else "DO NOT ", meaning)
    return text


def flags(**on):
    """A full record of the five flags, the named ones set as given."""
    record = {name: 0 for name in FLAG_NAMES}
    record.update(on)
    return record


class Config:
    binary = None
    launcher = None
    # The test build whose memory refuses what PLYX_TEST_ALLOC_LIMIT says.
    alloc_limit_binary = None

    @classmethod
    def wine(cls):
        return cls.launcher is not None


def data(size, seed):
    return random.Random(seed).randbytes(size)


# Elapsed and estimated time behind every progress step.
TIMES = "\tElapsed time: \\d{3,}m:\\d{2}s\tEstimated time: \\d{3,}m:\\d{2}s"
FINAL_LINE = "\r 100% OK!\t\t\t\t\t\t\n"


def buffer_size(length, limit=None):
    """The copy buffer a part of `length` bytes gets when allocations above
    `limit` bytes are refused; 0 for byte-by-byte copying."""
    size = min(length, MiB)
    while limit is not None and size > limit:
        if size == 1:
            return 0
        size //= 2
    return size


def progress_regex(length, limit=None, verbose=False):
    """A regex for everything AppendPart prints for a part of `length`
    bytes, its closing line included."""
    size = buffer_size(length, limit)
    if size == 0:
        pattern = re.escape("Out of memory: non-buffered copying...\n")
        pattern += re.escape("\r0%")
        shown = 0
        for done in range(length):
            percent = 100 * done // length
            if percent > shown:
                shown = percent
                pattern += re.escape("\r%4d%% " % percent) + TIMES
        return pattern + re.escape(FINAL_LINE)
    pattern = ""
    if verbose:
        pattern += re.escape("Copying using %d-bytes length buffer...\n" % size)
    pattern += re.escape("\r0%")
    for block in range(1, length // size + 1):
        percent = block / length * size * 100.0
        pattern += re.escape("\r%5.2f%%" % percent) + TIMES
    return pattern + re.escape(FINAL_LINE)


def join_regex(output, parts, verbose=False, limit=None, after_parts="",
               first_number=1):
    """A regex for the standard output of one complete join: `parts` is a
    list of (name, size) numbered from `first_number`; `after_parts` is
    literal text printed between the last part and the success line (the
    deletions)."""
    pattern = re.escape("\nMaking file %s...\n" % output)
    pattern += appended_regex(parts, verbose=verbose, limit=limit,
                              first_number=first_number)
    pattern += re.escape(after_parts)
    total = sum(size for _, size in parts)
    pattern += re.escape("%d bytes in %d part(s) glued together!\n" %
                         (total, len(parts)))
    return pattern


def appended_regex(parts, verbose=False, limit=None, first_number=1):
    pattern = ""
    for number, (name, size) in enumerate(parts, first_number):
        pattern += re.escape("Part: %03d\tFile: %s\n" % (number, name))
        pattern += progress_regex(size, limit=limit, verbose=verbose)
    return pattern


class Result:
    def __init__(self, status, out, err):
        self.status = status
        self.out = out
        self.err = err

    def __repr__(self):
        return "status %r\nstdout %r\nstderr %r" % (self.status, self.out,
                                                  self.err)


def _decode(raw):
    # latin-1 keeps every byte as one character, so comparisons stay exact.
    return raw.decode("latin-1")


# --- A minimal terminal, enough to read back what the user sees. ---------

_CSI = re.compile(r"\x1b\[([0-9;?]*)([ -/]*)([@-~])")
_OSC = re.compile(r"\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)")


def render_screen(raw):
    """The lines a terminal shows for `raw` output: carriage returns rewrite,
    tabs move to the next multiple of 8, the few cursor and erase sequences
    that wine's console writes are honoured, others are dropped. Trailing
    blanks are cut from every line."""
    text = _decode(raw)
    lines = [[]]
    row = col = 0

    def put(ch):
        line = lines[row]
        while len(line) < col:
            line.append(" ")
        if col < len(line):
            line[col] = ch
        else:
            line.append(ch)

    i = 0
    while i < len(text):
        ch = text[i]
        if ch == "\x1b":
            m = _CSI.match(text, i)
            if m:
                params, final = m.group(1), m.group(3)
                numbers = [int(p) for p in params.lstrip("?").split(";") if p]
                n = numbers[0] if numbers else 1
                if final == "K":
                    mode = numbers[0] if numbers else 0
                    if mode == 0:
                        del lines[row][col:]
                    elif mode == 2:
                        lines[row] = []
                elif final == "C":
                    col += n
                elif final == "D":
                    col = max(0, col - n)
                elif final == "A":
                    row = max(0, row - n)
                elif final == "B":
                    row += n
                elif final in "Hf":
                    row = (numbers[0] if numbers else 1) - 1
                    col = (numbers[1] if len(numbers) > 1 else 1) - 1
                elif final == "G":
                    col = n - 1
                while len(lines) <= row:
                    lines.append([])
                i = m.end()
                continue
            m = _OSC.match(text, i)
            i = m.end() if m else i + 2
            continue
        if ch == "\r":
            col = 0
        elif ch == "\n":
            row += 1
            while len(lines) <= row:
                lines.append([])
        elif ch == "\t":
            col = (col // 8 + 1) * 8
        elif ch == "\b":
            col = max(0, col - 1)
        elif ord(ch) < 0x20 or ch == "\x7f":
            pass
        else:
            put(ch)
            col += 1
        i += 1
    return "\n".join("".join(line).rstrip() for line in lines)


class BackgroundRun:
    """plyx started without a terminal, as run_plyx runs it, its streams
    going to files so that it never waits for a reader."""

    _count = 0

    def __init__(self, executable, argv, cwd, env, scratch, timeout):
        BackgroundRun._count += 1
        base = os.path.join(scratch, "run%d" % BackgroundRun._count)
        self.timeout = timeout
        self.result = None
        with open(base + ".out", "wb") as out, \
                open(base + ".err", "wb") as err:
            self.process = subprocess.Popen(
                argv, executable=executable, cwd=cwd, env=env,
                stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                start_new_session=True)
        self.paths = (base + ".out", base + ".err")

    def alive(self):
        return self.process.poll() is None

    def finish(self, timeout=None):
        """Waits for the end; the run's Result."""
        if self.result is None:
            try:
                status = self.process.wait(timeout=timeout or self.timeout)
            except subprocess.TimeoutExpired:
                self.kill()
                raise AssertionError("plyx did not end in time") from None
            streams = []
            for path in self.paths:
                with open(path, "rb") as f:
                    streams.append(_decode(f.read()))
            self.result = Result(status, *streams)
        return self.result

    def kill(self):
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait()


class PtySession:
    """plyx running with a pseudo-terminal as its console (standard input,
    standard output and controlling terminal) and its error stream on a
    pipe of its own, so that the error stream can be checked byte for
    byte."""

    def __init__(self, executable, argv, cwd, env, timeout):
        self.timeout = timeout
        self.raw = b""
        self.err = b""
        self.status = None
        self.slave = None
        err_read, err_write = os.pipe()
        pid, fd = os.forkpty()
        if pid == 0:
            try:
                # A wide console, so that wine's does not wrap long lines.
                fcntl.ioctl(0, termios.TIOCSWINSZ,
                            struct.pack("HHHH", 200, 250, 0, 0))
                os.dup2(err_write, 2)
                os.close(err_write)
                os.close(err_read)
                os.chdir(cwd)
                # What a test runner in the background ignores, the
                # program under test must not inherit.
                for number in (signal.SIGINT, signal.SIGQUIT):
                    signal.signal(number, signal.SIG_DFL)
                os.execve(executable, argv, env)
            finally:
                os._exit(127)
        os.close(err_write)
        self.pid = pid
        self.fd = fd
        self.err_fd = err_read
        self.deadline = time.monotonic() + timeout

    def _pump(self, wait):
        fds = [f for f in (self.fd, self.err_fd) if f is not None]
        if not fds:
            time.sleep(wait)
            return False
        ready, _, _ = select.select(fds, [], [], wait)
        got = False
        for f in ready:
            try:
                chunk = os.read(f, 65536)
            except OSError as e:
                if e.errno != errno.EIO:
                    raise
                chunk = b""
            if f == self.fd:
                self.raw += chunk
                if not chunk:
                    os.close(self.fd)
                    self.fd = None
            else:
                self.err += chunk
                if not chunk:
                    os.close(self.err_fd)
                    self.err_fd = None
            got = got or bool(chunk)
        return got

    def screen(self):
        return render_screen(self.raw)

    def expect(self, text, timeout=None, after=0):
        """Waits until `text` shows on the screen at or after screen
        position `after`; returns the position behind it."""
        end = time.monotonic() + (timeout or self.timeout)
        while True:
            found = self.screen().find(text, after)
            if found >= 0:
                return found + len(text)
            if time.monotonic() > end or (self.fd is None and
                                          self.err_fd is None):
                raise AssertionError(
                    "waited in vain for %r on the terminal; it shows:\n%s\n"
                    "error stream: %r" % (text, self.screen(), self.err))
            self._pump(0.05)

    def settle(self, seconds):
        """Reads whatever arrives for `seconds`."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self._pump(min(0.05, max(0.0, end - time.monotonic())))

    def send(self, keys):
        if self.fd is None:
            raise AssertionError("plyx ended before %r could be sent; the "
                                 "terminal shows:\n%s\nerror stream: %r" %
                                 (keys, self.screen(), self.err))
        os.write(self.fd, keys.encode("latin-1"))

    def wait_reading(self):
        """Waits until the terminal is in raw mode, that is until the
        program reads a key. A key typed earlier would be echoed by the
        terminal itself as well as by the program."""
        end = time.monotonic() + self.timeout
        while True:
            if self.fd is None:
                raise AssertionError(
                    "plyx ended while a key was due; the terminal shows:\n%s"
                    "\nerror stream: %r" % (self.screen(), self.err))
            lflag = termios.tcgetattr(self.fd)[3]
            if not lflag & (termios.ICANON | termios.ECHO):
                return
            if time.monotonic() > end:
                raise AssertionError(
                    "the terminal never went to raw mode for a key; it "
                    "shows:\n%s" % self.screen())
            self._pump(0.005)

    def keep_terminal(self):
        """Opens the terminal's other end and keeps it open for the rest of
        the test, so that its modes can still be read once plyx has ended;
        returns the descriptor."""
        number = struct.unpack("I", fcntl.ioctl(self.fd, _TIOCGPTN,
                                                b"\0" * 4))[0]
        self.slave = os.open("/dev/pts/%d" % number, os.O_RDWR | os.O_NOCTTY)
        return self.slave

    def alive(self):
        if self.status is not None:
            return False
        pid, status = os.waitpid(self.pid, os.WNOHANG)
        if pid == 0:
            return True
        self.status = os.waitstatus_to_exitcode(status)
        return False

    def wait(self, timeout=None):
        """Waits for the end of the run; returns its exit status."""
        end = time.monotonic() + (timeout or self.timeout)
        while self.alive():
            if time.monotonic() > end:
                self.kill()
                raise AssertionError(
                    "plyx did not end in time; the terminal shows:\n%s\n"
                    "error stream: %r" % (self.screen(), self.err))
            self._pump(0.05)
        # What is still under way to us; a helper process that outlives the
        # run (wine's server) may keep the terminal open, so not for long.
        grace = time.monotonic() + 2
        while (self.fd is not None or self.err_fd is not None) and \
                time.monotonic() < grace:
            self._pump(0.05)
        return self.status

    def kill(self):
        if self.status is None:
            try:
                os.killpg(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            _, status = os.waitpid(self.pid, 0)
            self.status = os.waitstatus_to_exitcode(status)
        for name in ("fd", "err_fd", "slave"):
            f = getattr(self, name)
            if f is not None:
                os.close(f)
                setattr(self, name, None)


class PlyxTestCase(unittest.TestCase):
    """Each test runs in its own scratch folder with a settings store of its
    own (natively) or an emptied one (under wine)."""

    maxDiff = None

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="plyx-e2e-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.dir = os.path.join(self.root, "work")
        self.config_home = os.path.join(self.root, "config")
        self.helper_dir = os.path.join(self.root, "helper")
        for d in (self.dir, self.config_home, self.helper_dir):
            os.mkdir(d)
        self.env = dict(os.environ)
        # The test build's hook is set by the tests that want it only; the
        # launcher's own variables (its wine prefix) stay.
        self.env.pop("PLYX_TEST_ALLOC_LIMIT", None)
        self.env["LC_ALL"] = "C"
        self.env["LANG"] = "C"
        if Config.wine():
            self._wine_tool(["reg", "delete", "HKCU\\" + REGISTRY_KEY, "/f"],
                            check=False)
        else:
            self.env["XDG_CONFIG_HOME"] = self.config_home
            self.env["HOME"] = self.root

    # --- platform ------------------------------------------------------

    @staticmethod
    def wine():
        return Config.wine()

    def nl(self, text):
        """The program's expected output: the .exe writes text mode, where
        every line break is a carriage return and a line feed."""
        assert "\r\n" not in text, "expected texts hold plain line breaks"
        return text.replace("\n", "\r\n") if Config.wine() else text

    def command(self, args, program_name="plyx", prefix=None, binary=None):
        """(executable, argument list). Natively the program is named as
        the shell names a program found through PATH. `prefix` is a command
        that runs the program (strace and its options); `binary` another
        build of it."""
        binary = binary or Config.binary
        if Config.wine():
            argv = [Config.launcher, binary] + list(args)
        elif prefix:
            argv = [binary] + list(args)
        else:
            return binary, [program_name or binary] + list(args)
        if prefix:
            argv = list(prefix) + argv
        return argv[0], argv

    def delayed(self, path, seconds, calls=READ_CALLS, every=False):
        """A strace command that holds the first call of each kind in
        `calls` (every call with `every`) made on `path`, by name or through
        a descriptor, for `seconds` before it runs, and lets everything else
        through; the test is skipped without strace. Under wine the
        program's own process is the one traced: wine's server, which opens
        and deletes files, is already running."""
        strace = shutil.which("strace")
        if strace is None:
            self.skipTest("strace is not installed")
        names = ",".join(calls)
        # Stopped at the traced calls only, and in every process that the
        # launcher starts.
        prefix = [strace, "-qq", "-f", "--seccomp-bpf", "-o", os.devnull]
        inject = "inject=%s:delay_enter=%d" % (names, int(seconds * 1000000))
        if not every:
            inject += ":when=1"
        return prefix + ["-P", os.path.realpath(path), "-e", "trace=" + names,
                         "-e", inject]

    def default_timeout(self):
        return 180 if Config.wine() else 60

    def _wine_tool(self, args, check=True, cwd=None):
        done = subprocess.run([Config.launcher] + args, cwd=cwd or self.helper_dir,
                              env=self.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=self.default_timeout(),
                              start_new_session=True)
        if check and done.returncode != 0:
            raise AssertionError("%s failed: %r %r" %
                                 (args, done.stdout, done.stderr))
        return done

    # --- running -------------------------------------------------------

    def traced_env(self):
        """The environment for plyx under strace: LeakSanitizer cannot run
        under ptrace, so a sanitizer build checks leaks only untraced."""
        env = dict(self.env)
        options = env.get("ASAN_OPTIONS", "")
        env["ASAN_OPTIONS"] = (options + ":" if options else "") + \
            "detect_leaks=0"
        return env

    def run_plyx(self, *args, env=None, timeout=None, merged=False, cwd=None,
                 program_name="plyx", preexec_fn=None, binary=None):
        """Runs plyx without a terminal: no standard input, no controlling
        terminal (a question can never block on the developer's console),
        both streams captured as bytes. `preexec_fn` runs in the child
        just before the program starts."""
        run_env = dict(self.env)
        run_env.update(env or {})
        executable, argv = self.command(args, program_name, binary=binary)
        # Now and then, beside other tests, wine fails to start a program at
        # all: status 1 and not a byte on either stream, which plyx itself
        # never ends with (its every status 1 says why). Only that is tried
        # again, and it is said.
        for attempt in range(3):
            try:
                done = subprocess.run(
                    argv, executable=executable, cwd=cwd or self.dir,
                    env=run_env, stdin=subprocess.DEVNULL,
                    stdout=subprocess.PIPE,
                    stderr=subprocess.STDOUT if merged else subprocess.PIPE,
                    timeout=timeout or self.default_timeout(),
                    start_new_session=True, preexec_fn=preexec_fn)
            except subprocess.TimeoutExpired as e:
                raise AssertionError(
                    "plyx %s did not end within %ss; stdout so far %r" %
                    (" ".join(args), e.timeout, e.stdout)) from None
            if not (Config.wine() and done.returncode == 1 and
                    not done.stdout and not done.stderr):
                break
            print("wine did not start plyx.exe %s; trying again" %
                  " ".join(args), file=sys.stderr)
        return Result(done.returncode, _decode(done.stdout),
                      _decode(done.stderr or b""))

    def start(self, *args, prefix=None, env=None):
        """Starts plyx without a terminal, as run_plyx runs it, and returns
        at once; finish() on what it returns waits for the end."""
        run_env = dict(self.traced_env() if prefix else self.env)
        run_env.update(env or {})
        executable, argv = self.command(args, prefix=prefix)
        run = BackgroundRun(executable, argv, self.dir, run_env,
                            self.helper_dir, self.default_timeout())
        self.addCleanup(run.kill)
        return run

    def start_in_terminal(self, *args, env=None, timeout=None, prefix=None):
        run_env = dict(self.traced_env() if prefix else self.env)
        run_env.update(env or {})
        run_env.setdefault("TERM", "xterm")
        executable, argv = self.command(args, prefix=prefix)
        session = PtySession(executable, argv, self.dir, run_env,
                             timeout or self.default_timeout())
        self.addCleanup(session.kill)
        return session

    def answer(self, session, prompt, keys, after=0):
        """Waits for `prompt`, then types `keys` one at a time, each when the
        program reads and after the echo of the one before: a letter is
        awaited as one more of it on the screen behind the prompt, any
        other key (its echo is not fixed) as the output it causes, or a
        short while. Returns the screen position behind the prompt."""
        position = session.expect(prompt, after=after)
        for key in keys:
            session.wait_reading()
            # A person types some time after the question shows, never in
            # the instant the program switches the terminal's mode.
            session.settle(0.1)
            seen = session.screen()[position:].count(key)
            before = len(session.raw)
            session.send(key)
            end = time.monotonic() + (session.timeout if key.isalpha()
                                      else 1.5)
            while time.monotonic() < end:
                if key.isalpha():
                    if session.screen()[position:].count(key) > seen:
                        break
                elif len(session.raw) > before:
                    break
                if session.fd is None:
                    break
                session._pump(0.05)
            else:
                if key.isalpha():
                    raise AssertionError(
                        "the echo of %r did not show behind the prompt; the "
                        "terminal shows:\n%s" % (key, session.screen()))
            # Past the end of this read, into the next one or on.
            session.settle(0.2)
        return position

    def wait_until(self, condition, what, timeout=None, run=None):
        """Waits until condition() is true; fails saying `what` was awaited
        in vain, or that `run` ended first."""
        end = time.monotonic() + (timeout or self.default_timeout())
        while not condition():
            if run is not None and not run.alive():
                self.fail("plyx ended while %s was awaited:\n%r" %
                          (what, run.finish()))
            if time.monotonic() > end:
                self.fail("waited in vain for %s" % what)
            time.sleep(0.01)

    # --- users ---------------------------------------------------------

    def unprivileged(self):
        """As root, where permission bits do not stop the program: a
        preexec_fn that runs it as the user nobody, with the scratch
        folders open to that user; None when the tests run unprivileged
        already. self.nobody is that user's (uid, gid), or None. Skips
        under wine, whose prefix belongs to the user who made it."""
        self.nobody = None
        if os.geteuid() != 0:
            return None
        if Config.wine():
            self.skipTest("as root under wine the permission bits do not "
                          "count, and the wine prefix cannot be used by "
                          "another user")
        try:
            user = pwd.getpwnam("nobody")
        except KeyError:
            self.skipTest("no user nobody to run plyx as")
        for folder in (self.root, self.config_home, self.helper_dir):
            os.chmod(folder, 0o755)
        os.chmod(self.dir, 0o777)

        def become_nobody():
            os.setgroups([])
            os.setgid(user.pw_gid)
            os.setuid(user.pw_uid)
        self.nobody = (user.pw_uid, user.pw_gid)
        return become_nobody

    # --- scratch file systems -----------------------------------------

    def small_tmpfs(self, size):
        """A tmpfs of `size` bytes in the scratch folder, unmounted at the
        end; the test is skipped where mounting is not permitted."""
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root")
        where = os.path.join(self.root, "tmpfs")
        os.mkdir(where)
        done = subprocess.run(
            ["mount", "-t", "tmpfs", "-o", "size=%d,mode=0755" % size,
             "tmpfs", where], stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if done.returncode != 0:
            self.skipTest("mount is not permitted here: %s" %
                          done.stdout.decode("latin-1").strip())
        self.addCleanup(self._unmount, where)
        return where

    @staticmethod
    def _unmount(where):
        if subprocess.run(["umount", where], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode != 0:
            subprocess.run(["umount", "-l", where], check=False)

    # --- files ---------------------------------------------------------

    def path(self, name):
        return os.path.join(self.dir, name)

    def clear(self, folder=None):
        """Empties the test folder (or `folder`) for the next case: files,
        links and folders, whatever their attributes."""
        folder = folder or self.dir
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.remove(path)

    def write(self, name, content):
        with open(self.path(name), "wb") as f:
            f.write(content)
        return content

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def exists(self, name):
        return os.path.lexists(self.path(name))

    def make_parts(self, sizes, seed=1):
        """Writes {name: size} with distinct contents; returns {name: bytes}."""
        contents = {}
        for index, (name, size) in enumerate(sizes.items()):
            contents[name] = self.write(name, data(size, seed * 1000 + index))
        return contents

    def make_read_only(self, name):
        os.chmod(self.path(name), 0o444)

    def is_read_only(self, name):
        return not (os.stat(self.path(name)).st_mode & 0o200)

    def listdir(self):
        return sorted(os.listdir(self.dir))

    # --- settings store -------------------------------------------------

    def registry_file(self):
        return os.path.join(self.config_home, "plyx", "registry.reg")

    def seed_settings(self, values):
        """Stores {name: 32-bit value} under the program's key; a text value
        is written as the data part of a .reg line (e.g. "hex(b):...")."""
        text = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\%s]\r\n" % REGISTRY_KEY
        for name, value in values.items():
            if isinstance(value, str):
                text += '"%s"=%s\r\n' % (name, value)
            else:
                text += '"%s"=dword:%08x\r\n' % (name, value)
        text += "\r\n"
        if Config.wine():
            with open(os.path.join(self.helper_dir, "seed.reg"), "w",
                      newline="") as f:
                f.write(text)
            self._wine_tool(["reg", "import", "seed.reg"])
        else:
            os.makedirs(os.path.dirname(self.registry_file()), exist_ok=True)
            with open(self.registry_file(), "w", newline="") as f:
                f.write(text.replace("\r\n", "\n"))

    def stored_settings(self):
        """The REG_DWORD values stored under the program's key, {} when the
        key does not exist."""
        values = {}
        if Config.wine():
            done = self._wine_tool(["reg", "query", "HKCU\\" + REGISTRY_KEY],
                                   check=False)
            if done.returncode != 0:
                return {}
            for line in _decode(done.stdout).splitlines():
                fields = line.split()
                if len(fields) == 3 and fields[1] == "REG_DWORD":
                    values[self._flag_name(fields[0])] = int(fields[2], 16)
            return values
        try:
            with open(self.registry_file(), encoding="latin-1") as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return {}
        in_key = False
        key_found = False
        for line in lines:
            line = line.strip()
            if line.startswith("[") and line.endswith("]"):
                in_key = (line[1:-1].lower() ==
                          ("HKEY_CURRENT_USER\\" + REGISTRY_KEY).lower())
                key_found = key_found or in_key
                continue
            m = re.match(r'^"([^"]*)"=dword:([0-9a-fA-F]{8})$', line)
            if in_key and m:
                values[self._flag_name(m.group(1))] = int(m.group(2), 16)
        return values

    @staticmethod
    def _flag_name(name):
        for flag in FLAG_NAMES:
            if flag.lower() == name.lower():
                return flag
        return name

    # --- checks --------------------------------------------------------

    def check_run(self, result, status=0, out=None, err=None):
        """Exact exit status and streams (None: not checked)."""
        self.assertEqual(result.status, status,
                         "exit status; the run was\n%r" % result)
        if out is not None:
            self.assertEqual(result.out, self.nl(out),
                             "standard output; the run was\n%r" % result)
        if err is not None:
            self.assertEqual(result.err, self.nl(err),
                             "error stream; the run was\n%r" % result)

    def check_pattern(self, actual, pattern, what="standard output"):
        """`pattern` is a regex over the output with plain line breaks."""
        if Config.wine():
            bare = re.search(r"(?<!\r)\n", actual)
            self.assertIsNone(bare, "%s has a line break without a carriage "
                              "return: %r" % (what, actual))
            actual = actual.replace("\r\n", "\n")
        if not re.fullmatch(pattern, actual, re.DOTALL):
            self.fail("%s does not match.\n got: %r\nwant: %r" %
                      (what, actual, pattern))
