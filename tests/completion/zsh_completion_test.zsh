#!/usr/bin/env zsh
# zsh_completion_test.zsh METAHOST_DIR COMPLETION_DIR
# Types command lines into an interactive zsh on a pseudo-terminal, presses
# TAB, and checks what the completion system offers (the listing) or writes
# into the line.
emulate -L zsh
zmodload zsh/zpty || exit 1
metahost_dir=$1
completion_dir=$2
scratch=$(mktemp -d)
trap 'rm -rf $scratch' EXIT
mkdir -p $scratch/pictures $scratch/plugins
touch $scratch/pictures.txt

# A shell with the completion loaded. ^X completes the line as TAB does,
# prints it between << and >> and empties it for the next line: one key, so
# that the shell sees no keys waiting while it completes (it does not show
# the list then), and the line is empty before the next line's keys are read
# (a separate key to clear it could still find the last line there).
zpty -b shell "cd $scratch && TERM=dumb zsh -f -i"
zpty -w shell "PS1='> '; fpath=($completion_dir \$fpath); PATH=$metahost_dir:\$PATH; autoload -Uz compinit; compinit -u -D;" \
  "setopt nobeep; show() { zle complete-word; zle -R; zle -I; print -r -- \"<<\$BUFFER>>\"; BUFFER=; }; zle -N show;" \
  "bindkey '^X' show; print READY-\$((6*7))"
zpty -r -m shell out '*READY-42*' || exit 1

failed=0
# after LINE and completion, the screen shows each of WORDS and the line is EXPECTED
check() {
  local line=$1 expected=$2 word out
  shift 2
  zpty -n -w shell "$line"$'\x18'
  zpty -r -m shell out '*<<*>>*' || { print -r -- "'$line': no answer"; exit 1; }
  out=${out//$'\r'/}
  [[ $out == *"<<$expected>>"* ]] || { print -r -- "'$line': the line became ${(M)out%%<<*>>}, expected <<$expected>>"; failed=1; }
  for word; do
    [[ $out == *$word* ]] || { print -r -- "'$line': $word not offered in: $out"; failed=1; }
  done
}
check "metahost l" "metahost list "
check "metahost import --j" "metahost import --j" --jobs --json
check "metahost import --importer s" "metahost import --importer session_extractor "
check "metahost import --type image/" "metahost import --type image/x-ilbm "
check "metahost import --plugins pl" "metahost import --plugins plugins/"
check "metahost import pictures." "metahost import pictures.txt "
check "metahost index --plugin-output di" "metahost index --plugin-output discard "
check "metahost watch --plugin-output pictures." "metahost watch --plugin-output pictures.txt "
zpty -d shell
exit $failed
