#!/bin/sh
# Runs a Windows program under Wine with its output streamed from a file of its own. A
# program that is the first of a prefix's session starts Wine's own processes (its
# services, the desktop), which inherit its output and outlive it, for as long as any
# program of the session runs: a pipe given to it straight would stay open that long, and
# whoever waits for the pipe's end (ctest) would wait with it.
# Both ends are opened before the file's name goes: the reader starts in the background.
out=$(mktemp) || exit 1
exec 3>"$out" 4<"$out"
rm -f "$out"
tail -n +1 -s 0.2 -f --pid=$$ <&4 4<&- 3>&- &
exec /usr/lib/wine/wine64 "$@" >&3 2>&1 3>&- 4<&-
