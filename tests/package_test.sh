#!/usr/bin/env bash
# Builds the Debian package from a finished build, has lintian check it,
# unpacks it into a scratch root with dpkg -x and checks it there: its fields,
# contents and Depends, the files of /usr/share/doc/qat, the hardening of the
# programs, the programs themselves (--help, --version, the DOS-style usage
# exit codes, QATSM.HLP found in share/qat, a compile that qat-inspect
# validates), the manual pages, and the example crontab and systemd units run
# as written on a scratch site.
#   tests/package_test.sh [BUILD_DIR]      (default: build)
set -euo pipefail

source_dir=$(realpath "$(dirname "$0")/..")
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

version=$(dpkg-deb -f "$deb" Version)
doc=usr/share/doc/qat
contents=$(dpkg-deb -c "$deb")
for path in usr/bin/qatsm usr/bin/qat-inspect usr/bin/qat-update usr/bin/qat-config \
  usr/share/qat/QATSM.HLP usr/share/man/man1/qatsm.1.gz usr/share/man/man1/qat-inspect.1.gz \
  usr/share/man/man1/qat-update.1.gz usr/share/man/man1/qat-config.1.gz \
  usr/share/man/man5/qat-config.5.gz \
  usr/share/man/man5/qat-database.5.gz $doc/copyright $doc/changelog.gz $doc/README.md \
  $doc/configuration.md $doc/duplication_database.md \
  $doc/examples/crontab $doc/examples/qat-compile.service $doc/examples/qat-compile.timer; do
  grep -q " \./$path\$" <<<"$contents" || fail "$path is not in the package"
done

# The description is one wrapped text: a synopsis and lines of at most 80
# columns, no CMake list separators.
description=$(dpkg-deb -f "$deb" Description)
! grep -q ';' <<<"$description" || fail "the description holds a ';': $description"
[ "$(wc -L <<<"$description")" -le 80 ] || fail "a description line is longer than 80 columns"
[ "$(wc -l <<<"$description")" -ge 3 ] || fail "the description has no long text: $description"

echo "== lintian"
# Errors and warnings fail; the notes (I:) are shown. The one kept is
# binary-has-unneeded-section .comment: the compiler's name in each program,
# which CPack's strip leaves.
lintian --allow-root --display-info --fail-on none "$deb" >"$scratch/lintian" 2>&1 ||
  fail "lintian did not run: $(cat "$scratch/lintian")"
cat "$scratch/lintian"
! grep -E '^(E|W): ' "$scratch/lintian" >/dev/null || fail "lintian found errors or warnings"

depends=$(dpkg-deb -f "$deb" Depends)
names=$(sed 's/ ([^)]*)//g; s/, */\n/g' <<<"$depends")
for package in arj unar unzip zip sensible-utils libc6 libstdc++6 libncursesw6 libisal2 libssl3; do
  grep -qxF "$package" <<<"$names" || fail "Depends lacks $package: $depends"
done

root="$scratch/root"
dpkg -x "$deb" "$root"
bin="$root/usr/bin"

echo "== /usr/share/doc/qat"
# The changelog's latest entry is the package's version.
changelog_version=$(zcat "$root/$doc/changelog.gz" | dpkg-parsechangelog -l- -S Version)
[ "$changelog_version" = "$version" ] ||
  fail "the changelog's latest version is $changelog_version, the package's $version"
# It names every program the package holds.
changelog=$(zcat "$root/$doc/changelog.gz")
for program in qatsm qat-inspect qat-update qat-config; do
  grep -qw -- "$program" <<<"$changelog" || fail "the changelog does not name $program"
