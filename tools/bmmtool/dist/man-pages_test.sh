#!/usr/bin/env bash
# The man pages in MAN_DIR, bmmtool.1.gz among them, each rendered by man without a warning
# (lintian runs the same check).
#
#   man-pages_test.sh MAN_DIR
set -euo pipefail
dir=$1
pages=("$dir"/*.1.gz)
[ -f "$dir/bmmtool.1.gz" ] || {
  echo "man-pages_test: no bmmtool.1.gz in $dir" >&2
  exit 1
}
status=0
for page in "${pages[@]}"; do
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    printf 'man-pages_test: %s:\n%s\n' "$page" "$warnings" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "man-pages_test: ${#pages[@]} pages render without a warning"
exit "$status"
