#!/usr/bin/env bash
# Maximum resident size of bmmtool encode and decode for an A3 page at 1200 dpi (14080 x 19904),
# each type, and of compare --diff of the page with a copy that differs in a few places (at the
# default scale and at full scale), as /usr/bin/time -v reports it, with the elapsed time of the
# compares. The page is text-like: bands of stripes, of glyph-like bytes and of white.
#
#   tools/bmmtool/bench/a3_memory.sh [BMMTOOL]   (default build/release/tools/bmmtool/bmmtool)
set -euo pipefail
tool=$(realpath "${1:-build/release/tools/bmmtool/bmmtool}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 - <<'PY'
w, h = 14080, 19904
stripes = bytes([0xF0, 0x0F, 0x00, 0xAA] * (w // 32))
text = bytes((x * 37 + 11) % 256 if x % 7 else 0 for x in range(w // 8))
with open("a3.pbm", "wb") as f:
    f.write(f"P4\n{w} {h}\n".encode())
    for y in range(h):
        f.write(stripes if y % 97 < 30 else text if y % 97 < 60 else bytes(w // 8))
data = bytearray(open("a3.pbm", "rb").read())
head = len(f"P4\n{w} {h}\n")
for x, y in ((5, 7), (7000, 10000), (14000, 19900)):  # three isolated pixels
    data[head + y * (w // 8) + x // 8] ^= 0x80 >> (x % 8)
open("changed.pbm", "wb").write(data)
PY
rss() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}'; }
printf '%-6s %14s %14s\n' type "encode KB" "decode KB"
for type in bw mll rl32 rl64 gray rgb ycc cmyk; do
  e=$(rss "$tool" encode --type "$type" a3.pbm "a3-$type.bmm")
  d=$(rss "$tool" decode "a3-$type.bmm" --format pam back.pam)
  rm -f "a3-$type.bmm" back.pam
  printf '%-6s %14s %14s\n' "$type" "$e" "$d"
done
"$tool" encode --type rl32 a3.pbm a3.bmm
for scale in default 1; do
  option=()
  [ "$scale" = default ] || option=(--scale "$scale")
  out=$(/usr/bin/time -v "$tool" compare --diff diff.png "${option[@]}" a3.bmm changed.pbm 2>&1 || true)
  printf 'compare --diff, scale %-8s %10s KB %10s s   %s\n' "$scale" \
    "$(awk -F': ' '/Maximum resident/ {print $2}' <<<"$out")" \
    "$(awk -F': ' '/Elapsed/ {print $2}' <<<"$out")" "$(grep -o '1/[0-9]* of the page.*' <<<"$out")"
done
out=$(/usr/bin/time -v "$tool" compare a3.bmm changed.pbm 2>&1 || true)
printf 'compare without --diff   %10s KB %10s s\n' \
  "$(awk -F': ' '/Maximum resident/ {print $2}' <<<"$out")" "$(awk -F': ' '/Elapsed/ {print $2}' <<<"$out")"
