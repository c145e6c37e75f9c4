#!/usr/bin/env bash
# install-deps on a system without Debian's package tools: one line that
# says what it installs and with what, naming the tools that are missing,
# and exit code 1 (not a run of "command not found" errors). Run from the
# repository root.
set -u
empty=$(mktemp -d)
trap 'rm -rf "$empty"' EXIT
mkdir "$empty/none" "$empty/dpkg" "$empty/apt-get"
# A folder on PATH that holds one of the two tools (a stand-in that is never run).
for tool in dpkg apt-get; do
  printf '#!/bin/false\n' > "$empty/$tool/$tool"
  chmod +x "$empty/$tool/$tool"
done
failed=0
while IFS='|' read -r path tools; do
  out=$(PATH="$empty/$path" "$BASH" scripts/install-deps 2>&1 </dev/null)
  code=$?
  printf '%s\n' "$out"
  [ "$code" -eq 1 ] || { echo "PATH with $path: exit code $code, not 1"; failed=1; }
  [ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || { echo "PATH with $path: not one line"; failed=1; }
  case "$out" in
    "install-deps: installs Debian 12 packages with apt, but $tools not on PATH; install by other means: "*) ;;
    *) echo "PATH with $path: unexpected text, not \"... but $tools not on PATH; ...\""; failed=1 ;;
  esac
done <<'CASES'
none|dpkg and apt-get are
dpkg|apt-get is
apt-get|dpkg is
CASES
exit "$failed"
