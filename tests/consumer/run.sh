#!/usr/bin/env bash
# Uses an installed copy of the library the way a caller would, with nothing from the
# environment to help it find the libraries at run time:
#
#   run.sh install BUILD_DIR SOURCE_DIR CXX [FLAGS]   install BUILD_DIR into a scratch prefix,
#                                                     then move the prefix before using it
#   run.sh prefix PREFIX SOURCE_DIR CXX [FLAGS]       use what is installed in PREFIX (/usr)
#
# In the installed prefix: every program and library has a run path relative to itself,
# `bmmtool --version` and an encode/decode round trip run with an empty environment, and two
# consumers (tests/consumer/app through find_package and through pkg-config) and the examples
# build against it and run with an empty environment; every installed header compiles alone.
set -euo pipefail
mode=$1 where=$2 source_dir=$3 cxx=$4 flags=${5:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset LD_LIBRARY_PATH

step() { printf 'consumer: %s\n' "$*"; }
fail() {
  printf 'consumer: FAILED: %s\n' "$*" >&2
  exit 1
}

case "$mode" in
  install)
    cmake --install "$where" --prefix "$work/staged" >/dev/null
    mv "$work/staged" "$work/prefix"
    prefix=$work/prefix
    step "installed $where, moved the prefix to $prefix"
    ;;
  prefix)
    prefix=$where
    ;;
  *)
    echo "usage: $0 install BUILD_DIR | prefix PREFIX  SOURCE_DIR CXX [FLAGS]" >&2
    exit 2
    ;;
esac

# The project's own libraries and programs, by name, wherever the libdir is.
mapfile -t binaries < <(find "$prefix" -maxdepth 3 -type f \( -name 'libbmm_*.so.*' -o -name bmmtool \) |
  sort)
# The Python package's module, wherever the package went (lib/python3/dist-packages/bmm).
module=$(find "$prefix" -path '*/bmm/_bmm*.so' -type f | head -n 1)
[ -z "$module" ] || binaries+=("$module")
[ ${#binaries[@]} -gt 0 ] || fail "no installed libraries in $prefix"
for binary in "${binaries[@]}"; do
  runpath=$(readelf -d "$binary" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')
  [ -n "$runpath" ] || fail "$binary has no run path"
  IFS=: read -ra entries <<<"$runpath"
  for entry in "${entries[@]}"; do
    case "$entry" in
      "\$ORIGIN" | "\$ORIGIN/"*) ;;
      *) fail "$binary has run path entry '$entry', not relative to \$ORIGIN" ;;
    esac
  done
done
step "${#binaries[@]} installed binaries, every run path relative to \$ORIGIN"

bmmtool=$(printf '%s\n' "${binaries[@]}" | grep '/bmmtool$' || true)
if [ -z "$bmmtool" ]; then
  step "no bmmtool installed"
else
  env -i "$bmmtool" --version
  # A page of 64 x 32 pixels, every byte value from 0 to 255 once.
  {
    printf 'P4\n64 32\n'
    # shellcheck disable=SC2059 # the format is the octal escape of one byte
    for i in $(seq 0 255); do printf "\\$(printf %03o "$i")"; done
  } >"$work/page.pbm"
  for type in mll rl32; do
    env -i "$bmmtool" encode --type "$type" "$work/page.pbm" "$work/page-$type.bmm"
    env -i "$bmmtool" decode "$work/page-$type.bmm" "$work/back-$type.pbm"
    cmp "$work/page.pbm" "$work/back-$type.pbm" || fail "bmmtool $type round trip changed the page"
  done
  step "bmmtool encode/decode round trip (mll, rl32): ok"
fi

if [ -z "$module" ]; then
  step "no Python package installed"
elif readelf --dyn-syms "$module" | grep ' __[at]san_' >/dev/null; then
  # A sanitizer build of the module needs its runtime preloaded; its own tests do that.
  step "Python package built with a sanitizer: imported by its own tests only"
else
  # Only PYTHONPATH is set: the module finds the libraries through its run path.
  env -i PYTHONPATH="$(dirname "$(dirname "$module")")" /usr/bin/python3 -c '
import numpy, bmm
page = (numpy.arange(64 * 64).reshape(64, 64) % 3 == 0).astype(numpy.uint8)
for t in ("mll", "rl32", "bw"):
    data = bmm.write(None, page, type=t, crc=t != "bw")
    assert (bmm.read(data).pixels == page).all() and bmm.verify(data).ok, t
'
  step "python3 -c 'import bmm' and a round trip with only PYTHONPATH set: ok"
fi

cmake_consumer() {
  local name=$1 dir=$2
  cmake -S "$dir" -B "$work/$name" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_PREFIX_PATH="$prefix" >"$work/$name.log" || {
    cat "$work/$name.log"
    fail "configuring $dir"
  }
  local found
  found=$(sed -n 's/^bmm_format_DIR:PATH=//p' "$work/$name/CMakeCache.txt")
  case "$found" in
    "$prefix"/*) ;;
    *) fail "find_package took bmm_format from '$found', not from $prefix" ;;
  esac
  cmake --build "$work/$name" >"$work/$name.log" || {
    cat "$work/$name.log"
    fail "building $dir"
  }
}

cmake_consumer find_package "$source_dir/tests/consumer/app"
env -i "$work/find_package/consumer"

cmake_consumer examples "$source_dir/examples"
env -i "$work/examples/bmm_example" "$work/example.bmm"

# Through pkg-config only: bmm_stream brings in bmm_format and what that needs. In a scratch
# prefix pkg-config looks only there, and the program carries the path to the libraries as
# any program built against a prefix outside the system's library path would.
pc_env=()
pc_rpath=()
if [ "$mode" = install ]; then
  pc=$(find "$prefix" -name bmm_format.pc -path '*/pkgconfig/*')
  pc_env=(PKG_CONFIG_LIBDIR="$(dirname "$pc")" PKG_CONFIG_PATH=)
  pc_rpath=("-Wl,-rpath,$(env "${pc_env[@]}" pkg-config --variable=libdir bmm_format)")
fi
for package in bmm_dus bmm_bmmi bmm_format bmm_stream; do
  env "${pc_env[@]}" pkg-config --validate "$package" || fail "$package.pc does not validate"
done
read -ra pc_cflags < <(env "${pc_env[@]}" pkg-config --cflags bmm_stream)
read -ra pc_flags < <(env "${pc_env[@]}" pkg-config --cflags --libs bmm_stream)
read -ra cxx_flags <<<"$flags"
# Each installed header compiles on its own, warning-free, with nothing but what is installed.
headers=0
for header in "$prefix"/include/{bmm,bmmi,dus}/*.h; do
  name=${header#"$prefix"/include/}
  printf '#include <%s>\n' "$name" |
    "$cxx" -std=c++20 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -x c++ - "${pc_cflags[@]}" ||
    fail "installed header $name does not compile on its own"
  headers=$((headers + 1))
done
step "$headers installed headers compile on their own"
"$cxx" -std=c++20 "${cxx_flags[@]}" "$source_dir/tests/consumer/app/main.cpp" \
  -o "$work/pc-consumer" "${pc_flags[@]}" "${pc_rpath[@]}"
env -i "$work/pc-consumer"
step "find_package, examples and pkg-config: ok"
