#!/bin/sh
# How much a click costs before the browser has the link.
#
#   bench/handoff.sh [build-dir] [runs] [other-build-dir...]   (default build/linux, 200 runs)
#
# Runs the Linux build in a scratch environment (its own data folder, registry stand-in,
# runtime folder and user name) under an X display of its own, with the recorder program
# registered as the only browser and as the fallback. It prints, as medians:
#   - a hand-over start (`linkward <link>` to a running instance, start to exit) against a
#     bare static program's start, for an ASCII link and for a link with a non-ASCII host;
#   - the first link with no running instance: from the start of `linkward <link>` to the
#     recorder, launched by the new instance for that link, having written its line;
#   - a handed-over link from start to recorder, with the instance idle and with five idle
#     and three half-sent connections held open on its channel;
#   - the recorder started on its own, start to its line written: what of the figures above
#     is the browser's own start rather than Linkward's.
# Other builds given after the runs (an older checkout's, say) are measured in the same
# run, each in a scratch environment and with a running instance of its own: every
# measurement takes its turn on each build, so that all see the same load on the machine,
# and each build's figures are printed under its folder's name.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
builds=$(cd "${1:-$here/../build/linux}" && pwd)
runs=${2:-200}
[ $# -le 2 ] || {
  shift 2
  for b in "$@"; do builds="$builds
$(cd "$b" && pwd)"; done
}

# One folder a line: a folder's name may have spaces.
IFS='
'
for build in $builds; do
  for f in "$build/linkward" "$build/linkward-app" "$build/tests/lw_recorder" "$build/lw_shell.so"; do
    [ -e "$f" ] || { echo "missing $f: build linkward, lw_shell and lw_recorder first" >&2; exit 1; }
  done
done
unset IFS

