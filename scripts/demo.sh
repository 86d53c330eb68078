#!/usr/bin/env bash
# The main job: installs what is missing, builds QAT and runs QATSM on a demo site.
# The site lives in demo/ (ignored by git), mapped as drive C:. The first run creates
# the default configuration C:\QAT\QAT.CFG; later runs open the main menu.
#   scripts/demo.sh [extra QATSM options]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target qatsm qat-inspect qat-update qatsm_hlp

site=$PWD/demo/c
mkdir -p "$site/QAT" "$site/FILES/UPLOADS" "$site/PCB"
# A few files to fingerprint, one of them an archive.
if [ ! -e "$site/FILES/UPLOADS/README.TXT" ]; then
  printf 'Welcome to the QAT demo board.\r\n' >"$site/FILES/UPLOADS/README.TXT"
  head -c 65536 /dev/urandom >"$site/FILES/UPLOADS/RANDOM.BIN"
  (cd "$site/FILES/UPLOADS" && zip -q DEMO.ZIP README.TXT RANDOM.BIN)
fi

export QAT_DRIVES="C=$site"
export QAT_HOME='C:\QAT\'
exec build/bin/qatsm '-CC:\QAT\QAT.CFG' "$@"
