#!/usr/bin/env bash
# check_query_language.sh METAHOST PAGE SOURCE README
# The query language as users read it agrees everywhere: the manual's QUERY
# LANGUAGE section names every built-in key and operator that search --help
# names, the README's names every key, and its grammar is the one of the
# language's source (which the manual's section and the help are made from).
set -euo pipefail
metahost=$1 page=$2 source=$3 readme=$4
failed=0

help=$("$metahost" search --help | tr '\n' ' ')
keys=$(sed -n 's/.*Built-in keys: \([^.]*\)\..*/\1/p' <<<"$help" | tr -d ',')
operators=$(sed -n 's/.*Operators: \([^,]*\),.*/\1/p' <<<"$help")
if [[ -z $keys || -z $operators ]]; then
  echo "search --help names no built-in keys or no operators"
  exit 1
fi

# The section as man shows it, from its heading to the next one.
section=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$page" 2>/dev/null | col -b |
  awk '/^QUERY LANGUAGE$/ { on = 1; next } /^[A-Z][A-Z ]+$/ { on = 0 } on')
if [[ -z $section ]]; then
  echo "$page has no QUERY LANGUAGE section"
  exit 1
fi
for key in $keys; do
  grep -Eq -- "(^|[^[:alnum:]_])$key([^[:alnum:]_]|$)" <<<"$section" ||
    { echo "search --help names the key $key, the manual's query language does not"; failed=1; }
done
for op in $operators; do
  grep -Fq -- "$op" <<<"$section" ||
    { echo "search --help names the operator $op, the manual's query language does not"; failed=1; }
done

# The README's section on the language names each key too.
readme_section=$(awk '/^### The query language$/ { on = 1; next } on && /^#/ { exit } on' "$readme")
for key in $keys; do
  grep -Fq -- "\`$key\`" <<<"$readme_section" ||
    { echo "search --help names the key $key, the README's query language does not"; failed=1; }
done

# Grammars compared with runs of spaces as one.
squeeze() { tr -s ' ' | sed 's/^ //; s/ $//'; }
grammar=$(awk '/^\[grammar\]$/ { on = 1; next } /^\[/ { on = 0 } on' "$source" | squeeze)
readme_grammar=$(awk '/^### The query language$/ { on = 1; next } on && /^    / { print; n++ } on && n && !/^    / { exit }' \
  "$readme" | squeeze)
if [[ $grammar != "$readme_grammar" ]]; then
  echo "the README's grammar is not the query language's:"
  diff <(echo "$grammar") <(echo "$readme_grammar") || true
  failed=1
fi
grep -Fq -- "$(head -1 <<<"$grammar")" <<<"$(squeeze <<<"$section")" ||
  { echo "the manual's query language has not the grammar of its source"; failed=1; }
exit "$failed"
