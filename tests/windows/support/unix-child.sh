#!/bin/sh
# Runs a Linux program (the development site) for a test that runs under Wine, which can start a
# Linux program but cannot wait for it or end it. The test reads the program's id and exit code
# from files, and asks for its end by creating a file. Should the test process go away first, the
# program goes with it: nothing is left behind.
# Usage: unix-child.sh STDOUT STDERR STATE PARENT_PID PROGRAM [ARGS...]
out=$1 err=$2 state=$3 parent=$4
shift 4
"$@" >"$out" 2>"$err" </dev/null &
child=$!
echo "$child" >"$state.pid.tmp" && mv "$state.pid.tmp" "$state.pid"
while kill -0 "$child" 2>/dev/null; do
  if [ -e "$state.stop" ]; then
    kill -"$(cat "$state.stop")" "$child" 2>/dev/null
    rm -f "$state.stop"
  fi
  if ! kill -0 "$parent" 2>/dev/null; then
    kill -KILL "$child" 2>/dev/null
  fi
  sleep 0.05
done
wait "$child"
echo $? >"$state.code.tmp" && mv "$state.code.tmp" "$state.code"
