// startup_probe: how long a desktop program takes from launch until its window is shown and the
// program has gone idle, measured the same way for Vurd and for other key managers.
//
//   startup_probe [--class NAME] [--settle MS] [--confirm MS] [--timeout S] [--cpu-floor US] [--log]
//                 -- PROGRAM [ARGS...]
//
// The probe watches the X server (DISPLAY) for the mapping of a top-level window whose WM_CLASS
// name or class equals NAME (case-insensitive), then for activity: screen damage anywhere
// (XDamage on the root window) and CPU time used by the processes of the run
// (/proc/PID/task/*/schedstat, nanoseconds; children that have ended count through cutime). The
// processes of the run are the program's descendants and every process started since the launch
// that carries the run's mark in its environment (VURD_PROBE_RUN, set for the program): gpgme
// starts gpg through a double fork, so GPA's and Kleopatra's listing gpg has parent 1 and is found
// only by the mark. The process table is read every 50 ms; a process that lives shorter can be
// missed.
// Damage rectangles at most 16 pixels wide (a blinking text cursor), a small rectangle (at most
// 64 x 64 pixels) damaged again at the same place (the same cursor) and CPU use below the floor
// (--cpu-floor microseconds per 20 ms, default 1000, i.e. 5% of a core) do not count as activity.
// The program is idle once nothing has counted for --settle milliseconds (default 500); the
// start-up time is the moment of the last activity after launch. Then the list is checked to be
// complete: a checksum of the window's picture is taken, the watch goes on for --confirm
// milliseconds (default half the start-up time, at least 1 s and at most 5 s), and the picture is
// taken again. Activity in that time means the program was not done: the watch resumes, and the
// start-up time moves on. The program is then ended with SIGTERM.
//
// --log also writes every top-level window mapped or unmapped, with its time, to standard error.
//
// Prints one line:  map_ms=... idle_ms=... hwm_kib=... cpu_ms=... run_cpu_ms=... procs=... stable=...
// resumed=...
//   map_ms      launch until the window was mapped
//   idle_ms     launch until the last screen change or CPU use (the start-up time)
//   hwm_kib     peak resident memory (VmHWM) of the window's process (_NET_WM_PID; else the launched one)
//   cpu_ms      CPU time of the launched process and its ended children until idle
//   run_cpu_ms  CPU time of every process of the run until idle, each its own threads' as last read
//   procs       the number of processes of the run seen
//   stable      1 when the window's picture at the end equals the one taken at idle
//   resumed     how often activity came after the program had first looked idle
// Exit status 0 on success, 1 when the window did not appear in time, 2 on bad usage.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

long long NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Fields of /proc/PID/stat after the command name: index 0 is field 3 (state).
std::vector<std::string> StatFields(int pid) {
    std::string s = ReadText("/proc/" + std::to_string(pid) + "/stat");
    std::size_t close = s.rfind(')');
    std::vector<std::string> f;
    if (close == std::string::npos) return f;
    std::istringstream in(s.substr(close + 2));
    for (std::string w; in >> w;) f.push_back(w);
    return f;
}

// The processes of one run: every process whose parent chain leads to the launched one, and every
// process started since the launch whose environment holds the run's mark. The mark reaches what
// a program starts however it starts it: gpgme starts gpg through a double fork, so that gpg's
// parent is process 1 and no parent chain leads to it. A verdict on the mark is kept per process
// (and its start time, so that a reused process number is looked at again).
class RunProcesses {
  public:
    RunProcesses(int root, std::string mark) : root_(root), mark_(std::move(mark)) {
        auto f = StatFields(root);
        rootStart_ = f.size() > 19 ? std::atoll(f[19].c_str()) : 0;
    }
    std::set<int> scan() {
        std::map<int, int> parent;
        std::set<int> run{root_};
        if (DIR* d = opendir("/proc")) {
            while (dirent* e = readdir(d)) {
                int pid = std::atoi(e->d_name);
                if (pid <= 0) continue;
                auto f = StatFields(pid);
                if (f.size() <= 19) continue;
                parent[pid] = std::atoi(f[1].c_str());
                const long long start = std::atoll(f[19].c_str());
                if (start < rootStart_) continue;
                auto [it, fresh] = marked_.try_emplace(pid, start, false);
                if (fresh || it->second.first != start) it->second = {start, HasMark(pid)};
                if (it->second.second) run.insert(pid);
            }
            closedir(d);
        }
        bool grew = true;
        while (grew) {
            grew = false;
            for (auto [pid, ppid] : parent)
                if (!run.count(pid) && run.count(ppid)) run.insert(pid), grew = true;
        }
        return run;
    }

