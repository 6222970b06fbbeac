#!/usr/bin/env bash
# The desktop benchmarks on an X display of their own: how soon the picker shows a link
# and whether it ever shows the previous one first, what the idle instance costs in
# memory, and the CPU each routed link costs.
#   bench/desktop.sh [--wm] [build folder]     (default: build/linux)
# --wm runs a window manager (openbox) on the display, as a desktop session has one.
# Memory is counted per page by the processes of the instance that map it, so root is
# needed to read the page frames.
set -euo pipefail
wm=""
if [ "${1:-}" = "--wm" ]; then wm=openbox; shift; fi
build=${1:-build/linux}
for prog in picker_latency instance_costs standalone_pss; do
  [ -x "$build/bench/$prog" ] || { echo "build $build/bench/$prog first (cmake --build $build)" >&2; exit 1; }
done

exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
pids=($xvfb)
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT
read -r -t 10 -u "$fd" number || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"
if [ -n "$wm" ]; then
  $wm --sm-disable >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.1; done
  echo "window manager: $wm"
else
  echo "window manager: none"
fi

"$build/bench/picker_latency" 2>/dev/null | grep -v '^ '
"$build/bench/instance_costs" 2>/dev/null
