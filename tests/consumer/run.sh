#!/usr/bin/env bash
# Installs the build tree into a scratch prefix, then builds and runs a separate project
# against it, once through find_package and once through pkg-config.
set -euo pipefail
build_dir=$1 source_dir=$2 cxx=$3 flags=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
cmake -S "$source_dir" -B "$work/build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/build" >/dev/null
LD_LIBRARY_PATH="$work/prefix/lib:$work/prefix/lib/x86_64-linux-gnu" "$work/build/consumer"
libdir=$(ls -d "$work"/prefix/lib*/pkgconfig | head -n1)
# shellcheck disable=SC2046,SC2086
"$cxx" -std=c++20 $flags "$source_dir/main.cpp" -o "$work/pc-consumer" \
  $(PKG_CONFIG_PATH="$libdir" pkg-config --cflags --libs bmm_format) -lbmm_stream
LD_LIBRARY_PATH="$(dirname "$libdir")" "$work/pc-consumer"
