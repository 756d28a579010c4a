#!/usr/bin/env bash
# --version and --help of one program: exit status 0, the text on standard output, nothing on
# standard error, and the build's one version number.
# Usage: info-arguments.sh PROGRAM VERSION
set -uo pipefail
program=$1 version=$2
name=$(basename "$program")
fail() { echo "$name: $*" >&2; exit 1; }

errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
out=$("$program" --version 2>"$errors") || fail "--version exited with $?"
err=$(cat "$errors")
[ "$out" = "$name $version" ] || fail "--version printed \"$out\", expected \"$name $version\""
[ -z "$err" ] || fail "--version wrote to standard error: $err"

out=$("$program" --help 2>/dev/null) || fail "--help exited with $?"
case "$out" in
  "Usage: $name "*) ;;
  *) fail "--help does not start with \"Usage: $name\": $(head -1 <<<"$out")" ;;
esac
grep -q -- '--version' <<<"$out" || fail "--help does not list --version"
echo "$name: --version and --help answer as expected"
