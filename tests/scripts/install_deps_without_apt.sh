#!/usr/bin/env bash
# install-deps on a system without Debian's package tools: one line that
# says what it installs and with what, and exit code 1 (not a run of
# "command not found" errors). Run from the repository root.
set -u
empty=$(mktemp -d)
trap 'rm -rf "$empty"' EXIT
out=$(PATH="$empty" "$BASH" scripts/install-deps 2>&1)
code=$?
printf '%s\n' "$out"
[ "$code" -eq 1 ] || { echo "exit code $code, not 1"; exit 1; }
[ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || { echo "not one line"; exit 1; }
case "$out" in
  "install-deps: installs Debian 12 packages with apt, but dpkg apt-get are not on PATH; install by other means: "*) ;;
  *) echo "unexpected text"; exit 1 ;;
esac
