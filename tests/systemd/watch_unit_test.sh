#!/usr/bin/env bash
# watch_unit_test.sh UNIT BINDIR
# Runs the user service's start command as systemd would (its specifiers and
# $$ replaced), with a stand-in metahost that prints its arguments, and checks
# which roots reach `metahost watch` from the roots file, or without one; and
# systemd-analyze reads the unit without a complaint.
set -uo pipefail
unit=$1
bindir=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/bin" "$scratch/config/metahost" "$scratch/home"
printf '#!/bin/sh\nfor a; do printf "[%%s]" "$a"; done\n' >"$scratch/bin/metahost"
chmod +x "$scratch/bin/metahost"

line=$(grep '^ExecStart=/bin/sh -c ' "$unit") || { echo "no ExecStart with /bin/sh -c in $unit"; exit 1; }
command=${line#*-c \'}
command=${command%\'}
command=${command//'%E'/$scratch/config}
command=${command//'$$'/'$'}
command=${command//"$bindir/metahost"/$scratch/bin/metahost}

started() { HOME=$scratch/home sh -c "$command"; }

failed=0
expect() {
  local what=$1 expected=$2 got
  got=$(started)
  if [[ $got != "$expected" ]]; then
    echo "$what: metahost got '$got', expected '$expected'"
    failed=1
  fi
}
expect "no roots file" "[watch][--][$scratch/home]"
printf '[index]\nroots=/data/configured\n' >"$scratch/config/metahost/config"
expect "the configuration file's roots" "[watch][--]"
rm "$scratch/config/metahost/config"
printf '# pictures and notes\n/data/pictures\n\n/data/my notes\n  /data/indented\n#/data/off\n/data/last' \
  >"$scratch/config/metahost/watch-roots"
expect "roots file" "[watch][--][/data/pictures][/data/my notes][  /data/indented][/data/last]"
# systemd's own reading of the unit: any message is a fault (an unknown key
# is only a warning to it).
if ! messages=$(systemd-analyze verify --man=no "$unit" 2>&1) || [[ -n $messages ]]; then
  echo "systemd-analyze verify: ${messages:-failed}"
  failed=1
fi
exit "$failed"
