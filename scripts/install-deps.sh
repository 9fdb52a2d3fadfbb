#!/usr/bin/env bash
# Installs what the project needs on a fresh Debian 12 machine (as root, or through sudo).
# Only packages that are missing are installed, so a second run does nothing.
set -euo pipefail

packages=(
  g++ clang libclang-rt-14-dev cmake ninja-build pkg-config clang-format
  libgtest-dev libgmock-dev libbenchmark-dev libboost-dev
  libpng-dev zlib1g-dev libcli11-dev nlohmann-json3-dev liblz4-dev
  python3 python3-dev python3-numpy python3-pil python3-pytest pybind11-dev mypy
  python3-venv python3-pip python3-setuptools python3-wheel
  netpbm pngcheck imagemagick
  gcovr valgrind
  dpkg-dev file binutils lintian help2man man-db gzip doxygen
  g++-s390x-linux-gnu g++-aarch64-linux-gnu qemu-user googletest
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
