#!/usr/bin/env bash
# tools/screens renders all seven screens at the window's size: in English
# exactly the committed images of docs/screens, and in every catalog's
# language screens of their own. The template holds every text of the
# sources, and every catalog translates all of them.
source "$(dirname "$0")/common.sh"
screens="checking setup update working failed ready crashed"
size() { identify -format '%wx%h' "$1" 2>/dev/null || echo missing; }
same() { cmp -s "$1" "$2" || [ "$(compare -metric AE "$1" "$2" null: 2>&1)" = 0 ]; }

"$ROOT/tools/screens" "$launcher" "$work/en" >/dev/null
for s in $screens; do
  check '[ "$(size "$work/en/$s.png")" = 960x600 ] && same "$work/en/$s.png" "$ROOT/docs/screens/$s.png"' \
    "$s: 960x600, every pixel as in docs/screens"
done
# Seven different pictures, not one screen seven times.
distinct=$(md5sum "$work"/en/*.png | cut -d' ' -f1 | sort -u | wc -l)
check '[ "$distinct" -eq 7 ]' "seven distinct screens ($distinct)"

for lang in $(grep -v '^#' "$ROOT/po/LINGUAS"); do
  "$ROOT/tools/screens" --lang "$lang" "$launcher" "$work/$lang" >/dev/null
  translated=0
  for s in $screens; do
    [ -s "$work/$lang/$s.png" ] && ! cmp -s "$work/$lang/$s.png" "$work/en/$s.png" && translated=$((translated + 1))
  done
  check '[ $translated -eq 7 ]' "$lang: seven screens of its own ($translated)"
done

"$ROOT/po/pot" "$work/sources.pot"
check 'msgcmp --use-untranslated "$work/sources.pot" "$ROOT/po/launcher.pot" &&
       msgcmp --use-untranslated "$ROOT/po/launcher.pot" "$work/sources.pot"' "po/launcher.pot holds the texts of the sources"
for lang in $(grep -v '^#' "$ROOT/po/LINGUAS"); do
  check 'msgcmp "$ROOT/po/$lang.po" "$ROOT/po/launcher.pot"' "$lang: every text translated"
done
summary
