#!/usr/bin/env bash
# Installs what building, running and testing Schallwarte needs (Debian 12).
set -euo pipefail

packages=(
    build-essential cmake pkg-config git python3
    qt6-base-dev libx11-dev libsndfile1-dev libpulse-dev
    libgtest-dev libgmock-dev clang libclang-rt-14-dev
    pulseaudio pulseaudio-utils sox libsox-fmt-pulse
    xvfb x11-utils xdotool imagemagick fonts-dejavu-core fonts-dejavu-extra
    file desktop-file-utils appstream groff-base debootstrap
    libinih-dev libhidapi-dev
    libsqlite3-dev sqlite3 libssl-dev chromium poppler-utils
    libmosquitto-dev mosquitto mosquitto-clients prometheus prometheus-cpp-dev nlohmann-json3-dev
    libzip-dev faketime
    openssl
    libwebrtc-audio-processing-dev libfftw3-dev espeak-ng
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# sudo clears the environment: DEBIAN_FRONTEND goes on the command line.
as_root=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null ||
        { echo "install-deps.sh: only root can install ${missing[*]}, and sudo is not installed" >&2; exit 1; }
    as_root=(sudo)
fi
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
