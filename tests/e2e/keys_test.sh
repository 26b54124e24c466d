#!/usr/bin/env bash
# The real window under Xvfb, driven by real key presses through the whole
# road, with a quick stand-in installer and game written here.
source "$(dirname "$0")/common.sh"

export STANDIN_STATUS='[ -x "$dest/build/host/orvl" ] && echo "{\"ready\": true}" || echo "{\"ready\": false, \"needs_disc\": true}"'
export STANDIN_DOWNLOAD=$(cat <<'SH'
echo "@step 1 2 Fetching"; echo "@progress 0.5"; sleep 0.5
echo "@step 2 2 Building"; echo "[1/2] one"; sleep 0.5; echo "[2/2] two"
mkdir -p "$dest/build/host"
printf '#!/bin/sh\nfor a; do echo "$a"; done > "%s/game-args"\necho "game says hello"\nexit 1\n' "$dest" > "$dest/build/host/orvl"
chmod +x "$dest/build/host/orvl"
echo "@done"
SH
)

start_xvfb 960x600
"$launcher" one "two words" --run 2>"$work/stderr" &
pid=$!
wid=$(window_id Orvandel 20)
need() { wait_for "$1" || { echo "FAIL: timed out waiting for $1" >&2; exit 1; }; }
# Return, once, on the set-up screen with "Download and Build" focused:
# before it, a press meets the checking screen's empty row.
need 'showing setup'
key Return
need '[ "$(tail -n 1 "$ORVL_HOME/logs/install.log" 2>/dev/null)" = "@done" ]'
sleep 0.5
need 'showing ready'             # "Play" focused
key Tab Left Right               # focus moves and comes back to Play
key Return
status=0
wait_for '! kill -0 $pid 2>/dev/null' || true
wait $pid || status=$?

check '[ $status -eq 0 ]' "the launcher ended with status 0 after the game's normal end (status $status)"
check 'grep -qx "@step 2 2 Building" "$ORVL_HOME/logs/install.log"' "install.log holds the build's output"
check '[ "$(tail -n 1 "$ORVL_HOME/logs/install.log")" = "@done" ]' "install.log is complete"
check '[ "$(cat "$ORVL_HOME/logs/orvl.log")" = "game says hello" ]' "orvl.log holds the game's output"
expected=$(printf '%s\n' --game "$ORVL_HOME/game" --run one "two words" --run)
check '[ "$(cat "$ORVL_HOME/game-args")" = "$expected" ]' "the game received its arguments"
check '[ ! -s "$work/stderr" ]' "the launcher wrote nothing to standard error"
[ -s "$work/stderr" ] && { echo "standard error was:"; head -n 20 "$work/stderr"; }
summary
