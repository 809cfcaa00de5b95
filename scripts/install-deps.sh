#!/usr/bin/env bash
# Installs what building, running and testing Schallwarte needs (Debian 12).
set -euo pipefail

packages=(
    build-essential cmake pkg-config git python3
    qt6-base-dev libx11-dev libsndfile1-dev libpulse-dev
    libgtest-dev libgmock-dev clang libclang-rt-14-dev
    pulseaudio pulseaudio-utils sox libsox-fmt-pulse
    xvfb x11-utils xdotool imagemagick fonts-dejavu-core
    file desktop-file-utils appstream groff-base debootstrap
    libinih-dev
    libmosquitto-dev mosquitto mosquitto-clients prometheus prometheus-cpp-dev nlohmann-json3-dev
    openssl
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
