#!/usr/bin/env bash
# check_manual_page.sh METAHOST COMPLETION_SCRIPT PAGE...
# Each manual page renders with man without a warning, and every command and
# option that metahost's --help lists (for the program and for each command)
# appears in the first page. The lists come from the bash completion's
# reading of --help, the same that completion offers.
set -euo pipefail
metahost=$1
source "$2"
shift 2
failed=0

for page in "$@"; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || {
    echo "man failed on $page"
    failed=1
  }
  if [[ -n $warnings ]]; then
    echo "$page: man warns:"
    echo "$warnings"
    failed=1
  fi
done

# The page's text without roff's font changes and escapes.
text=$(sed -e 's/\\f[BIRP]//g' -e 's/\\-/-/g' -e 's/\\&//g' "$1")

commands=$(_metahost_commands "$metahost")
if [[ -z $commands ]]; then
  echo "metahost --help lists no commands"
  exit 1
fi

mentions() {  # the page names $1 as a word of its own
  grep -Eq -- "(^|[^[:alnum:]_-])$1([^[:alnum:]_-]|$)" <<<"$text"
}
for item in $(_metahost_options "$metahost" | cut -d' ' -f1); do
  mentions "$item" || { echo "metahost --help lists $item, the page does not"; failed=1; }
done
for command in $commands; do
  mentions "$command" || { echo "metahost --help lists the command $command, the page does not"; failed=1; }
  for item in $(_metahost_options "$metahost" "$command" | cut -d' ' -f1); do
    mentions "$item" || { echo "metahost $command --help lists $item, the page does not"; failed=1; }
  done
done
exit "$failed"
