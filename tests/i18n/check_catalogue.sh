#!/usr/bin/env bash
# Every text the sources mark for translation has its German in po/de.po,
# none of them fuzzy, and the formats of each translation match its English
# (msgfmt --check). Run as: check_catalogue.sh SOURCE_DIR
set -euo pipefail
top=${1:?source directory}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$top/po/update.sh" xgettext msgmerge "$work/schallwarte.pot"
for po in "$top"/po/*.po; do
    language=$(basename "$po" .po)
    msgmerge --quiet --no-fuzzy-matching -o "$work/$language.po" "$po" "$work/schallwarte.pot"
    statistics=$(LC_ALL=C msgfmt --check --statistics -o /dev/null "$work/$language.po" 2>&1)
    echo "$language: $statistics"
    if grep -Eq 'untranslated|fuzzy' <<<"$statistics"; then
        echo "po/$language.po lacks these (cmake --build BUILD --target update-po, then translate):"
        msgattrib --untranslated --only-fuzzy --no-wrap "$work/$language.po" 2>/dev/null |
            grep '^msgid' || true
        msgattrib --untranslated --no-wrap "$work/$language.po" | grep '^msgid' | tail -n +2
        exit 1
    fi
    # Entries the sources no longer have would sit in the catalogue unused.
    obsolete=$(msgattrib --only-obsolete --no-wrap "$work/$language.po" | grep -c '^#~ msgid' || true)
    if [ "$obsolete" -ne 0 ]; then
        echo "po/$language.po keeps $obsolete texts the sources no longer have:"
        msgattrib --only-obsolete --no-wrap "$work/$language.po" | grep '^#~ msgid'
        exit 1
    fi
done
