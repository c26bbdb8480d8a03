#!/usr/bin/env zsh
# zsh_completion_test.zsh METAHOST COMPLETION_FUNCTION
# Runs the zsh completion function for a table of command lines, with
# compadd and _files replaced by stand-ins that print what would be offered
# (compadd's matching against the typed prefix included).
emulate -L zsh
metahost=$1
script=$2

compadd() {
  [[ $1 == -a ]] || return 1
  local w
  for w in ${(P)2}; do [[ $w == ${PREFIX}* ]] && print -r -- $w; done
}
_files() { print -r -- "<files${1:+ $1}>" }

# What is offered for the words of a line (the last one being typed).
offered() {
  local -a words=($metahost "${@[2,-1]}")
  local CURRENT=$#words PREFIX=${words[-1]}
  source $script | sort | tr '\n' ' ' | sed 's/ $//'
}

failed=0
check() {
  local expected=$1; shift
  local got=$(offered "$@")
  if [[ $got != $expected ]]; then
    print -r -- "'$*': offered '$got', expected '$expected'"
    failed=1
  fi
}
check "list" metahost l
check "--help --version" metahost --
check "--jobs --json" metahost import --j
check "ilbm_extractor session_extractor" metahost import --importer ""
check "image/x-ilbm" metahost import --type im
check "<files -/>" metahost import --plugins ""
check "<files>" metahost import --json ""
check "" metahost import -j ""
check "" metahost list ""
exit $failed
