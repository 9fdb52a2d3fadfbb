# bash completion for bmmtool. The commands, options and bitmap types are read from the help
# of the bmmtool being completed, so the completion follows the tool it completes.

# The help of a command path of the tool in COMP_WORDS[0].
_bmmtool_help() {
  "${COMP_WORDS[0]}" "$@" --help 2>/dev/null
}

_bmmtool() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local path=() help word i
  COMPREPLY=()
  # The command path so far: each word that is a command of the path before it.
  help=$(_bmmtool_help)
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    [[ $word == -* ]] && continue
    if sed -n '/^Subcommands:$/,/^$/s/^  \([a-z][a-z0-9-]*\) .*/\1/p' <<<"$help" |
      grep -qxF -- "$word"; then
      path+=("$word")
      help=$(_bmmtool_help "${path[@]}")
    fi
  done
  if [[ $prev == --type ]]; then
    # "bitmap type: bw (0), mll (1), ..." in the option's help.
    local types
    types=$(sed -n 's/^ *--type .*bitmap type: //p' <<<"$help" | grep -oE '[a-z0-9]+ \(' |
      tr -d ' (')
    mapfile -t COMPREPLY < <(compgen -W "$types" -- "$cur")
  elif [[ $cur == -* ]]; then
    local options
    # The names each option line starts with ("  -q,--quiet  ..."), not those its help mentions.
    options=$(sed -n '/^Options:$/,/^$/s/^  \(-[a-zA-Z],\)\{0,1\}\(--[a-z][a-z0-9-]*\).*/\2/p' <<<"$help")
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  else
    local commands
    commands=$(sed -n '/^Subcommands:$/,/^$/s/^  \([a-z][a-z0-9-]*\) .*/\1/p' <<<"$help")
    # A command with commands of its own takes one of them; the others take files, which
    # readline offers when nothing is given here.
    [ -z "$commands" ] || mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
  fi
}
complete -o default -F _bmmtool bmmtool
