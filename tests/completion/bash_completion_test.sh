#!/usr/bin/env bash
# bash_completion_test.sh METAHOST COMPLETION_SCRIPT
# Drives the bash completion function as readline would for a table of
# command lines and compares what it offers with what is expected.
set -uo pipefail
metahost=$1
script=$2
source /usr/share/bash-completion/bash_completion
source "$script"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/pictures" "$scratch/plugins"
touch "$scratch/pictures.txt" "$scratch/notes.dbgnotes"
cd "$scratch"

# The words offered for LINE, the cursor at its end, sorted on one line.
offered() {
  local line=$1
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_WORDS[0]=$metahost
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$metahost ${line#* }"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _metahost
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

failed=0
# line | what is offered
while IFS='|' read -r line expected; do
  [[ -n $line ]] || continue
  got=$(offered "$line")
  if [[ $got != "$expected" ]]; then
    echo "'$line': offered '$got', expected '$expected'"
    failed=1
  fi
done <<'CASES'
metahost l|list
metahost im|import
metahost --v|--version
metahost list --|--help --json --plugins
metahost import --j|--jobs --json
metahost import -j |
metahost import --importer |ilbm_extractor session_extractor
metahost import --importer s|session_extractor
metahost import --type image/|image/x-ilbm
metahost import --plugins p|pictures plugins
metahost import -o pi|pictures pictures.txt
metahost import --json no|notes.dbgnotes
metahost list |
metahost check s|session_extractor
metahost check --samples pi|pictures
metahost watch --settle |
metahost search --l|--limit --long
metahost inf|info
metahost status --|--db --help --json --source
metahost status |
metahost import --sandbox r|require
metahost import --sandbox |off on require
metahost index --plugin-output d|discard
metahost watch --plugin-output pi|pictures pictures.txt
CASES
exit "$failed"
