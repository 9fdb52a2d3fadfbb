#!/usr/bin/env bash
# Builds the Debian packages (workflow preset `package`), checks them with lintian (no error and
# no warning may be left), installs them into this machine with dpkg, builds and runs the
# consumers (find_package, pkg-config, the examples, the Python package) and the installed
# bmmtool with its man pages and bash completion against /usr, then purges them and checks that
# nothing of them is left. The packages are purged whether or not the checks pass.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${BMM_JOBS:-$(nproc 2>/dev/null || echo 2)}
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

fail() {
  printf 'package.sh: FAILED: %s\n' "$*" >&2
  exit 1
}

rm -rf build/package/deb
CMAKE_BUILD_PARALLEL_LEVEL=$jobs cmake --workflow --preset package >/dev/null
debs=()
packages=()
for deb in build/package/deb/*.deb build/package/deb/*.ddeb; do
  [ -f "$deb" ] || continue
  debs+=("$deb")
  packages+=("$(dpkg-deb --field "$deb" Package)")
  dpkg-deb --field "$deb" Package Version Depends
done
# The Python package is made wherever pybind11 and the Python headers are installed.
for package in libbmm-format1 bmmtool libbmm-format-dev libbmm-format-doc libbmm-format1-dbgsym \
  bmmtool-dbgsym; do
  [[ " ${packages[*]} " == *" $package "* ]] || fail "no package $package in build/package/deb"
done

lintian --fail-on error,warning "${debs[@]}" 2> >(grep -v 'running with root privileges' >&2) ||
  fail "lintian finds errors or warnings"
echo "package.sh: lintian: no error, no warning on ${#debs[@]} packages"

# dpkg refuses to run while another dpkg or apt holds its lock: wait for it a while.
dpkg_run() {
  local out
  for _ in $(seq 60); do
    if out=$($sudo dpkg "$@" 2>&1); then
      return 0
    fi
    case "$out" in
      *"dpkg frontend lock"* | *"dpkg status database is locked"*) sleep 5 ;;
      *)
        printf '%s\n' "$out" >&2
        return 1
        ;;
    esac
  done
  printf '%s\n' "$out" >&2
  return 1
}

remove() { dpkg_run --purge "${packages[@]}" || echo "package.sh: could not remove ${packages[*]}" >&2; }
trap remove EXIT
# Up to 1.0.0 the tool was in the runtime package. A package of that layout is installed first
# (version 1.0.0, /usr/bin/bmmtool in libbmm-format1), and the new packages go over it with one
# dpkg -i, as a user upgrades: the tool's package must take the file over.
old=$(mktemp -d)
mkdir -p "$old/tree/DEBIAN" "$old/tree/usr/bin"
printf '#!/bin/sh\necho "bmmtool 1.0.0"\n' >"$old/tree/usr/bin/bmmtool"
chmod 755 "$old/tree/usr/bin/bmmtool"
cat >"$old/tree/DEBIAN/control" <<CONTROL
Package: libbmm-format1
Version: 1.0.0
Architecture: $(dpkg --print-architecture)
Maintainer: $(dpkg-deb --field build/package/deb/libbmm-format1_*.deb Maintainer)
Description: bitmap format library of the print controller (1.0.0 layout)
CONTROL
dpkg-deb --root-owner-group --build "$old/tree" "$old/old.deb" >/dev/null
dpkg_run -i "$old/old.deb"
rm -rf "$old"
dpkg_run -i "${debs[@]}" || fail "the packages do not install over those of 1.0.0"
[ "$(dpkg-query -S /usr/bin/bmmtool)" = "bmmtool: /usr/bin/bmmtool" ] ||
  fail "/usr/bin/bmmtool is not the bmmtool package's after the upgrade"
echo "package.sh: installed ${packages[*]} over the 1.0.0 layout with one dpkg -i"

# pkg-config names the system's own paths, without a walk up from the file's place.
read -r cflags < <(PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 pkg-config --cflags bmm_format)
[ "$cflags" = "-I/usr/include" ] || fail "pkg-config --cflags bmm_format gives '$cflags'"
libdir=$(pkg-config --variable=libdir bmm_format)
[ "$libdir" = "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)" ] ||
  fail "pkg-config's libdir of bmm_format is '$libdir'"
[ -f /usr/share/doc/libbmm-format-doc/html/index.html ] || fail "no API reference installed"
echo "package.sh: pkg-config gives $cflags, the API reference is installed"

tests/consumer/run.sh prefix /usr "$PWD" c++
bash tools/bmmtool/dist/completion_test.sh /usr/share/bash-completion/completions/bmmtool /usr/bin
for page in bmmtool bmmtool-encode bmmtool-thumbnails-add; do
  man -w "$page" >/dev/null || fail "no man page $page"
done
echo "package.sh: man pages found by man"

# Everything the packages installed, and what they made (the Python package's byte-compiled
# files), goes with them: what is left must be another package's directory.
owned=$(mktemp)
for package in "${packages[@]}"; do dpkg -L "$package"; done | grep -vx "/\.*" | sort -u >"$owned"
trap - EXIT
remove
left=()
while read -r path; do
  if [ -e "$path" ] || [ -L "$path" ]; then
    [ -d "$path" ] && dpkg -S "$path" >/dev/null 2>&1 || left+=("$path")
  fi
done <"$owned"
rm -f "$owned"
[ ${#left[@]} -eq 0 ] || fail "purge left ${left[*]}"
echo "package.sh: purged ${packages[*]}, nothing left"
