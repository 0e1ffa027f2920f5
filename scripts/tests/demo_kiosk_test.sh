#!/usr/bin/env bash
# The demo watches its kiosk: a kiosk that ends by a signal is told at once
# ("kiosk ended: ..."), the server is ended, and the demo returns the
# kiosk's status; a kiosk that ends well changes nothing. Small programs
# stand in for the kiosk and the stand-in host. The demo's namespace part
# runs in a network namespace of its own, so root only (skipped otherwise).
set -uo pipefail
[ "$(id -u)" = 0 ] || exit 77
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# run KIOSK_BODY HOST_BODY WANT_STATUS WANT_LINE(empty: none) WANT_HOST_LINE
run() {
  local kiosk=$1 host=$2 want_status=$3 want_line=$4 want_host=$5
  rm -rf "$work/bin" "$work/demo"
  mkdir -p "$work/bin" "$work/demo/run"
  printf '#!/bin/sh\n%s\n' "$kiosk" >"$work/bin/cantavel"
  printf '#!/bin/sh\n%s\n' "$host" >"$work/bin/velmora-standin"
  chmod +x "$work/bin/cantavel" "$work/bin/velmora-standin"
  local out status
  out=$(DEMO_BIN="$work/bin" DEMO_DIR="$work/demo" DISPLAY=:99 \
    unshare -n -- "$top/scripts/demo" --in-namespace </dev/null 2>&1)
  status=$?
  local ok=1
  [ "$status" = "$want_status" ] || ok=0
  if [ -n "$want_line" ]; then
    grep -q "^kiosk ended: $want_line" <<<"$out" || ok=0
  else
    grep -q "^kiosk ended" <<<"$out" && ok=0
  fi
  [ -z "$want_host" ] || grep -q "$want_host" <<<"$out" || ok=0
  if [ $ok = 0 ]; then
    echo "FAIL: kiosk '$kiosk': status $status (want $want_status); output:"
    echo "$out"
    failed=$((failed + 1))
  fi
}

# The host runs until it is ended, and says how. It marks itself ready
# once it can say so, and the failing kiosks end only then: a TERM that came
# before the host's trap would end it without a word (and leave its waiting
# child holding the demo's output open).
waiting_host='trap "kill \$t; echo host: ended by TERM; exit 0" TERM
tail -f /dev/null >/dev/null 2>&1 & t=$!
: >"$QUILLMAR_RUN_DIR/host.ready"
wait $t'
after_host='until [ -e "$QUILLMAR_RUN_DIR/host.ready" ]; do sleep 0.01; done;'
run "$after_host kill -SEGV \$\$" "$waiting_host" 139 "killed by signal SIGSEGV" "host: ended by TERM"
run "$after_host exit 3" "$waiting_host" 3 "exit status 3" "host: ended by TERM"
# A kiosk that ends well: the demo ends when the host does, with its status.
run 'exit 0' 'exit 0' 0 "" ""
# The host ends while the kiosk still runs: the demo ends the kiosk itself,
# which is no crash to tell of.
run 'exec tail -f /dev/null' 'exit 0' 0 "" ""

echo "$((4 - failed)) passed, $failed failed"
[ $failed = 0 ]
