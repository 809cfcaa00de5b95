#!/usr/bin/env bash
# check_deb.sh PACKAGE.deb WORKDIR
# Installs the package with apt-get on a clean Debian 12 (a minimal
# debootstrap in WORKDIR/root, configured with this machine's archive) and
# runs the installed program there against the meter simulator as COM1, on
# the display and sound server named by DISPLAY and PULSE_SERVER.
# Needs root (debootstrap, mount, chroot), through sudo for an ordinary user;
# all mounts live in a private namespace.
# Exits 77 with a line "package check SKIPPED: why" where it cannot run at
# all: no way to become root without a password, or no private mounts here.
set -euo pipefail
deb=$(realpath "${1:?package}")
work=$(mkdir -p "${2:?work directory}" && cd "$2" && pwd)
: "${DISPLAY:?DISPLAY must name the X display the installed program is to use}"
: "${PULSE_SERVER:?PULSE_SERVER must name the sound server the installed program is to use}"

cannot_run() {
    echo "package check SKIPPED: $*" >&2
    exit 77
}
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || cannot_run "it needs root for debootstrap, mount and chroot, and sudo is not installed"
    sudo -n true 2>/dev/null ||
        cannot_run "it needs root for debootstrap, mount and chroot, and sudo asks for a password (run 'sudo -v' just before, or allow it without one)"
    exec sudo -n --preserve-env=DISPLAY,PULSE_SERVER,DEBIAN_MIRROR "$0" "$@"
fi
if ! refused=$(unshare --mount --propagation private true 2>&1); then
    ischroot 2>/dev/null && refused="$refused; this is a chroot, whose / is no mount point"
    cannot_run "no private mount namespace for its mounts here ($refused)"
fi
command -v debootstrap >/dev/null || cannot_run "debootstrap is not installed (scripts/install-deps.sh)"
# What root writes beside the system it installs goes back to whoever called sudo.
give_back() { [ -z "${SUDO_UID:-}" ] || chown "$SUDO_UID:$SUDO_GID" "$work" "$work"/*.log 2>/dev/null || true; }
trap give_back EXIT

root=$work/root
# The archive this machine installs from, unless DEBIAN_MIRROR names another.
host_mirror() {
    { sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null
      sed -n 's/^deb  *\(\[[^]]*\] *\)\{0,1\}\([^ ]*\) .*/\2/p' /etc/apt/sources.list 2>/dev/null
    } | grep -v -e security -e '^$' | head -1 || true
}
mirror=${DEBIAN_MIRROR:-$(host_mirror)}
mirror=${mirror:-http://deb.debian.org/debian}
pulse_socket=${PULSE_SERVER#unix:}

step() { echo "-- $*"; }

# Nothing of an earlier run may remain mounted or installed.
if findmnt -rn -o TARGET | grep -q -F "$root/"; then
    echo "something is still mounted under $root" >&2
    exit 1
fi
rm -rf --one-file-system "$root"

step "debootstrap bookworm (minbase) from $mirror"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -20 "$work/debootstrap.log" >&2; exit 1; }
# The same archive and apt settings as this machine, nothing else of it.
rm -f "$root/etc/apt/sources.list"
cp /etc/apt/sources.list.d/*.sources "$root/etc/apt/sources.list.d/" 2>/dev/null || true
[ -f /etc/apt/sources.list ] && cp /etc/apt/sources.list "$root/etc/apt/"
cp /etc/apt/apt.conf.d/* "$root/etc/apt/apt.conf.d/" 2>/dev/null || true
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/"
cp "$(dirname "$0")/smoke.sh" "$(dirname "$0")/../e2e/harness.py" "$root/tmp/"

unshare --mount --propagation private -- bash -euo pipefail -s \
    "$root" "$(basename "$deb")" "$pulse_socket" "$DISPLAY" <<'INSIDE'
root=$1 deb=$2 pulse_socket=$3 display=$4
mount --rbind /dev "$root/dev"
mount -t proc proc "$root/proc"
mkdir -p "$root/tmp/.X11-unix" "$root$(dirname "$pulse_socket")"
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
mount --bind "$(dirname "$pulse_socket")" "$root$(dirname "$pulse_socket")"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }

echo "-- apt-get install ./$deb"
in_root apt-get update -q >/dev/null
in_root sh -c "cd /tmp && apt-get install -y -q ./$deb" >"$root/tmp/install.log" 2>&1 ||
    { tail -30 "$root/tmp/install.log" >&2; exit 1; }
in_root dpkg-query -W -f='${Status}\n' schallwarte | grep -q "install ok installed"

echo "-- the installed program, with the simulator as COM1"
in_root DISPLAY="$display" PULSE_SERVER="unix:$pulse_socket" bash /tmp/smoke.sh

echo "-- apt-get purge"
in_root apt-get purge -y -q schallwarte >/dev/null 2>&1
for gone in /usr/bin/schallwarte /usr/lib/x86_64-linux-gnu/libcomio.so.0 \
    /usr/share/applications/de.schallwarte.Schallwarte.desktop; do
    [ ! -e "$root$gone" ] || { echo "FAIL: $gone is still there after purge" >&2; exit 1; }
done
if in_root ldconfig -p | grep -q libcomio; then
    echo "FAIL: the linker cache still lists libcomio after purge" >&2
    exit 1
fi
INSIDE
echo "package check: all steps passed"
rm -rf --one-file-system "$root"
