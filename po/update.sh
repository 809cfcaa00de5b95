#!/usr/bin/env bash
# The texts of the sources into po/schallwarte.pot, and merged into each
# po/LANG.po: update.sh [XGETTEXT MSGMERGE] [POT]
# With POT given, only that template is written (the catalogue test uses it).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
xgettext=${1:-xgettext}
msgmerge=${2:-msgmerge}
pot=${3:-}
cd "$top"
rooms=()
for room in app core exporters meters platform report settings store window; do
    [ -d "$room" ] && rooms+=("$room")
done
sources=$(find "${rooms[@]}" -name '*.cpp' -o -name '*.h' | LC_ALL=C sort)
out=${pot:-po/schallwarte.pot}
# shellcheck disable=SC2086
"$xgettext" --from-code=UTF-8 --language=C++ --keyword=_ --keyword=N_ --keyword=Tx \
    --keyword=TrN:1,2 --add-comments=TRANSLATORS: --package-name=schallwarte \
    --msgid-bugs-address=schallwarte@localhost --no-location --sort-output \
    -o "$out" $sources
[ -z "$pot" ] || exit 0
for po in po/*.po; do
    "$msgmerge" --quiet --update --backup=none --no-fuzzy-matching --sort-output "$po" "$out"
done
