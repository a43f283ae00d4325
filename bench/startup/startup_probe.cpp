// startup_probe: how long a desktop program takes from launch until its window is shown and the
// program has gone idle, measured the same way for Vurd and for other key managers.
//
//   startup_probe [--class NAME] [--settle MS] [--timeout S] [--cpu-floor US] [--log] -- PROGRAM [ARGS...]
//
// The probe watches the X server (DISPLAY) for the mapping of a top-level window whose WM_CLASS
// name or class equals NAME (case-insensitive), then for activity: screen damage anywhere
// (XDamage on the root window) and CPU time used by the program or any of its descendants
// (/proc/PID/task/*/schedstat, nanoseconds; children that have ended count through cutime).
// Damage rectangles at most 16 pixels wide (a blinking text cursor), a small rectangle (at most
// 64 x 64 pixels) damaged again at the same place (the same cursor) and CPU use below the floor
// (--cpu-floor microseconds per 20 ms, default 1000, i.e. 5% of a core) do not count as activity.
// The program is idle once nothing has counted for --settle milliseconds (default 500); the
// start-up time is the moment of the last activity after launch. The program is then ended
// with SIGTERM.
//
// --log also writes every top-level window mapped or unmapped, with its time, to standard error.
//
// Prints one line:  map_ms=... idle_ms=... hwm_kib=... cpu_ms=...
//   map_ms   launch until the window was mapped
//   idle_ms  launch until the last screen change or CPU use (the start-up time)
//   hwm_kib  peak resident memory (VmHWM) of the window's process (_NET_WM_PID; else the launched one)
//   cpu_ms   CPU time of the program and its ended children until idle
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

// Every process whose parent chain leads to root, root included.
std::set<int> ProcessTree(int root) {
    std::map<int, int> parent;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            int pid = std::atoi(e->d_name);
            if (pid <= 0) continue;
            auto f = StatFields(pid);
            if (f.size() > 1) parent[pid] = std::atoi(f[1].c_str());
        }
        closedir(d);
    }
    std::set<int> tree{root};
    bool grew = true;
    while (grew) {
        grew = false;
        for (auto [pid, ppid] : parent)
            if (!tree.count(pid) && tree.count(ppid)) tree.insert(pid), grew = true;
    }
    return tree;
}

// CPU time of one process in nanoseconds: its threads (schedstat) plus its ended children.
long long ProcessCpuNs(int pid) {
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
    if (f.size() > 14) {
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

constexpr int kCursorWidth = 16;                // pixels
constexpr int kSmallArea = 64 * 64;             // square pixels
constexpr long long kCheckNs = 20 * 1000000LL;  // the CPU check window

}  // namespace

int main(int argc, char** argv) {
    std::string wantClass = "vurd";
    int settleMs = 500;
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
    const pid_t pid = fork();
    if (pid == 0) {
        close(ConnectionNumber(dpy));
        execvp(argv[i], argv + i);
        std::fprintf(stderr, "startup_probe: cannot run %s: %s\n", argv[i], std::strerror(errno));
        _exit(127);
    }

    long long mapped = 0, lastActivity = t0, lastCpu = 0;
    const long long settleNs = settleMs * 1000000LL, deadline = t0 + timeoutS * 1000000000LL;
    std::set<int> tree{pid};
    std::map<int, long long> cpuSeen;  // the most CPU time seen per process
    long long cpuAtCheck = 0, lastCheck = t0;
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
                    windowPid = WindowPid(dpy, ev.xmap.window);
                }
            } else if (ev.type == UnmapNotify && log) {
                LogWindow(dpy, ev.xunmap.window, "unmapped", t0);
            }
        }
        const long long now = NowNs();
        // CPU of the program and its descendants; the tree is rescanned every tenth poll.
        if (pollCount++ % 10 == 0) tree = ProcessTree(pid);
        long long total = 0;
        for (int p : tree) {
            long long& seen = cpuSeen[p];
            seen = std::max(seen, ProcessCpuNs(p));
        }
        for (auto [p, c] : cpuSeen) total += c;
        lastCpu = cpuSeen[pid];
        // Busy: more than the CPU floor used within one check window (a blinking cursor uses less).
        if (now - lastCheck >= kCheckNs) {
            if (mapped && total - cpuAtCheck > cpuFloorNs) lastActivity = lastCheck + (now - lastCheck) / 2;
            cpuAtCheck = total;
            lastCheck = now;
        }
        long h = HwmKib(windowPid > 0 ? windowPid : pid);
        if (h > hwm) hwm = h;
        int status = 0;
        if (!exited && waitpid(pid, &status, WNOHANG) == pid) exited = true;
        if (mapped && now - lastActivity >= settleNs) break;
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
    std::printf("map_ms=%.1f idle_ms=%.1f hwm_kib=%ld cpu_ms=%.1f\n", (mapped - t0) / 1e6,
                (lastActivity - t0) / 1e6, hwm, lastCpu / 1e6);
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