work=$(mktemp -d)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# A display of our own: the display number is the one the server reports free.
exec 3<>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
i=0
until [ -s "$work/display" ]; do
  i=$((i + 1))
  [ $i -lt 100 ] || { echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.05
done
export DISPLAY=":$(head -n1 "$work/display")"

bare=$work/bare_start
g++ -O2 -static -o "$bare" "$here/bare_start.cpp"

printf '%s\n' "$builds" > "$work/builds"
python3 - "$bare" "$work" "$runs" <<'PY'
import json, os, signal, socket, statistics, subprocess, sys, time
bare, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
quiet = os.open(os.devnull, os.O_WRONLY)
ms = lambda ns: ns / 1e6
median = statistics.median


def key(name, values=(), keys=()):
    return {"name": name, "values": list(values), "keys": list(keys)}


def default(text):
    return {"name": "", "type": "string", "data": text}


class Build:
    """One build in a scratch environment of its own, with the recorder as its browser."""

    def __init__(self, n, folder):
        self.folder = folder
        self.linkward = folder + "/linkward"
        self.recorder = folder + "/tests/lw_recorder"
        home = "%s/b%d" % (work, n)
        for d in ("data/Linkward", "run", "config", "state"):
            os.makedirs(home + "/" + d)
        os.chmod(home + "/run", 0o700)
        self.recorded = home + "/recorder.txt"
        user = "bench%d%d" % (os.getpid(), n)
        self.channel = home + "/run/linkward-router-" + user + ".sock"
        self.env = dict(os.environ, APPDATA=home + "/data", XDG_RUNTIME_DIR=home + "/run",
                        XDG_CONFIG_HOME=home + "/config", XDG_STATE_HOME=home + "/state",
                        LINKWARD_REGISTRY=home + "/state/registry.json", USERNAME=user,
                        LW_RECORDER_OUT=self.recorded)
        command = key("command", [default('"%s"' % self.recorder)])
        client = key("Recorder", [default("Recorder")],
                     [key("shell", keys=[key("open", keys=[command])])])
        tree = key("Software", keys=[key("Clients", keys=[key("StartMenuInternet", keys=[client])])])
        with open(home + "/state/registry.json", "w") as f:
            json.dump({"HKEY_CURRENT_USER": {"values": [], "keys": [tree]}}, f)
        with open(home + "/data/Linkward/config.json", "w") as f:
            json.dump({"fallback": "exe:" + self.recorder.lower(), "onboarded": True,
                       "autostartSet": True}, f)
        try:
            rev = subprocess.run(["git", "-C", folder, "rev-parse", "--short", "HEAD"],
                                 capture_output=True, text=True, check=True).stdout.strip()
            self.name = "%s (%s)" % (folder, rev)
        except (OSError, subprocess.CalledProcessError):
            self.name = folder
        self.instance = None
        self.t = {k: [] for k in ("first", "ascii", "idn", "idle", "busy", "alone")}

    def spawn(self, argv, group=False):
        extra = {"setpgroup": 0} if group else {}
        return os.posix_spawn(argv[0], argv, self.env,
                              file_actions=[(os.POSIX_SPAWN_DUP2, quiet, 2)], **extra)

    def start_to_exit(self, argv):
        t0 = time.perf_counter_ns()
        _, status = os.waitpid(self.spawn(argv), 0)
        t = time.perf_counter_ns() - t0
        if os.waitstatus_to_exitcode(status) != 0:
            raise SystemExit("%s ended with %d" % (argv, os.waitstatus_to_exitcode(status)))
        return t

    def lines(self):
        try:
            with open(self.recorded, "rb") as f:
                return f.read().count(b"\n")
        except FileNotFoundError:
            return 0

    def wait_for_line(self, before, what):
        deadline = time.monotonic() + 20
        while self.lines() <= before:
            if time.monotonic() > deadline:
                raise SystemExit("the recorder was not launched for " + what)
            time.sleep(0.0002)

    def launch_time(self, argv, group=False):
        """From the start of the program to the browser's start, and the program's pid."""
        before = self.lines()
        t0 = time.perf_counter_ns()
        pid = self.spawn(argv, group)
        self.wait_for_line(before, argv[-1])
        return time.perf_counter_ns() - t0, pid

    def start_to_launch(self, link):
        """A hand-over; its own exit is not waited for in the time."""
        t, pid = self.launch_time([self.linkward, link])
        os.waitpid(pid, 0)
        return t

    def first_link(self, n):
        """No instance runs: the start becomes it and routes its own link."""
        t, pid = self.launch_time([self.linkward, "https://bench.example/first/%d" % n], group=True)
        stop(pid)
        return t

    def start_instance(self):
        self.instance = self.spawn([self.linkward, "--background"], group=True)
        deadline = time.monotonic() + 20
        while not os.path.exists(self.channel):
            if time.monotonic() > deadline:
                raise SystemExit("the instance of %s did not start" % self.folder)
            time.sleep(0.01)

    def hand_over(self, link):
        """A hand-over start to its exit. The browser the instance then starts is waited
        for outside the time, so that it does not weigh on the next start measured."""
        before = self.lines()
        t = self.start_to_exit([self.linkward, link])
        self.wait_for_line(before, link)
        time.sleep(0.005)
        return t

    def recorder_alone(self, n):
        t, pid = self.launch_time([self.recorder, "https://bench.example/alone/%d" % n])
        os.waitpid(pid, 0)
        return t


def stop(pid):
    """The instance with the web processes it started, and time for the machine to settle."""
    os.killpg(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    time.sleep(0.5)


with open(work + "/builds") as f:
    builds = [Build(n, line.strip()) for n, line in enumerate(f) if line.strip()]


def rounds(n):
    """The builds in the order of round n: each comes first as often as the others."""
    k = n % len(builds)
    return builds[k:] + builds[:k]


# The first start ever scans for targets before its link; what is measured is every
# later first start, which routes with the targets stored.
for b in builds:
    b.first_link(-1)
for n in range(max(10, runs // 20)):
    for b in rounds(n):
        b.t["first"].append(b.first_link(n))

for b in builds:
    b.start_instance()
time.sleep(1)

for n in range(10):  # warm the page cache for every program
    builds[0].start_to_exit([bare])
    for b in builds:
        b.hand_over("https://bench.example/warm/%d" % n)
        b.hand_over("https://b\u00fccher.example/warm/%d" % n)
# Interleaved, so that all see the same load on the machine; each build's starts are
# set against the bare start of the same round.
bare_t = []
for n in range(runs):
    bare_t.append(builds[0].start_to_exit([bare]))
    for b in rounds(n):
        b.t["ascii"].append(b.hand_over("https://bench.example/%d" % n))
    for b in rounds(n):
        b.t["idn"].append(b.hand_over("https://b\u00fccher.example/%d" % n))

launch_runs = max(20, runs // 5)
for n in range(launch_runs):
    for b in rounds(n):
        b.t["idle"].append(b.start_to_launch("https://bench.example/idle/%d" % n))
held = []
for b in builds:
    for n in range(8):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(b.channel)
        if n >= 5:
            s.sendall(b'{"t":"route","url":"https://half.example/')
        held.append(s)
for n in range(launch_runs):
    for b in rounds(n):
        b.t["busy"].append(b.start_to_launch("https://bench.example/busy/%d" % n))
for s in held:
    s.close()
for b in builds:
    stop(b.instance)

for n in range(launch_runs):
    for b in rounds(n):
        b.t["alone"].append(b.recorder_alone(n))

mb = median(bare_t)
for b in builds:
    t = {k: median(v) for k, v in b.t.items()}
    if len(builds) > 1:
        print("== " + b.name)
    print("hand-over start / bare static start (ASCII link):     %.2fx  (%.3f ms / %.3f ms, %d runs)"
          % (t["ascii"] / mb, ms(t["ascii"]), ms(mb), runs))
    print("hand-over start / bare static start (non-ASCII host): %.2fx  (%.3f ms / %.3f ms, %d runs)"
          % (t["idn"] / mb, ms(t["idn"]), ms(mb), runs))
    print("first link with no running instance: start -> browser started: %.1f ms (%d runs)"
          % (ms(t["first"]), len(b.t["first"])))
    print("handed-over link: start -> browser started: %.2f ms idle, %.2f ms with 5 idle and"
          " 3 half-sent clients held open (%d runs each)"
          % (ms(t["idle"]), ms(t["busy"]), launch_runs))
    print("the recorder alone: start -> line written: %.2f ms (%d runs), so Linkward's share of a"
          " handed-over link is %.2f ms idle" % (ms(t["alone"]), launch_runs,
                                                 ms(t["idle"] - t["alone"])))
PY
