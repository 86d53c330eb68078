#!/usr/bin/env bash
# Builds the Debian package from a finished build, unpacks it into a scratch
# root with dpkg -x and checks it there: its contents and Depends, the three
# programs (usage exit codes, QATSM.HLP found in share/qat, a compile that
# qat-inspect validates) and the manual pages.
#   tests/package_test.sh [BUILD_DIR]      (default: build)
set -euo pipefail

build=$(realpath "${1:-build}")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "package test: $*" >&2
  exit 1
}

# expect CODE COMMAND...: runs the command and checks its exit code.
expect() {
  local want=$1 got=0
  shift
  "$@" >"$scratch/out" 2>"$scratch/err" </dev/null || got=$?
  [ "$got" -eq "$want" ] || fail "$* ended with $got, not $want: $(cat "$scratch/err")"
}

echo "== package"
(cd "$build" && cpack -G DEB -B "$scratch/pkg" >"$scratch/cpack.log" 2>&1) ||
  fail "cpack failed: $(cat "$scratch/cpack.log")"
deb=$(echo "$scratch"/pkg/*.deb)
[ -f "$deb" ] || fail "no package was made"

contents=$(dpkg-deb -c "$deb")
for path in usr/bin/qatsm usr/bin/qat-inspect usr/bin/qat-update usr/share/qat/QATSM.HLP \
  usr/share/man/man1/qatsm.1 usr/share/man/man1/qat-inspect.1 usr/share/man/man1/qat-update.1 \
  usr/share/man/man5/qat-config.5 usr/share/man/man5/qat-database.5 \
  usr/share/doc/qat/configuration.md usr/share/doc/qat/duplication_database.md; do
  grep -q " \./$path\$" <<<"$contents" || fail "$path is not in the package"
done

depends=$(dpkg-deb -f "$deb" Depends)
names=$(sed 's/ ([^)]*)//g; s/, */\n/g' <<<"$depends")
for package in arj unar unzip zip sensible-utils libc6 libstdc++6 libncursesw6 libisal2; do
  grep -qxF "$package" <<<"$names" || fail "Depends lacks $package: $depends"
done

root="$scratch/root"
dpkg -x "$deb" "$root"
bin="$root/usr/bin"

echo "== programs from the unpacked package"
unset QAT_HOME
expect 99 "$bin/qatsm"
expect 101 "$bin/qatsm" -X
expect 99 "$bin/qat-inspect"
expect 99 "$bin/qat-update"

# A site on drive C: with a configuration whose duplication database holds
# three unsorted records.
site="$scratch/site"
mkdir -p "$site/QAT"
export QAT_DRIVES="C=$site"
config="$site/QAT/QAT.CFG"
head -c 4696 /dev/zero >"$config"
put() { printf -- "$2" | dd of="$config" bs=1 seek="$1" conv=notrunc status=none; }
put 0 'C220'
put 9 '\x00\x20'                     # disk_buffer_size 8192
put 168 '-:'                         # date and time separators
put 105 'C:\\QAT\\WORK\\'            # archive_work_dir
put 3908 '\x00\x02'                  # dup_records_per_read 512
put 3910 'C:\\QAT\\DATABASE.DB'      # dup_database
put 3941 'C:\\QAT\\DATABASE.IDX'     # dup_index
printf 'DB02%b%b%b' \
  '\x44\x33\x22\x11\x10\x00\x00\x00\x20\x3c' \
  '\x01\x00\x00\x80\x20\x00\x00\x00\x20\x3c' \
  '\x44\x33\x22\x01\x30\x00\x00\x00\x20\x3c' >"$site/QAT/DATABASE.DB"

compile() { expect 0 "$bin/qatsm" -CC:\\QAT\\QAT.CFG -S -T0 -+; }
inspect() { "$bin/qat-inspect" -DC:\\QAT\\DATABASE.DB -IC:\\QAT\\DATABASE.IDX -TN -LC:\\QAT\\QAT.LOG; }

compile
if grep -q "No Default Message File" "$scratch/err"; then
  fail "qatsm did not find share/qat/QATSM.HLP: $(cat "$scratch/err")"
fi
[ "$(stat -c %s "$site/QAT/DATABASE.IDX")" -eq 1040 ] || fail "the compile made no index"
expect 0 inspect
grep -q "Validation passed" "$site/QAT/QAT.LOG" || fail "no verdict in the log"

# The compiled part changed behind the index's back: the check fails.
printf '\xff' | dd of="$site/QAT/DATABASE.DB" bs=1 seek=8 conv=notrunc status=none
expect 2 inspect

# Without its help file qatsm says so: the check above can see the fault.
mv "$root/usr/share/qat/QATSM.HLP" "$scratch/QATSM.HLP"
compile
grep -q "No Default Message File" "$scratch/err" || fail "a missing QATSM.HLP went unnoticed"

echo "== manual pages"
for page in "$root"/usr/share/man/man?/*; do
  warnings=$(man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  lexgrog "$page" >/dev/null || fail "$(basename "$page"): no NAME section lexgrog can read"
done
man -M "$root/usr/share/man" -w qatsm >/dev/null || fail "man finds no qatsm page"
man -M "$root/usr/share/man" 5 qat-config | grep -q "UPLOADDIRRECORD" || fail "qat-config(5) is empty"

echo "== package test passed: $(basename "$deb")"
