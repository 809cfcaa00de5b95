#!/usr/bin/env bash
# Builds the Debian package into a directory of its own and prints its path:
#   scripts/package.sh [DIR]     (DIR defaults to build-package)
# Install it with: sudo apt-get install ./build-package/schallwarte_*.deb
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$top/build-package}
"$top/scripts/install-deps.sh" test >&2
cmake -S "$top" -B "$dir" -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=Release \
    -DSCHALLWARTE_TESTS=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)" >/dev/null
rm -f "$dir"/schallwarte_*.deb
(cd "$dir" && cpack -G DEB >cpack.log 2>&1) || { cat "$dir/cpack.log" >&2; exit 1; }
ls "$dir"/schallwarte_*.deb
