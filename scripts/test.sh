#!/usr/bin/env bash
# Installs what is needed, builds, starts a private sound server and a virtual
# display, runs every test, and stops both again.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build
services=$build/services

"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" "$build"

"$top/tests/harness/services.sh" stop "$services" 2>/dev/null || true
trap '"$top/tests/harness/services.sh" stop "$services"' EXIT
"$top/tests/harness/services.sh" start "$services"
# shellcheck disable=SC1091
. "$services/env"

ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
