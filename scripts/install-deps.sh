#!/usr/bin/env bash
# Installs the Debian 12 packages QAT needs to build, test and run, if any is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build clang-14 libclang-rt-14-dev pkg-config
  libncurses-dev libisal-dev libtomlplusplus-dev zlib1g-dev libssl-dev libarchive-dev libbz2-dev liblzma-dev libseccomp-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  zip unzip arj lhasa unar p7zip-full rhash tmux
  scdoc man-db dpkg-dev file lintian
  dosbox nasm
  jdupes rmlint  # the peers bench/dup_bench.sh and dup_large_bench.sh time the report against
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
