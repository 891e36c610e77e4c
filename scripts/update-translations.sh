#!/usr/bin/env bash
# Brings the texts of the code into translations/qalmex_en.ts: new texts arrive unfinished (to be
# translated), texts the code no longer has are dropped, translations made stay. Run it after
# adding or changing a text shown to users, translate what is new, and commit the file;
# i18n_texts_test fails while a text of the code has no translation.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
lupdate="$(command -v lupdate || echo /usr/lib/qt6/bin/lupdate)"
cd "$root"
"$lupdate" -silent -I "$root" -locations none -no-obsolete -source-language zh_CN -target-language en_US \
    client updater common -ts translations/qalmex_en.ts
