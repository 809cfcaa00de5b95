#!/usr/bin/env bash
# Installs what Schallwarte needs on Debian 12, one of two sets:
#   install-deps.sh [run]    building and running it (scripts/run.sh)
#   install-deps.sh test     that, and what the tests need: the browser, the
#                            servers they start, the sanitizers' runtime, the
#                            display and sound tools (scripts/test.sh)
#   install-deps.sh SET --list   prints the set and installs nothing
# No service a package brings is left enabled or running: a policy-rc.d keeps
# them from starting during the install, and whatever the install enabled is
# disabled again (the tests start their servers themselves).
set -euo pipefail

# The sound server comes with the test set only: a desktop has its own
# (PipeWire's conflicts with PulseAudio's package); run.sh starts one only
# where none answers.
run_set=(
    build-essential cmake pkg-config python3
    qt6-base-dev libx11-dev libsndfile1-dev libpulse-dev libinih-dev
    libhidapi-dev libsqlite3-dev libssl-dev libmosquitto-dev prometheus-cpp-dev nlohmann-json3-dev
    libwebrtc-audio-processing-dev libfftw3-dev libzip-dev gettext
    pulseaudio-utils fonts-dejavu-core fonts-dejavu-extra
)
test_set=(
    git libgtest-dev libgmock-dev clang libclang-rt-14-dev
    pulseaudio sox libsox-fmt-pulse
    xvfb x11-utils xdotool imagemagick dbus-daemon dbus-bin
    file desktop-file-utils appstream groff-base debootstrap
    sqlite3 chromium poppler-utils
    mosquitto mosquitto-clients prometheus openssl espeak-ng locales faketime
)

set_name=${1:-run}
case $set_name in
run) packages=("${run_set[@]}") ;;
test) packages=("${run_set[@]}" "${test_set[@]}") ;;
*)
    echo "usage: install-deps.sh [run|test] [--list]" >&2
    exit 2
    ;;
esac
if [ "${2:-}" = "--list" ]; then
    printf '%s\n' "${packages[@]}"
    exit 0
fi

# The tests of the German texts run in de_DE.UTF-8; C.UTF-8 gives English.
wants_german() {
    [ "$set_name" = test ] && ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'
}

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && ! wants_german && exit 0

# sudo clears the environment: DEBIAN_FRONTEND goes on the command line.
as_root=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null ||
        { echo "install-deps.sh: only root can install ${missing[*]}, and sudo is not installed" >&2; exit 1; }
    as_root=(sudo)
fi

# The system units enabled now, one name a line.
enabled_units() {
    find /etc/systemd/system -mindepth 2 -maxdepth 2 \( -path '*.wants/*' -o -path '*.requires/*' \) \
        -printf '%f\n' 2>/dev/null | sort -u
}
before=$(enabled_units)

# Debian's way to keep maintainer scripts from starting services; one the
# machine has already stays as it is.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\n# From install-deps.sh, for the length of one install.\nexit 101\n' |
        "${as_root[@]}" tee "$policy" >/dev/null
    "${as_root[@]}" chmod 755 "$policy"
    own_policy=1
fi
remove_policy() {
    [ "$own_policy" -eq 0 ] || "${as_root[@]}" rm -f "$policy"
}
trap remove_policy EXIT

if [ ${#missing[@]} -ne 0 ]; then
    echo "install-deps.sh: installing ${missing[*]}"
    "${as_root[@]}" apt-get update -qq
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if wants_german; then
    echo "install-deps.sh: generating the locale de_DE.UTF-8"
    "${as_root[@]}" sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -qx 'de_DE.UTF-8 UTF-8' /etc/locale.gen ||
        echo 'de_DE.UTF-8 UTF-8' | "${as_root[@]}" tee -a /etc/locale.gen >/dev/null
    "${as_root[@]}" locale-gen >/dev/null
fi

# What the install enabled of the packages asked for: the test servers
# (mosquitto, prometheus), which the tests start themselves. systemctl works
# on the unit files also where systemd does not run (a chroot, a container),
# and puts the SysV links right too.
owner() {
    local unit=$1 dir file
    for dir in /lib/systemd/system /usr/lib/systemd/system; do
        # getty@tty1.service comes from getty@.service
        for file in "$dir/$unit" "$dir/${unit%%@*}@.${unit##*.}"; do
            [ -e "$file" ] || continue
            { dpkg -S "$file" 2>/dev/null || true; } | sed 's/[:,].*//' | head -1
            return 0
        done
    done
}
systemd_runs=0
[ -d /run/systemd/system ] && systemd_runs=1
for unit in $(comm -13 <(echo "$before") <(enabled_units)); do
    package=$(owner "$unit")
    printf '%s\n' "${missing[@]}" | grep -qxF "$package" || continue
    echo "install-deps.sh: disabling $unit ($package), which the install enabled"
    if command -v systemctl >/dev/null; then
        "${as_root[@]}" systemctl disable "$unit" >/dev/null 2>&1 || true
        [ "$systemd_runs" -eq 0 ] || "${as_root[@]}" systemctl stop "$unit" >/dev/null 2>&1 || true
    else
        "${as_root[@]}" deb-systemd-helper disable "$unit" >/dev/null 2>&1 || true
    fi
done
# Without systemd the SysV scripts of those packages start at boot instead.
if ! command -v systemctl >/dev/null; then
    for package in "${missing[@]}"; do
        for script in $(dpkg -L "$package" 2>/dev/null | grep '^/etc/init\.d/' || true); do
            ls /etc/rc[2-5].d/S*"$(basename "$script")" >/dev/null 2>&1 || continue
            echo "install-deps.sh: disabling $(basename "$script") ($package) at boot"
            "${as_root[@]}" update-rc.d "$(basename "$script")" disable >/dev/null 2>&1 || true
        done
    done
fi
