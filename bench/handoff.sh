#!/bin/sh
# How much a click costs before the running instance has the link.
#
#   bench/handoff.sh [build-dir] [runs]      (default build/linux, 200 runs)
#
# Starts a running instance of the Linux build in a scratch environment (its own data
# folder, registry stand-in, runtime folder and user name; under Xvfb when no DISPLAY is
# set), with the recorder program registered as its only browser and as the fallback.
# Then it times, from process start to exit, `linkward <link>` handing its link over
# next to a bare static program, and prints both medians and their ratio; and it times
# from the start of `linkward <link>` to the moment the recorder, launched by the
# instance for that link, has written its line.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/linux}" && pwd)
runs=${2:-200}

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$build" "$runs"
fi

linkward=$build/linkward
recorder=$build/tests/lw_recorder
for f in "$linkward" "$recorder" "$build/lw_shell.so"; do
  [ -e "$f" ] || { echo "missing $f: build linkward, lw_shell and lw_recorder first" >&2; exit 1; }
done

work=$(mktemp -d)
instance=
cleanup() {
  [ -n "$instance" ] && kill "$instance" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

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

"$linkward" --background >"$work/instance.log" 2>&1 &
instance=$!
i=0
until [ -S "$work/run/linkward-router-bench$$.sock" ]; do
  i=$((i + 1))
  [ $i -lt 200 ] || { echo "the instance did not start:" >&2; cat "$work/instance.log" >&2; exit 1; }
  sleep 0.05
done
# Let the instance finish its start-up work (the first scan of targets) first.
sleep 2

python3 - "$linkward" "$bare" "$work/recorder.txt" "$runs" <<'PY'
import os, statistics, subprocess, sys, time
linkward, bare, recorded, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])

def start_to_exit(argv):
    t0 = time.perf_counter_ns()
    subprocess.run(argv, check=True)
    return time.perf_counter_ns() - t0

def lines():
    try:
        with open(recorded, "rb") as f:
            return f.read().count(b"\n")
    except FileNotFoundError:
        return 0

def start_to_launch(n):
    before = lines()
    t0 = time.perf_counter_ns()
    subprocess.run([linkward, "https://bench.example/launch/%d" % n], check=True)
    deadline = time.monotonic() + 10
    while lines() <= before:
        if time.monotonic() > deadline:
            raise SystemExit("the recorder was not launched for link %d" % n)
        time.sleep(0.0002)
    return time.perf_counter_ns() - t0

for n in range(10):  # warm the page cache for both programs
    start_to_exit([bare]); start_to_exit([linkward, "https://bench.example/warm/%d" % n])
# Interleaved, so that both see the same load on the machine.
bare_t, handoff_t = [], []
for n in range(runs):
    bare_t.append(start_to_exit([bare]))
    handoff_t.append(start_to_exit([linkward, "https://bench.example/%d" % n]))
time.sleep(1)
launch_t = [start_to_launch(n) for n in range(max(20, runs // 5))]

ms = lambda ns: ns / 1e6
mb, mh, ml = statistics.median(bare_t), statistics.median(handoff_t), statistics.median(launch_t)
print("bare static start to exit:      median %.3f ms (%d runs)" % (ms(mb), len(bare_t)))
print("linkward <link> start to exit:  median %.3f ms (%d runs)" % (ms(mh), len(handoff_t)))
print("ratio linkward / bare:          %.2fx (goal: at most 1.5x)" % (mh / mb))
print("linkward <link> start to recorder launched: median %.3f ms (%d runs)" % (ms(ml), len(launch_t)))
PY
