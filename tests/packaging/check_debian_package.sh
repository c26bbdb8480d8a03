#!/usr/bin/env bash
# check_debian_package.sh DEB SAMPLES
# Installs the Debian package with dpkg into an empty root, runs the installed
# metahost there (list, the manual page, an import and an index run of the
# samples) and removes it again, leaving nothing behind. The root's package
# database holds only this machine's entries for the packages DEB depends on,
# so dpkg checks the dependencies against real installed versions; the
# programs run on this machine's libraries, which are those packages.
set -euo pipefail
deb=$(realpath "$1")
samples=$(realpath "$2")
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
: >"$admin/available"
: >"$admin/status"

fail() {
  echo "debian package: $*"
  exit 1
}

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for needed in libc6 libstdc++6 libglib2.0-0 shared-mime-info; do
  [[ ", $depends" == *", $needed"[\ ,]* || ", $depends," == *", $needed,"* ]] || fail "does not depend on $needed"
done
for name in $(sed -e 's/([^)]*)//g' -e 's/[,|]/ /g' <<<"$depends"); do
  if dpkg-query -s "$name" >>"$admin/status" 2>/dev/null; then
    echo >>"$admin/status"
    : >"$admin/info/$(dpkg-query -W -f='${binary:Package}' "$name").list"  # its files are not in the root
  fi
done

# Shipped programs and libraries carry no debug information: the -dbgsym
# package beside the .deb does.
unpacked=$(mktemp -d)
dpkg-deb -x "$deb" "$unpacked"
while IFS= read -r -d '' f; do
  if readelf -h "$f" >/dev/null 2>&1 && readelf -S "$f" | grep -q '\.debug_info'; then
    rm -rf "$unpacked"
    fail "${f#"$unpacked"} is not stripped"
  fi
done < <(find "$unpacked" -type f -print0)
rm -rf "$unpacked"
dbgsym=$(dirname "$deb")/metahost-dbgsym_$(dpkg-deb -f "$deb" Version)_$(dpkg-deb -f "$deb" Architecture).ddeb
[[ -f $dbgsym ]] || fail "no debug package $dbgsym beside it"
[[ $(dpkg-deb -c "$dbgsym") == *' ./usr/lib/debug/.build-id/'*.debug* ]] || fail "the debug package holds no debug files"
echo "stripped; debug information in $(basename "$dbgsym") ($(stat -c %s "$dbgsym") bytes)"

# cpack stops, naming the tool, when one it needs is missing.
no_tools=$(mktemp -d)
if why=$(cmake -DPACKAGE_TOOL_PATH="$no_tools" -P "$(dirname "$0")/../../packaging/check_package_tools.cmake" 2>&1); then
  rm -rf "$no_tools"
  fail "the package tools check passed without dpkg-shlibdeps"
fi
rm -rf "$no_tools"
[[ $why == *dpkg-shlibdeps* && $why == *"--package"* ]] || fail "the package tools check said: $why"

# The maintainer scripts (ldconfig) run outside the root: it has no shell.
dpkg_root=(dpkg --root="$root" --force-script-chrootless --log=/dev/null)
"${dpkg_root[@]}" -i "$deb" || fail "dpkg could not install it"
"${dpkg_root[@]}" -s metahost | grep -q '^Status: install ok installed' || fail "not installed"
metahost=$root/usr/bin/metahost

"$metahost" --version
list=$("$metahost" list) || fail "metahost list failed"
echo "$list"
for importer in ilbm_extractor session_extractor; do
  grep -q "^$importer\$" <<<"$list" || fail "metahost list does not show $importer"
done
grep "module:" <<<"$list" | grep -qv "module: $root/" && fail "an importer was loaded from outside the package"
[[ -z $(MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/metahost.1.gz" 2>&1 >/dev/null) ]] ||
  fail "the manual page does not render cleanly"

# On a Debian system the MIME database's trigger rebuilds the database once the
# package has put its MIME types in share/mime/packages; the root has no
# trigger, so this does what it would.
XDG_DATA_DIRS=$root/usr/share update-mime-database "$root/usr/share/mime"

status=0
"$metahost" import --json -q "$samples" >"$root/import.jsonl" || status=$?
# The samples hold a cut-short picture: exit 1, and every other file answered.
((status == 1)) || fail "metahost import exited $status on the samples"
imported=$(grep -c '"status":"imported"' "$root/import.jsonl")
for importer in ilbm_extractor session_extractor; do
  grep '"status":"imported"' "$root/import.jsonl" | grep -q "\"importer\":\"$importer\"" ||
    fail "no sample imported by $importer"
done
echo "$(wc -l <"$root/import.jsonl") samples, $imported imported"
rm "$root/import.jsonl"

# The index runs its imports in sandboxed worker processes started from the
# installed program: they find the installed importers too.
db=$(mktemp -d)
trap 'rm -rf "$root" "$db"' EXIT
"$metahost" index -q --db "$db/index.db" "$samples" || fail "metahost index failed on the samples"
found=$("$metahost" search --db "$db/index.db" --count status:imported) || fail "metahost search failed"
((found == imported)) || fail "the index holds $found imported samples, the import $imported"
echo "indexed in worker processes: $found imported"

"${dpkg_root[@]}" --purge metahost || fail "dpkg could not remove it"
# The database the trigger would rebuild again, and what it leaves empty.
rm -rf "$root/usr/share/mime"
find "$root/usr" -depth -type d -empty -delete 2>/dev/null || true
left=$(find "$root" -mindepth 1 -not -path "$root/var" -not -path "$root/var/lib" -not -path "$admin" -not -path "$admin/*")
[[ -z $left ]] || fail "left behind after removal: $left"
echo "installed, ran, and removed without a trace"
