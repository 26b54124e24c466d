# Shared by the shell tests: a scratch folder ($work) removed at the end, a
# data folder in it, the stand-in installer (tests/standin), and the checks
# with their count line. Sourced by each shell test: $launcher is its first
# argument.
set -euo pipefail
launcher=$1
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"

work=$(mktemp -d)
XVFB_PID=
cleanup() {
  local status=$?
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT
export ORVL_HOME=$work/home ORVL_SHARE=$work/share ORVL_PYTHON=$ROOT/tests/standin
mkdir -p "$ORVL_HOME"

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
