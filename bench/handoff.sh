#!/bin/sh
# How much a click costs before the browser has the link.
#
#   bench/handoff.sh [build-dir] [runs]      (default build/linux, 200 runs)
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
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/linux}" && pwd)
runs=${2:-200}

linkward=$build/linkward
recorder=$build/tests/lw_recorder
for f in "$linkward" "$build/linkward-app" "$recorder" "$build/lw_shell.so"; do
  [ -e "$f" ] || { echo "missing $f: build linkward, lw_shell and lw_recorder first" >&2; exit 1; }
done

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

mkdir -p "$work/data/Linkward" "$work/run" "$work/config" "$work/state"
chmod 700 "$work/run"
export APPDATA="$work/data" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" \
  XDG_STATE_HOME="$work/state" LINKWARD_REGISTRY="$work/state/registry.json" \
  USERNAME="bench$$" LW_RECORDER_OUT="$work/recorder.txt"

python3 - "$recorder" "$work" <<'PY'
import json, sys
rec, work = sys.argv[1], sys.argv[2]
def key(name, values=(), keys=()):
    return {"name": name, "values": list(values), "keys": list(keys)}
def default(text):
    return {"name": "", "type": "string", "data": text}
command = key("command", [default('"%s"' % rec)])
client = key("Recorder", [default("Recorder")], [key("shell", keys=[key("open", keys=[command])])])
tree = key("Software", keys=[key("Clients", keys=[key("StartMenuInternet", keys=[client])])])
json.dump({"HKEY_CURRENT_USER": {"values": [], "keys": [tree]}},
          open(work + "/state/registry.json", "w"))
json.dump({"fallback": "exe:" + rec.lower(), "onboarded": True, "autostartSet": True},
          open(work + "/data/Linkward/config.json", "w"))
PY

bare=$work/bare_start
g++ -O2 -static -o "$bare" "$here/bare_start.cpp"

LW_BENCH_RECORDER=$recorder python3 - "$linkward" "$bare" "$work" "$runs" <<'PY'
import os, signal, socket, statistics, sys, time
linkward, bare, work, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
recorded = work + "/recorder.txt"
channel = work + "/run/linkward-router-" + os.environ["USERNAME"] + ".sock"
quiet = os.open(os.devnull, os.O_WRONLY)

def spawn(argv, group=False):
    extra = {"setpgroup": 0} if group else {}
    return os.posix_spawn(argv[0], argv, os.environ,
                          file_actions=[(os.POSIX_SPAWN_DUP2, quiet, 2)], **extra)

def start_to_exit(argv):
    t0 = time.perf_counter_ns()
    _, status = os.waitpid(spawn(argv), 0)
    t = time.perf_counter_ns() - t0
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit("%s ended with %d" % (argv, os.waitstatus_to_exitcode(status)))
    return t

def lines():
    try:
        with open(recorded, "rb") as f:
            return f.read().count(b"\n")
    except FileNotFoundError:
        return 0

def wait_for_line(before, what):
    deadline = time.monotonic() + 20
    while lines() <= before:
        if time.monotonic() > deadline:
            raise SystemExit("the recorder was not launched for " + what)
        time.sleep(0.0002)

def launch_time(link, group=False):
    """From the start of `linkward <link>` to the browser's start, and the start's pid."""
    before = lines()
    t0 = time.perf_counter_ns()
    pid = spawn([linkward, link], group)
    wait_for_line(before, link)
    return time.perf_counter_ns() - t0, pid

def start_to_launch(link):
    """A hand-over; its own exit is not waited for in the time."""
    t, pid = launch_time(link)
    os.waitpid(pid, 0)
    return t

def stop(pid):
    """The instance with the web processes it started, and time for the machine to settle."""
    os.killpg(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    time.sleep(0.5)

def first_link(n):
    """No instance runs: the start becomes it and routes its own link."""
    t, pid = launch_time("https://bench.example/first/%d" % n, group=True)
    stop(pid)
    return t

def wait_for_channel():
    deadline = time.monotonic() + 20
    while not os.path.exists(channel):
        if time.monotonic() > deadline:
            raise SystemExit("the instance did not start")
        time.sleep(0.01)

ms = lambda ns: ns / 1e6
median = statistics.median

# The first start ever scans for targets before its link; what is measured is every
# later first start, which routes with the targets stored.
first_link(-1)
first_t = [first_link(n) for n in range(max(10, runs // 20))]

instance = spawn([linkward, "--background"], group=True)
wait_for_channel()
time.sleep(1)

def hand_over(link):
    """A hand-over start to its exit. The browser the instance then starts is waited for
    outside the time, so that it does not weigh on the next start measured."""
    before = lines()
    t = start_to_exit([linkward, link])
    wait_for_line(before, link)
    time.sleep(0.005)
    return t

for n in range(10):  # warm the page cache for every program
    start_to_exit([bare])
    hand_over("https://bench.example/warm/%d" % n)
    hand_over("https://b\u00fccher.example/warm/%d" % n)
# Interleaved, so that all see the same load on the machine.
bare_t, ascii_t, idn_t = [], [], []
for n in range(runs):
    bare_t.append(start_to_exit([bare]))
    ascii_t.append(hand_over("https://bench.example/%d" % n))
    idn_t.append(hand_over("https://b\u00fccher.example/%d" % n))

launch_runs = max(20, runs // 5)
idle_t = [start_to_launch("https://bench.example/idle/%d" % n) for n in range(launch_runs)]
held = []
for n in range(8):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(channel)
    if n >= 5:
        s.sendall(b'{"t":"route","url":"https://half.example/')
    held.append(s)
busy_t = [start_to_launch("https://bench.example/busy/%d" % n) for n in range(launch_runs)]
for s in held:
    s.close()
stop(instance)

def recorder_alone(n):
    before = lines()
    t0 = time.perf_counter_ns()
    pid = spawn([os.environ["LW_BENCH_RECORDER"], "https://bench.example/alone/%d" % n])
    wait_for_line(before, "the recorder alone")
    t = time.perf_counter_ns() - t0
    os.waitpid(pid, 0)
    return t

alone_t = [recorder_alone(n) for n in range(launch_runs)]

mb = median(bare_t)
print("hand-over start / bare static start (ASCII link):     %.2fx  (%.3f ms / %.3f ms, %d runs)"
      % (median(ascii_t) / mb, ms(median(ascii_t)), ms(mb), runs))
print("hand-over start / bare static start (non-ASCII host): %.2fx  (%.3f ms / %.3f ms, %d runs)"
      % (median(idn_t) / mb, ms(median(idn_t)), ms(mb), runs))
print("first link with no running instance: start -> browser started: %.1f ms (%d runs)"
      % (ms(median(first_t)), len(first_t)))
print("handed-over link: start -> browser started: %.2f ms idle, %.2f ms with 5 idle and"
      " 3 half-sent clients held open (%d runs each)"
      % (ms(median(idle_t)), ms(median(busy_t)), launch_runs))
print("the recorder alone: start -> line written: %.2f ms (%d runs), so Linkward's share of a"
      " handed-over link is %.2f ms idle" % (ms(median(alone_t)), launch_runs,
                                             ms(median(idle_t) - median(alone_t))))
PY
