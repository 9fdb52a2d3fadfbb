#!/bin/sh
# Checks one codec's per-path kernel objects:
#   check_path_objects.sh NM OBJDUMP PORTABLE_OBJECT OBJECT...
#  - the only global definition of each object, weak ones aside, is its path's table kKernels;
#  - an AVX2 object (its path in the name) defines no weak function (nm's W) at all: the helpers
#    its code calls are its own, with internal linkage (weak objects, V, are data that sanitizer
#    builds emit: type descriptions and the unwinder's reference, no instruction);
#  - every weak definition of another object (an inline function or template of a shared header,
#    which the linker may keep from any object) is the same code, byte for byte, as the portable
#    object's copy, or, where the portable object has none, holds no AVX2 or BMI1 instruction:
#    whichever copy the linker keeps runs on every processor;
#  - an AVX2 object (its path in the name) holds AVX2 instructions in its own code, which shows
#    that the disassembly is read right.
nm=$1
objdump=$2
portable=$3
shift 3

# Each function of an object on one line: its (mangled) name, a space, its instructions without
# their addresses.
bodies() {
  "$objdump" -d "$1" | awk '
    /^[0-9a-f]+ <.*>:$/ { if (name != "") print name " " body; name = $2; body = "";
                          sub(/^</, "", name); sub(/>:$/, "", name); next }
    /^ *[0-9a-f]+:[ \t]/ { line = $0; sub(/^ *[0-9a-f]+:[ \t]+/, "", line); body = body "|" line }
    END { if (name != "") print name " " body }'
}

bodies "$portable" >"${TMPDIR:-/tmp}/bmm_path_portable.$$"
status=0
for obj in "$portable" "$@"; do
  strong=$("$nm" --defined-only "$obj" | awk '$2 ~ /^[TDRBCG]$/ && $3 !~ /kKernelsE$/ {print $3}')
  if [ -n "$strong" ]; then
    echo "$obj: global definitions besides the path's table:"
    echo "$strong"
    status=1
  fi
  weak=$("$nm" --defined-only "$obj" | awk '$2 ~ /^[WV]$/ {print $3}')
  case $obj in
    *avx2*)
      weakCode=$("$nm" --defined-only "$obj" | awk '$2 == "W" {print $3}')
      if [ -n "$weakCode" ]; then
        echo "$obj: weak functions in an AVX2 object:"
        echo "$weakCode"
        status=1
      fi
      ;;
  esac
  bodies "$obj" | awk -v weak="$weak" -v obj="$obj" \
      -v portable="${TMPDIR:-/tmp}/bmm_path_portable.$$" '
    BEGIN {
      n = split(weak, w, "\n"); for (i = 1; i <= n; i++) isWeak[w[i]] = 1
      while ((getline line < portable) > 0) base[substr(line, 1, index(line, " ") - 1)] = line
    }
    {
      name = substr($0, 1, index($0, " ") - 1)
      wide = $0 ~ /\tv[a-z]|%ymm|\t(andn|bextr|blsi|blsmsk|blsr|bzhi|sarx|shlx|shrx|pdep|pext|mulx|rorx)[ \t]/
      wideSeen += wide
      if (!(name in isWeak)) next
      if (name in base) {
        if ($0 != base[name]) { print obj ": weak " name " differs from the portable copy"; bad = 1 }
      } else if (wide) {
        print obj ": weak " name " holds AVX2 or BMI1 instructions"; bad = 1
      }
    }
    END {
      if (obj ~ /avx2/ && wideSeen == 0) { print obj ": no AVX2 instruction found"; bad = 1 }
      exit bad
    }' || status=1
done
rm -f "${TMPDIR:-/tmp}/bmm_path_portable.$$"
exit $status
