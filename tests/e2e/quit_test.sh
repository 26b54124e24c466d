#!/usr/bin/env bash
# Leaving while a build child is still open: the failed screen after an
# "@error" line, with an installer that ignores SIGTERM and keeps a
# grandchild in its group. Escape must end the launcher in bounded time and
# leave nothing of that group running.
source "$(dirname "$0")/common.sh"
export STANDIN_DOWNLOAD=$(cat <<'SH'
exec perl -e 'setpgrp(0,0); $SIG{TERM}="IGNORE"; $|=1; print "\@error It broke.\n";
  if (fork() == 0) { $SIG{TERM}="IGNORE"; sleep 120; exit 0 } sleep 120'
SH
)
start_xvfb 960x600
"$launcher" 2>"$work/stderr" &
pid=$!
wait_for 'showing setup' 20 || true
key Return
wait_for 'grep -q "It broke" "$ORVL_HOME/logs/install.log" 2>/dev/null' 5 || true
group=$(pgrep -f 'It broke' | head -n 1)
sleep 0.5
key Escape
ended=no
wait_for '! kill -0 $pid 2>/dev/null' && ended=yes
status=0
[ $ended = yes ] && { wait $pid || status=$?; }
left=$(e2e group "${group:-0}")
check '[ -n "$group" ]' "the installer made its group"
check '[ $ended = yes ]' "the launcher ended within 10 s"
check '[ $status -eq 0 ]' "with status 0 (it was $status)"
check '[ "$left" -eq 0 ]' "nothing of the installer's group is left running ($left)"
[ $ended = yes ] || kill -9 $pid
summary