done
# The copyright file is machine-readable and carries LICENSE's terms.
copyright="$root/$doc/copyright"
head -n1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in Debian's machine-readable format"
licence_holder=$(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")
grep -qx "Copyright: $licence_holder" "$copyright" || fail "the copyright file names no '$licence_holder'"
diff <(sed -n '/^Permission/,$p' "$source_dir/LICENSE") \
  <(sed -n '/^License: Expat$/,$p' "$copyright" | tail -n +2 | sed 's/^ //; s/^\.$//') >/dev/null ||
  fail "the copyright file's licence text is not that of LICENSE"
cmp -s "$root/$doc/README.md" "$source_dir/README.md" || fail "the README is not the repository's"

echo "== hardening"
for program in qatsm qat-inspect qat-update qat-config; do
  readelf -lW "$bin/$program" | grep -q GNU_RELRO || fail "$program: no RELRO"
  readelf -dW "$bin/$program" | grep -qE 'BIND_NOW|FLAGS.* NOW' || fail "$program: no BIND_NOW"
  readelf --dyn-syms -W "$bin/$program" >"$scratch/symbols"
  grep -q ' __stack_chk_fail' "$scratch/symbols" || fail "$program: no stack protector"
  grep -qE ' __[a-z]+_chk' "$scratch/symbols" || fail "$program: no fortified functions"
done

echo "== programs from the unpacked package"
unset QAT_HOME
# GNU's --help and --version, on standard output with exit code 0.
programs=("qatsm QATSM 2.28" "qat-inspect INSPECT 2.25" "qat-update UPDATE 2.20"
  "qat-config QAT-CONFIG 2.28")
for entry in "${programs[@]}"; do
  read -r program name own_version <<<"$entry"
  expect 0 "$bin/$program" --help
  grep -q "man $program\$" "$scratch/out" || fail "$program --help: $(cat "$scratch/out")"
  grep -q "Version $own_version" "$scratch/out" || fail "$program --help shows no banner"
  [ ! -s "$scratch/err" ] || fail "$program --help wrote to standard error"
  expect 0 "$bin/$program" --version
  [ "$(head -n2 "$scratch/out")" = "$program (QAT) $version"$'\n'"$name $own_version" ] ||
    fail "$program --version: $(cat "$scratch/out")"
done
# The DOS-style options keep their exit codes.
expect 99 "$bin/qatsm"
expect 101 "$bin/qatsm" -X
expect 101 "$bin/qatsm" --helpme
expect 99 "$bin/qat-inspect"
expect 101 "$bin/qat-inspect" -DA -IB --verbose
expect 99 "$bin/qat-update"
expect 99 "$bin/qat-config"

# write_config FILE FOLDER: a configuration whose work directory, duplication
# database, index and disk log lie in the DOS folder FOLDER (backslashes
# doubled for printf), with ZIP as its one archiver.
write_config() {
  local config=$1 folder=$2
  head -c 4696 /dev/zero >"$config"
  put() { printf -- "$2" | dd of="$config" bs=1 seek="$1" conv=notrunc status=none; }
  put 0 'C220'
  put 9 '\x00\x20'                       # disk_buffer_size 8192
  put 12 "${folder}QAT.LOG"              # log_file
  put 105 "${folder}WORK\\\\"             # archive_work_dir
  put 168 '-:'                           # date and time separators
  put 1308 '\x01\x00'                    # archiver_count 1
  put 1310 'ZIP'                         # archiver_ext
  put 2620 'UNZIP -o -qq @ARC@'          # archiver_unpack
  put 3908 '\x00\x02'                    # dup_records_per_read 512
  put 3910 "${folder}DATABASE.DB"        # dup_database
  put 3941 "${folder}DATABASE.IDX"       # dup_index
}

# A site on drive C: whose duplication database holds three unsorted records.
site="$scratch/site"
mkdir -p "$site/QAT"
export QAT_DRIVES="C=$site"
write_config "$site/QAT/QAT.CFG" 'C:\\QAT\\'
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
mv "$scratch/QATSM.HLP" "$root/usr/share/qat/QATSM.HLP"

# The configuration as text and back changes no byte.
cp "$site/QAT/QAT.CFG" "$scratch/QAT.CFG.before"
"$bin/qat-config" export 'C:\QAT\QAT.CFG' >"$scratch/qat.toml" || fail "qat-config export failed"
grep -qxF "dup_database = 'C:\\QAT\\DATABASE.DB'" "$scratch/qat.toml" ||
  fail "qat-config export: $(head -n 20 "$scratch/qat.toml")"
expect 0 "$bin/qat-config" import "$site/QAT/QAT.CFG" "$scratch/qat.toml"
cmp -s "$site/QAT/QAT.CFG" "$scratch/QAT.CFG.before" || fail "qat-config import changed the file"

echo "== example crontab and systemd units, as written"
# The examples' board lives in /srv/bbs; here $srv stands for /srv. Two
# uploads wait in D:\UPLOADS, an archive and a plain file.
examples="$root/$doc/examples"
srv="$scratch/srv"
at_srv() { sed "s|/srv/|$srv/|g" <<<"$1"; }
mkdir -p "$srv/bbs/c/PCB/QAT" "$srv/bbs/files/UPLOADS"
write_config "$srv/bbs/c/PCB/QAT/QAT.CFG" 'C:\\PCB\\QAT\\'
printf 'Welcome\r\n' >"$scratch/README.TXT"
(cd "$scratch" && zip -q "$srv/bbs/files/UPLOADS/WELCOME.ZIP" README.TXT)
printf 'Notes\r\n' >"$srv/bbs/files/UPLOADS/NOTES.TXT"
unset QAT_DRIVES

# The crontab: environment settings, then jobs of five time fields and a
# command, each run by sh as cron runs it: no terminal, nothing on standard
# input. Cron mails whatever a job prints, so a job on a sound site prints
# nothing; and none pauses for a reader (qatsm's -T, 3 s by default, at the
# end of a run and after each problem).
environment=()
jobs=0
while IFS= read -r line; do
  case $line in
    '#'* | '') continue ;;
  esac
  if [[ $line =~ ^[A-Za-z_][A-Za-z0-9_]*= ]]; then
    environment+=("$(at_srv "$line")")
    continue
  fi
  read -r minute hour day month weekday command <<<"$line"
  for field in "$minute" "$hour" "$day" "$month" "$weekday"; do
    [[ $field =~ ^(\*|[0-9]+(-[0-9]+)?)(,[0-9]+(-[0-9]+)?)*(/[0-9]+)?$ ]] ||
      fail "crontab: the time field '$field' of: $line"
  done
  [[ $command != *%* ]] || fail "crontab: a % (a new line to cron) in: $line"
  started=$(date +%s%N)
  setsid -w env -i HOME="$scratch" PATH="$bin:/usr/bin:/bin" "${environment[@]}" \
    sh -c "$(at_srv "$command")" >"$scratch/out" 2>&1 </dev/null ||
    fail "crontab: '$command' ended with $?: $(cat "$scratch/out")"
  [ ! -s "$scratch/out" ] || fail "crontab: '$command' printed: $(cat "$scratch/out")"
  [ $(($(date +%s%N) - started)) -lt 2500000000 ] || fail "crontab: '$command' paused"
  jobs=$((jobs + 1))
