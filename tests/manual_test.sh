#!/usr/bin/env bash
# The manual pages format without a warning.
#   tests/manual_test.sh DOC_DIR
set -u
command -v groff >/dev/null || { echo "groff is not installed: skipped"; exit 77; }
status=0
for page in "$1"/vornaki.1 "$1"/vz.1; do
  out=$(groff -man -ww -z "$page" 2>&1)
  if [ -n "$out" ]; then
    echo "$page:"; echo "$out"; status=1
  fi
done
exit $status
