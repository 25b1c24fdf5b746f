#!/usr/bin/env bash
# Runs the shell blocks (those opened with ```sh) of the operators' guide in order in the current folder,
# echoing each command and stopping at the first that fails. The test of the guide and the demo run the
# guide this way, so its commands are the ones that are tried.
# usage: guide_steps.sh GUIDE   (SITE_URL, and vorn on PATH, as the guide says)
set -euo pipefail
steps=$(mktemp)
trap 'rm -f "$steps"' EXIT
awk '/^```sh$/ { inside = 1; next } /^```/ { inside = 0 } inside' "$1" >"$steps"
[ -s "$steps" ] || { echo "guide_steps: no sh blocks in $1" >&2; exit 1; }
bash -euxo pipefail "$steps"
