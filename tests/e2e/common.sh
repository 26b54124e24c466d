# Shared by the shell tests: a scratch folder ($work) removed at the end, a
# data folder in it, the stand-in installer (tests/standin), conditions
# waited for, the screen the launcher's window shows, key presses to it, and
# the checks with their count line. Sourced by each shell test: $launcher
# is its first argument.
set -euo pipefail
launcher=$1
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"

work=$(mktemp -d)
XVFB_PID=
pid=
cleanup() {
  local status=$?
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT
export ORVL_HOME=$work/home ORVL_SHARE=$work/share ORVL_PYTHON=$ROOT/tests/standin
mkdir -p "$ORVL_HOME"

# Whether a condition (a command, eval'd) holds within $2 seconds (10).
wait_for() {
  local i
  for i in $(seq $((${2:-10} * 20))); do eval "$1" && return 0; sleep 0.05; done
  return 1
}
e2e() { /usr/bin/python3 "$ROOT/tests/e2e/e2e.py" "$@" 2>/dev/null; }
# Whether the launcher's window ($wid, from here on) shows that screen:
# setup, working, ready, failed (e2e.py screen).
showing() { wid=$(window_id Orvandel 1) && [ "$(e2e screen "$wid")" = "$1" ]; }
key() { xdotool windowfocus --sync "$wid" 2>/dev/null || true; xdotool key "$@"; }

fails=0
checks=0
check() {
  checks=$((checks + 1))
  if eval "$1"; then echo "ok: $2"; else echo "FAIL: $2"; fails=$((fails + 1)); fi
}
summary() {
  echo "$((checks - fails)) passed, $fails failed"
  [ $fails -eq 0 ]
}
