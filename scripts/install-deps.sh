#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, when any is
# missing. Extra package names given as arguments are installed as well.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  zlib1g-dev libpugixml-dev libcurl4-openssl-dev
  libsdl2-dev libsdl2-ttf-dev fonts-dejavu-core
  googletest libgtest-dev libbenchmark-dev
  libsodium-dev nginx-light
  libre2-dev libxml2-utils
  clang libclang-rt-14-dev llvm
  "$@"
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