done <"$examples/crontab"
[ "$jobs" -eq 5 ] || fail "crontab: $jobs jobs, not 5"
qat="$srv/bbs/c/PCB/QAT"
[ "$(stat -c %s "$qat/DATABASE.DB")" -gt 4 ] || fail "crontab: the upload was not added"
[ -f "$qat/DATABASE.IDX" ] || fail "crontab: the database was not compiled"
grep -q "Validation passed" "$qat/QAT.LOG" || fail "crontab: the check left no verdict"
[ -f "$qat/QAT.PDT" ] || fail "crontab: no process data file"

# The units call /usr/bin/qatsm, here the unpacked one.
units="$scratch/units"
mkdir "$units"
for unit in qat-compile.service qat-compile.timer; do
  sed "s|/usr/bin/|$bin/|g" "$examples/$unit" >"$units/$unit"
done
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify "$units/qat-compile.service" "$units/qat-compile.timer" \
    >"$scratch/verify" 2>&1 || fail "systemd-analyze verify: $(cat "$scratch/verify")"
else
  # Without systemd: sections and the settings these units use, nothing else.
  awk '/^(#|$)/ { next }
       /^\[(Unit|Service|Timer|Install)\]$/ { section = $0; next }
       section == "[Unit]" && /^Description=./ { next }
       section == "[Service]" && /^(Type|User|Environment|ExecStart)=./ { next }
       section == "[Timer]" && /^(OnCalendar|Persistent)=./ { next }
       section == "[Install]" && /^WantedBy=./ { next }
       { print FILENAME ": " $0; bad = 1 }
       END { exit bad }' "$units/qat-compile.service" "$units/qat-compile.timer" \
    >"$scratch/verify" || fail "unit files: $(cat "$scratch/verify")"
fi
# The service's command, with its environment, as systemd splits it: at
# blanks, as long as it holds no quotes, escapes or specifiers.
exec_start=$(sed -n 's/^ExecStart=//p' "$units/qat-compile.service")
[[ $exec_start != *[\"\'\\%\$]* ]] || fail "ExecStart needs systemd's own splitting: $exec_start"
# systemd sees a failed compile only through -E.
[[ " $exec_start " == *" -E "* ]] || fail "ExecStart without -E: systemd would always see success"
read -ra service_command <<<"$(at_srv "$exec_start")"
read -ra service_environment <<<"$(at_srv "$(sed -n 's/^Environment=//p' "$units/qat-compile.service")")"
# A record added since the crontab's compile: the service compiles anew.
printf '\x44\x33\x22\x11\x10\x00\x00\x00\x20\x3c' >>"$qat/DATABASE.DB"
expect 0 env -i PATH=/usr/bin:/bin "${service_environment[@]}" "${service_command[@]}"
[ ! -s "$scratch/err" ] || fail "qat-compile.service: $(cat "$scratch/err")"
expect 0 "$bin/qat-inspect" "-D$qat/DATABASE.DB" "-I$qat/DATABASE.IDX" -TN "-L$qat/QAT.LOG"

echo "== manual pages"
for page in "$root"/usr/share/man/man?/*.gz; do
  warnings=$(man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  lexgrog "$page" >/dev/null || fail "$(basename "$page"): no NAME section lexgrog can read"
done
man -M "$root/usr/share/man" -w qatsm >/dev/null || fail "man finds no qatsm page"
man -M "$root/usr/share/man" 5 qat-config | grep -q "UPLOADDIRRECORD" || fail "qat-config(5) is empty"

echo "== package test passed: $(basename "$deb")"
