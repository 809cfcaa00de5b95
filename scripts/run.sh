#!/usr/bin/env bash
# Installs what is needed, builds, and starts Schallwarte in the current directory
# (recordings land in the working directory).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" "$top/build"
exec "$top/build/bin/schallwarte"
