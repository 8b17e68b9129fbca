#!/bin/sh
# The system's main job, on this machine.
set -eu
build=${1:-build/release}
"$build/tap/zolt_remote" --help || true