  private:
    bool HasMark(int pid) const {
        const std::string env = ReadText("/proc/" + std::to_string(pid) + "/environ");
        for (std::size_t at = 0; at < env.size();) {
            std::size_t end = env.find('\0', at);
            if (end == std::string::npos) end = env.size();
            if (env.compare(at, end - at, mark_) == 0) return true;
            at = end + 1;
        }
        return false;
    }
    int root_;
    std::string mark_;
    long long rootStart_ = 0;
    std::map<int, std::pair<long long, bool>> marked_;
};

// CPU time of one process in nanoseconds: its threads (schedstat), plus its ended children with
// `children`.
long long ProcessCpuNs(int pid, bool children = true) {
    long long ns = 0;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::istringstream in(ReadText(dir + "/" + e->d_name + "/schedstat"));
            long long run = 0;
            if (in >> run) ns += run;
        }
        closedir(d);
    }
    auto f = StatFields(pid);
    if (children && f.size() > 14) {
        const long hz = sysconf(_SC_CLK_TCK);
        ns += (std::atoll(f[13].c_str()) + std::atoll(f[14].c_str())) * (1000000000LL / hz);
    }
    return ns;
}

long HwmKib(int pid) {
    std::istringstream in(ReadText("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

bool ClassMatches(Display* dpy, Window w, const std::string& want) {
    XClassHint hint{};
    if (!XGetClassHint(dpy, w, &hint)) return false;
    bool ok = (hint.res_name && strcasecmp(hint.res_name, want.c_str()) == 0) ||
              (hint.res_class && strcasecmp(hint.res_class, want.c_str()) == 0);
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return ok;
}

// --log: every top-level window that is mapped or unmapped, with its class and time.
void LogWindow(Display* dpy, Window w, const char* what, long long t0) {
    XClassHint hint{};
    std::string cls = "?";
    if (XGetClassHint(dpy, w, &hint)) {
        cls = std::string(hint.res_name ? hint.res_name : "") + "/" + (hint.res_class ? hint.res_class : "");
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    std::fprintf(stderr, "%8.1f ms  window 0x%lx %s %s\n", (NowNs() - t0) / 1e6, w, cls.c_str(), what);
}

// The process that owns a window (_NET_WM_PID), or 0.
int WindowPid(Display* dpy, Window w) {
    Atom prop = XInternAtom(dpy, "_NET_WM_PID", True), type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (prop == None ||
        XGetWindowProperty(dpy, w, prop, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) !=
            Success ||
        !data)
        return 0;
    int pid = n == 1 && format == 32 ? static_cast<int>(*reinterpret_cast<unsigned long*>(data)) : 0;
    XFree(data);
    return pid;
}

int IgnoreXErrors(Display*, XErrorEvent*) {
    return 0;
}

// A checksum of what a window shows (0 when it cannot be read).
unsigned long long WindowPicture(Display* dpy, Window w) {
    XWindowAttributes a{};
    if (w == None || !XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable) return 0;
    XImage* img = XGetImage(dpy, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                            AllPlanes, ZPixmap);
    if (img == nullptr) return 0;
    unsigned long long h = 1469598103934665603ULL;
    const std::size_t n =
        static_cast<std::size_t>(img->bytes_per_line) * static_cast<std::size_t>(img->height);
    for (std::size_t k = 0; k < n; ++k) h = (h ^ static_cast<unsigned char>(img->data[k])) * 1099511628211ULL;
    XDestroyImage(img);
    return h == 0 ? 1 : h;
}

constexpr char kMarkName[] = "VURD_PROBE_RUN";  // the environment variable that marks a run
constexpr int kCursorWidth = 16;                // pixels
constexpr int kSmallArea = 64 * 64;             // square pixels
constexpr long long kCheckNs = 20 * 1000000LL;  // the CPU check window

}  // namespace

int main(int argc, char** argv) {
    std::string wantClass = "vurd";
    int settleMs = 500;
    int confirmMs = -1;              // -1: half the start-up time, at least 1 s and at most 5 s
    long long cpuFloorNs = 1000000;  // 1 ms in a 20 ms window: 5% of one core
    int timeoutS = 120;
    bool log = false;
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "--class" && i + 1 < argc)
            wantClass = argv[++i];
        else if (a == "--settle" && i + 1 < argc)
            settleMs = std::atoi(argv[++i]);
        else if (a == "--timeout" && i + 1 < argc)
            timeoutS = std::atoi(argv[++i]);
        else if (a == "--log")
            log = true;
        else if (a == "--confirm" && i + 1 < argc)
            confirmMs = std::atoi(argv[++i]);
        else if (a == "--cpu-floor" && i + 1 < argc)
            cpuFloorNs = std::atoll(argv[++i]) * 1000LL;
        else {
            std::fprintf(stderr, "startup_probe: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (i >= argc) {
        std::fputs(
            "usage: startup_probe [--class NAME] [--settle MS] [--timeout S] [--cpu-floor US] [--log] -- "
            "PROGRAM [ARGS...]\n",
            stderr);
        return 2;
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fputs("startup_probe: cannot open the display (DISPLAY)\n", stderr);
        return 2;
    }
    XSetErrorHandler(IgnoreXErrors);
    const Window root = DefaultRootWindow(dpy);
    XSelectInput(dpy, root, SubstructureNotifyMask);
    int damageEvent = 0, damageError = 0;
    if (!XDamageQueryExtension(dpy, &damageEvent, &damageError)) {
        std::fputs("startup_probe: the X server has no DAMAGE extension\n", stderr);
        return 2;
    }
    Damage damage = XDamageCreate(dpy, root, XDamageReportRawRectangles);
    XSync(dpy, False);
    while (XPending(dpy)) {
        XEvent ev;
        XNextEvent(dpy, &ev);
    }

    const long long t0 = NowNs();
    const std::string mark =
        std::string(kMarkName) + "=" + std::to_string(getpid()) + "-" + std::to_string(t0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(ConnectionNumber(dpy));
        setenv(kMarkName, mark.c_str() + std::strlen(kMarkName) + 1, 1);
        execvp(argv[i], argv + i);
        std::fprintf(stderr, "startup_probe: cannot run %s: %s\n", argv[i], std::strerror(errno));
        _exit(127);
    }

    long long mapped = 0, lastActivity = t0, lastCpu = 0;
    const long long settleNs = settleMs * 1000000LL, deadline = t0 + timeoutS * 1000000000LL;
    RunProcesses run(pid, mark);
    std::set<int> tree{pid};
    std::set<int> everSeen{pid};
    Window shown = None;
    // The picture check: once idle, the window's picture is taken and taken again after the
    // confirmation time; activity in between resumes the watch.
    bool confirming = false;
    long long confirmFrom = 0, confirmNs = 0;
    unsigned long long picture = 0;
    int resumed = 0;
    bool stable = false;
    std::map<int, long long> cpuSeen;  // the most CPU time seen per process, its ended children included
    std::map<int, long long> ownSeen;  // the same without them
    long long cpuAtCheck = 0, lastCheck = t0, runCpu = 0;
    std::set<std::tuple<int, int, int, int>> smallSeen;  // small damaged rectangles seen so far
    long hwm = -1;
    int windowPid = 0;  // the window's own process, when the launched one is a wrapper
    int pollCount = 0;
    bool exited = false;
    while (true) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == damageEvent + XDamageNotify) {
                // A narrow rectangle is a blinking text cursor, which never stops; it does not count.
                const auto* de = reinterpret_cast<XDamageNotifyEvent*>(&ev);
                // So is a small rectangle redrawn again at the very same place (a cursor in a wider font).
                const XRectangle& r = de->area;
                const bool small = r.width * r.height <= kSmallArea;
                const auto key = std::make_tuple(r.x, r.y, r.width, r.height);
                const bool repeated = small && !smallSeen.insert(key).second;
                if (mapped && r.width > kCursorWidth && !repeated) lastActivity = NowNs();
            } else if (ev.type == MapNotify) {
                if (log) LogWindow(dpy, ev.xmap.window, "mapped", t0);
                if (!mapped && ClassMatches(dpy, ev.xmap.window, wantClass)) {
                    mapped = lastActivity = NowNs();
                    shown = ev.xmap.window;
                    windowPid = WindowPid(dpy, ev.xmap.window);
                }
            } else if (ev.type == UnmapNotify && log) {
                LogWindow(dpy, ev.xunmap.window, "unmapped", t0);
            }
        }
        const long long now = NowNs();
        // CPU of the program and its descendants; the tree is rescanned every tenth poll.
        if (pollCount++ % 10 == 0) {
            tree = run.scan();
            everSeen.insert(tree.begin(), tree.end());
        }
        long long total = 0;
        for (int p : tree) {
            long long& seen = cpuSeen[p];
            seen = std::max(seen, ProcessCpuNs(p));
            long long& own = ownSeen[p];
            own = std::max(own, ProcessCpuNs(p, false));
        }
        for (auto [p, c] : cpuSeen) total += c;
        lastCpu = cpuSeen[pid];
        if (!confirming) {
            runCpu = 0;
            for (auto [p, c] : ownSeen) runCpu += c;
        }
        // Busy: more than the CPU floor used within one check window (a blinking cursor uses less).
        if (now - lastCheck >= kCheckNs) {
            if (mapped && total - cpuAtCheck > cpuFloorNs)
                lastActivity = std::max(mapped, lastCheck + (now - lastCheck) / 2);
            cpuAtCheck = total;
            lastCheck = now;
        }
        long h = HwmKib(windowPid > 0 ? windowPid : pid);
        if (h > hwm) hwm = h;
        int status = 0;
        if (!exited && waitpid(pid, &status, WNOHANG) == pid) exited = true;
        if (confirming && lastActivity > confirmFrom) {
            confirming = false;  // it was not done yet
            ++resumed;
        }
        if (mapped && !confirming && now - lastActivity >= settleNs) {
            confirming = true;
            confirmFrom = now;
            confirmNs = confirmMs >= 0 ? confirmMs * 1000000LL
                                       : std::clamp((lastActivity - t0) / 2, 1000000000LL, 5000000000LL);
            picture = WindowPicture(dpy, shown);
        }
        if (confirming && now - confirmFrom >= confirmNs) {
            stable = picture != 0 && WindowPicture(dpy, shown) == picture;
            break;
        }
        if (exited && !mapped) {
            std::fputs("startup_probe: the program ended before its window was shown\n", stderr);
            return 1;
        }
        if (now > deadline) {
            std::fputs("startup_probe: timed out\n", stderr);
            kill(pid, SIGTERM);
            return 1;
        }
        pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
        poll(&pfd, 1, 5);
    }
    std::printf(
        "map_ms=%.1f idle_ms=%.1f hwm_kib=%ld cpu_ms=%.1f run_cpu_ms=%.1f procs=%zu stable=%d resumed=%d\n",
        (mapped - t0) / 1e6, (lastActivity - t0) / 1e6, hwm, lastCpu / 1e6, runCpu / 1e6, everSeen.size(),
        stable ? 1 : 0, resumed);
    std::fflush(stdout);
    if (windowPid > 0 && windowPid != pid && kill(windowPid, SIGTERM) == 0) {
        for (int k = 0; k < 200 && kill(windowPid, 0) == 0; ++k) usleep(10000);
        kill(windowPid, SIGKILL);
    }
    if (!exited) {
        kill(pid, SIGTERM);
        for (int k = 0; k < 200 && waitpid(pid, nullptr, WNOHANG) == 0; ++k) usleep(10000);
        if (waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    XDamageDestroy(dpy, damage);
    XCloseDisplay(dpy);
    return 0;
}
