#!/usr/bin/env bash
# Every symbol of the project's namespaces that the shared library exports must be on the
# allow-list, and GetFormat must be among them. (Instantiations of standard-library templates
# are the compiler's affair and are not checked.)
set -euo pipefail
library=$1 allowed=$2
exported=$(nm -D --defined-only "$library" | awk '{ $1=""; $2=""; sub(/^  /, ""); print }' | c++filt | grep 'kiv::' | sort -u)
status=0
while IFS= read -r symbol; do
  [ -z "$symbol" ] && continue
  if ! grep -qxF "$symbol" "$allowed"; then
    echo "exported but not allowed: $symbol"
    status=1
  fi
done <<< "$exported"
grep -qxF 'kiv::ctlrsvc::bmm::IBitmapFormat::GetFormat(kiv::iface::bmmi::BitmapType)' <<< "$exported" ||
  { echo "GetFormat is not exported"; status=1; }
[ $status -eq 0 ] && echo "exports: ok ($(wc -l <<< "$exported") symbols)"
exit $status
