#!/usr/bin/env bash
# Builds the Debian packages, installs them into this machine with dpkg, builds and runs the
# consumers (find_package, pkg-config, the examples) and the installed bmmtool against /usr, and
# removes the packages again, whether or not the consumers pass.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${BMM_JOBS:-$(nproc 2>/dev/null || echo 2)}
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
packages=(libbmm-format-dev libbmm-format1)

cmake --preset package >/dev/null
cmake --build --preset package -j "$jobs"
rm -rf build/package/deb
cpack --preset package >/dev/null
# The Python package is built wherever pybind11 and the Python headers are installed.
compgen -G 'build/package/deb/python3-bmm_*.deb' >/dev/null && packages+=(python3-bmm)
debs=()
for package in "${packages[@]}"; do
  debs+=(build/package/deb/"${package}"_*.deb)
done
for deb in "${debs[@]}"; do
  [ -f "$deb" ] || { echo "package.sh: no package $deb" >&2; exit 1; }
  dpkg-deb --field "$deb" Package Version Depends
done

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
dpkg_run -i "${debs[@]}"
echo "package.sh: installed ${packages[*]}"
tests/consumer/run.sh prefix /usr "$PWD" c++
