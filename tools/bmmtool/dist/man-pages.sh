#!/usr/bin/env bash
# Writes a man page for bmmtool and one for each of its commands (bmmtool-info.1,
# bmmtool-thumbnails-add.1, ...) from their --help, with help2man, compressed as Debian installs
# them. The commands are read from the "Subcommands:" list of each help, so a new command gets
# its page without a change here.
#
#   man-pages.sh BMMTOOL OUTDIR VERSION [EMULATOR...]
set -euo pipefail
tool=$1 out=$2 version=$3
shift 3
emulator=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$out"

# The commands listed in the help of the command path given ("" for the tool itself), one
# "name<TAB>summary" a line.
commands() {
  "${emulator[@]}" "$tool" "$@" --help |
    sed -n '/^Subcommands:$/,/^$/s/^  \([a-z][a-z0-9-]*\)  *\(.*\)$/\1\t\2/p'
}

# Every page names the tool's page and the pages of its own commands.
page() {
  local name=$1 summary=$2 see_also=$3
  shift 3
  # help2man runs a program: this one runs the command path given.
  printf '#!/bin/sh\nexec %s "%s" %s "$@"\n' "${emulator[*]}" "$tool" "$*" >"$work/$name"
  chmod +x "$work/$name"
  printf '[SEE ALSO]\n%s\n' "$see_also" >"$work/$name.h2m"
  help2man --no-info --no-discard-stderr --section=1 --version-string="$version" \
    --name="$summary" --include="$work/$name.h2m" --output="$work/$name.1" "$work/$name"
  gzip -9n <"$work/$name.1" >"$out/$name.1.gz"
}

# The pages of a command path and of everything under it.
walk() {
  local name=$1 summary=$2 parent=$3
  shift 3
  local children=() line see_also=""
  while IFS=$'\t' read -r child _; do
    children+=("$child")
  done < <(commands "$@")
  [ -z "$parent" ] || see_also="\\fB$parent\\fR(1)"
  for child in "${children[@]}"; do
    see_also+="${see_also:+,
}\\fB$name-$child\\fR(1)"
  done
  page "$name" "$summary" "$see_also" "$@"
  while IFS=$'\t' read -r child line; do
    walk "$name-$child" "$line" "$name" "$@" "$child"
  done < <(commands "$@")
}

walk bmmtool "$("${emulator[@]}" "$tool" --help | head -n 1 | sed 's/\.$//')" ""
