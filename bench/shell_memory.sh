#!/usr/bin/env bash
# Memory of the idle running instance: the shell with both pages loaded and hidden,
# summed as PSS over the process and every WebKit process it started. Also times how
# long the preloaded picker takes to become visible to its page.
#   bench/shell_memory.sh [build folder]     (default: build/linux; needs target shell_idle)
# Runs under the current $DISPLAY, or under its own Xvfb when there is none.
set -euo pipefail
build=${1:-build/linux}
prog=$build/tests/shell_idle
[ -x "$prog" ] || { echo "build $prog first (cmake --build $build --target shell_idle)" >&2; exit 1; }

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi

fifo=$(mktemp -u)
mkfifo "$fifo"
out=$(mktemp)
"$prog" <"$fifo" >"$out" 2>/dev/null &
pid=$!
exec 3>"$fifo"
trap 'exec 3>&-; wait $pid 2>/dev/null || true; rm -f "$fifo" "$out"' EXIT

for _ in $(seq 300); do grep -q ready "$out" && break; sleep 0.1; done
grep -q ready "$out" || { echo "the shell never got ready" >&2; exit 1; }
sleep 5  # let start-up work and collections settle

tree() {  # the process and all its descendants
  local p=$1
  echo "$p"
  for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do tree "$c"; done
}
total=0
for p in $(tree "$pid"); do
  kb=$(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null || echo 0)
  printf '%-8s %-24s %8d kB\n' "$p" "$(cat /proc/"$p"/comm)" "${kb:-0}"
  total=$((total + ${kb:-0}))
done
printf 'idle PSS total: %d kB (%.1f MB)\n' "$total" "$(echo "$total / 1024" | bc -l)"

# The first showing maps the window for the first time; later ones reuse it.
for i in 1 2 3; do
  echo "show picker" >&3
  for _ in $(seq 100); do [ "$(grep -c shown "$out")" -ge $i ] && break; sleep 0.05; done
  echo "hide picker" >&3
  sleep 1
done
grep shown "$out" | sed 's/^/picker /'
