# bash completion for metahost: commands, options, importer names, content
# types and paths. The commands and options are read from the program's own
# --help, and the importers from `metahost list`, so completion follows the
# program it completes (an installed one, or build/bin/metahost as typed).

# The commands, from "metahost --help".
_metahost_commands() {
  "$1" --help 2>/dev/null |
    awk '/^[A-Za-z]+:$/ { on = ($0 == "Subcommands:"); next } on && /^  [a-z]/ { print $1 }'
}

# "NAME VALUE" for each option of "metahost COMMAND --help", VALUE being the
# kind of argument it takes (FILE, DIR, WHERE, NAME, TYPE, N, {a,b} ...) or "-". In
# the help, an option's names and argument come before the first two spaces
# (-o,--output FILE), its description after them.
_metahost_options() {
  "$@" --help 2>/dev/null | awk '
    /^[A-Za-z]+:$/ { on = ($0 == "Options:"); next }
    on && /^ +-/ {
      sub(/^ +/, ""); sub(/  .*/, "")
      value = "-"
      if (split($0, f, " ") > 1) {
        value = f[2]
        if (value ~ /:\{/) sub(/^[^:]*:/, "", value); else sub(/:.*/, "", value)
      }
      n = split(f[1], names, ",")
      for (i = 1; i <= n; i++) print names[i], value
    }'
}

# The names of the registered importers; with "types", their content types.
_metahost_importers() {
  "$1" list 2>/dev/null | awk -v want="${2:-names}" '
    want == "names" && /^[^ ]/ { print $1 }
    want == "types" && /^  content types: / { sub(/^  content types: /, ""); gsub(/, /, "\n"); print }'
}

_metahost() {
  local cur prev words cword split
  _init_completion -s || return
  local prog=${words[0]} command="" i
  for ((i = 1; i < cword; i++)); do
    if [[ ${words[i]} != -* ]]; then
      command=${words[i]}
      break
    fi
  done

  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "$(_metahost_options "$prog" | cut -d' ' -f1)" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$(_metahost_commands "$prog")" -- "$cur"))
    fi
    return
  fi

  local options
  options=$(_metahost_options "$prog" "$command")
  # The argument of the option before the cursor.
  local kind
  kind=$(awk -v o="$prev" '$1 == o { print $2; exit }' <<<"$options")
  case $kind in
    "" | -) ;;
    FILE) _filedir; return ;;
    DIR) _filedir -d; return ;;
    WHERE) COMPREPLY=($(compgen -W "show discard" -- "$cur")); _filedir; return ;;
    NAME) COMPREPLY=($(compgen -W "$(_metahost_importers "$prog")" -- "$cur")); return ;;
    TYPE) COMPREPLY=($(compgen -W "$(_metahost_importers "$prog" types)" -- "$cur")); return ;;
    \{*) COMPREPLY=($(compgen -W "$(tr '{},' '  ' <<<"$kind")" -- "$cur")); return ;;
    *) return ;;  # a number, a duration, a query: nothing to offer
  esac
  $split && return

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(cut -d' ' -f1 <<<"$options")" -- "$cur"))
  elif [[ $command == check ]]; then
    COMPREPLY=($(compgen -W "$(_metahost_importers "$prog")" -- "$cur"))
    _filedir
  elif [[ $command != list && $command != search && $command != status ]]; then
    _filedir
  fi
} && complete -F _metahost metahost
