#!/usr/bin/env bash
# Sources bmmtool's bash completion and completes a few command lines with the bmmtool in
# TOOL_DIR, as bash does at a Tab:
#
#   completion_test.sh COMPLETION TOOL_DIR
set -euo pipefail
# shellcheck disable=SC1090 # the completion under test
source "$1"
PATH=$2:$PATH

registered=$(complete -p bmmtool)
[ "$registered" = "complete -o default -F _bmmtool bmmtool" ] || {
  echo "completion_test: bmmtool completed by: $registered" >&2
  exit 1
}

failures=0
# A command line (completing its last word, "" for a new word) and the completions expected,
# all of them and in order; "..." ends a list that may hold more.
check() {
  local line=$1 expected=$2
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _bmmtool
  local got="${COMPREPLY[*]}"
  case "$expected" in
    *" ...") [[ "$got " == "${expected% ...} "* ]] ;;
    *) [ "$got" = "$expected" ] ;;
  esac || {
    printf 'completion_test: "%s": got "%s", expected "%s"\n' "$line" "$got" "$expected" >&2
    failures=$((failures + 1))
  }
}
check "bmmtool " "info verify compare encode decode thumbnails demo"
check "bmmtool en" "encode"
check "bmmtool --v" "--version"
check "bmmtool encode --t" "--type --threshold"
check "bmmtool encode --type " "bw mll rl32 gray rgb cmyk rl64 ycc"
check "bmmtool encode --type rl" "rl32 rl64"
check "bmmtool encode --type mll --crc " ""
check "bmmtool encode page.pbm " ""
check "bmmtool thumbnails " "list add extract"
check "bmmtool thumbnails add --" "--help ..."
check "bmmtool decode in.bmm info " ""
# Each option once, though the help of another names it too.
check "bmmtool verify --" "--help --width --height --type --crc --quick --json --quiet --max-pixels"
check "bmmtool compare --" "--help --diff --scale --fuzz --max-pixels --json --force"
check "bmmtool decode --t" "--type --threads"
[ "$failures" -eq 0 ]
echo "completion_test: ok"
