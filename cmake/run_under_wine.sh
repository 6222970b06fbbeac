#!/bin/sh
# Runs a Windows program under Wine with its output streamed from a file of its own. A
# program that is the first of a prefix's session starts Wine's own processes (its
# services, the desktop), which inherit its output and outlive it, for as long as any
# program of the session runs: a pipe given to it straight would stay open that long, and
# whoever waits for the pipe's end (ctest) would wait with it.
out=$(mktemp) || exit 1
exec 3>"$out"
tail -n +1 -s 0.2 -f --pid=$$ <"$out" &
rm -f "$out"
exec /usr/lib/wine/wine64 "$@" >&3 2>&1 3>&-
