#!/usr/bin/env bash
# check_install.sh BUILD BINDIR LIBDIR DATADIR MANDIR
# Installs BUILD into a scratch prefix and checks the installed tree: every
# file in its place, the program finding its own libraries there, and the
# desktop entry, metainfo, icon and man page accepted by their validators.
set -uo pipefail
build=$1 bindir=$2 libdir=$3 datadir=$4 mandir=$5
app_id=de.schallwarte.Schallwarte

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
    { cat "$scratch/install.log"; echo "FAIL: cmake --install"; exit 1; }

program=$prefix/$bindir/schallwarte
desktop=$prefix/$datadir/applications/$app_id.desktop
metainfo=$prefix/$datadir/metainfo/$app_id.metainfo.xml
icon=$prefix/$datadir/icons/hicolor/scalable/apps/$app_id.svg
man_page=$prefix/$mandir/man1/schallwarte.1.gz
unit=$prefix/lib/systemd/user/schallwarte.service
docs=$prefix/$datadir/doc/schallwarte
catalogue=$prefix/$datadir/locale/de/LC_MESSAGES/schallwarte.mo
expected=(
    "$docs/database.md" "$docs/copyright" "$catalogue"
    "$program"
    "$prefix/$bindir/schallwarte-meter-sim"
    "$prefix/$libdir/libcomio.so.0"
    "$prefix/$libdir/libmmsound.so.0"
    "$desktop" "$metainfo" "$icon" "$man_page" "$unit"
)
for file in "${expected[@]}"; do
    [ -f "$file" ] || fail "not installed: ${file#"$prefix"/}"
done
for file in "$program" "$prefix/$bindir/schallwarte-meter-sim"; do
    [ -x "$file" ] || fail "not executable: ${file#"$prefix"/}"
done

# Only what the program needs: no link-time names, headers or test programs.
unexpected=$(cd "$prefix" && find . -type f -o -type l | sort | grep -v -x \
    -e "./$bindir/schallwarte" -e "./$bindir/schallwarte-meter-sim" \
    -e "./$libdir/libcomio.so.0" -e "./$libdir/libcomio.so.0.*" \
    -e "./$libdir/libmmsound.so.0" -e "./$libdir/libmmsound.so.0.*" \
    -e "./$datadir/applications/$app_id.desktop" -e "./$datadir/metainfo/$app_id.metainfo.xml" \
    -e "./$datadir/icons/hicolor/scalable/apps/$app_id.svg" -e "./$mandir/man1/schallwarte.1.gz" \
    -e "./lib/systemd/user/schallwarte.service" -e "./lib/udev/rules.d/60-schallwarte-meters.rules" \
    -e "./$datadir/doc/schallwarte/database.md" -e "./$datadir/doc/schallwarte/copyright" \
    -e "./$datadir/locale/de/LC_MESSAGES/schallwarte.mo")
[ -z "$unexpected" ] || fail "installed but not expected:"$'\n'"$unexpected"

# The installed program must load the installed libraries, not the build's.
if [ -f "$program" ]; then
    libs=$(ldd "$program")
    for lib in libcomio.so.0 libmmsound.so.0; do
        resolved=$(awk -v lib="$lib" '$1 == lib { print $3 }' <<<"$libs")
        [ "$(realpath -m "$resolved")" = "$(realpath -m "$prefix/$libdir/$lib")" ] ||
            fail "$lib resolves to '${resolved:-nothing}' instead of the installed copy"
    done
    if readelf -d "$program" | grep -E 'R(UN)?PATH' | grep -q -F "$build"; then
        fail "the installed program still searches the build directory"
    fi
fi

# The installed program speaks German from the installed catalogue.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
    echo "SKIP: the installed program's German: the locale de_DE.UTF-8 is not installed"
elif [ -x "$program" ]; then
    said=$(LC_ALL=de_DE.UTF-8 "$program" xyz 2>&1)
    [[ $said == *"unbekannter Befehl"* ]] || fail "the installed program answers in German: $said"
fi

# Not even a hint: one main category (Audio, which needs AudioVideo beside it).
if ! desktop-file-validate "$desktop" >"$scratch/desktop.log" 2>&1 ||
    [ -s "$scratch/desktop.log" ]; then
    fail "desktop-file-validate:"$'\n'"$(cat "$scratch/desktop.log")"
fi

appstreamcli validate --no-net --pedantic "$metainfo" >"$scratch/metainfo.log" 2>&1 ||
    fail "appstreamcli validate:"$'\n'"$(cat "$scratch/metainfo.log")"

# What the entries name must exist: the command, the icon, the desktop file.
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ -x "$prefix/$bindir/$exec_name" ] || fail "Exec=$exec_name is not an installed program"
icon_name=$(sed -n 's/^Icon=//p' "$desktop")
[ "$icon_name" = "$app_id" ] || fail "Icon=$icon_name does not name the installed icon"
launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")
[ "$launchable" = "$app_id.desktop" ] || fail "metainfo launches '$launchable'"
grep -q '^Categories=AudioVideo;Audio;$' "$desktop" || fail "categories are not AudioVideo;Audio;"
grep -q '<project_license>GPL-3.0-or-later</project_license>' "$metainfo" ||
    fail "the metainfo does not declare GPL-3.0-or-later"
grep -q '^License: GPL-3.0-or-later$' "$docs/copyright" || fail "the copyright file names no GPL"
# Every file the man page sends the reader to is installed (under the prefix).
for named in $(zcat "$man_page" | grep -o '/usr/share/doc/[^ ]*' | sort -u); do
    [ -f "$prefix/$datadir/${named#/usr/share/}" ] || fail "the man page names $named, not installed"
done
python3 - "$icon" <<'PY' || fail "the icon is not a well-formed SVG with a view box"
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
sys.exit(0 if root.tag == "{http://www.w3.org/2000/svg}svg" and root.get("viewBox") else 1)
PY

# The user service starts the installed program in its headless mode.
unit_exec=$(sed -n 's/^ExecStart=//p' "$unit")
[ "$unit_exec" = "$prefix/$bindir/schallwarte --headless" ] ||
    fail "the user service runs '$unit_exec'"
grep -q '^Restart=on-failure$' "$unit" || fail "the user service is not restarted on failure"
# verify needs a running systemd to ask; a container has none.
if ! command -v systemd-analyze >/dev/null; then
    echo "SKIP: systemd-analyze verify of the user service: systemd-analyze is not installed"
elif [ ! -d /run/systemd/system ]; then
    echo "SKIP: systemd-analyze verify of the user service: no /run/systemd/system (not booted" \
        "with systemd, a container?)"
else
    # verify looks for the program at its real path: the prefix's copy is it.
    systemd-analyze verify --man=no "$unit" >"$scratch/unit.log" 2>&1 ||
        fail "systemd-analyze verify:"$'\n'"$(cat "$scratch/unit.log")"
fi

zcat "$man_page" | groff -man -ww -z >"$scratch/man.log" 2>&1 || true
[ -s "$scratch/man.log" ] && fail "the man page does not render cleanly:"$'\n'"$(cat "$scratch/man.log")"
# grep -q would stop reading early, and zcat's broken pipe would fail the pipeline.
zcat "$man_page" | grep -c '^\.SH NAME' >/dev/null || fail "the man page has no NAME section"

[ "$failures" -eq 0 ] && echo "install tree: all checks passed"
[ "$failures" -eq 0 ]
