#!/usr/bin/env bash
# Builds the package twice from the same sources, in two build folders made
# at different times, with no SOURCE_DATE_EPOCH from the caller, and fails
# unless the two are the same bytes with every file dated from the sources
# (the commit, or outside a git checkout the changelog); then checks that a
# SOURCE_DATE_EPOCH the caller gives is the one used. Run as root, it makes
# the second package as another user (nobody), to whom the checkout is
# someone else's, as it is to a packager who builds a colleague's tree.
#   check_reproducible.sh SOURCE_DIR WORK_DIR CONFIGURE_ARGUMENT...
set -euo pipefail
source=$1 work=$2
shift 2
configuration=("$@")
fail() { echo "check_reproducible: $*" >&2; exit 1; }

# Prints the package made by a fresh build in folder $1, as the user that
# the rest of the arguments run it as (none: this one).
package_in() {
  local folder=$work/$1
  shift
  mkdir -p "$folder"
  (($#)) && chown nobody: "$folder"
  "$@" cmake -S "$source" -B "$folder/build" -G Ninja -D CMAKE_BUILD_TYPE=Release \
    "${configuration[@]}" -D BUILD_TESTING=OFF >"$folder.log" 2>&1 &&
    "$@" cmake --build "$folder/build" >>"$folder.log" 2>&1 &&
    "$@" env -u SOURCE_DATE_EPOCH cpack --config "$folder/build/CPackConfig.cmake" \
      -B "$folder/out" >>"$folder.log" 2>&1 ||
    { cat "$folder.log" >&2; fail "building in $folder failed"; }
  local debs=("$folder"/out/*.deb)
  [[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "expected one package in $folder/out"
  echo "${debs[0]}"
}

# Prints each distinct time of the package's files, UTC.
file_times() {
  dpkg-deb --fsys-tarfile "$1" | TZ=UTC tar -tv --full-time | awk '{print $4, $5}' | sort -u
}

rm -rf "$work"
mkdir -p "$work"
if [[ "$(git -C "$source" rev-parse --show-toplevel 2>/dev/null)" == "$(cd "$source" && pwd -P)" ]]
then
  epoch=$(git -C "$source" log -1 --format=%ct)
else
  epoch=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Timestamp)
fi

other_user=()
if ((EUID == 0)); then
  other_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  # A source folder under a private home is out of nobody's reach.
  "${other_user[@]}" test -r "$source/CMakeLists.txt" || other_user=()
fi
builders="twice by $(id -un)"
((${#other_user[@]})) && builders="by root and by nobody"
first=$(package_in first)
sleep 1 # so that a time taken from the clock would differ
second=$(package_in second "${other_user[@]}")
cmp "$first" "$second" ||
  fail "two builds of the same sources differ (made $builders)"
times=$(file_times "$first")
[[ "$times" == "$(TZ=UTC date -d "@$epoch" '+%F %T')" ]] ||
  fail "file times are not the sources' ($epoch):"$'\n'"$times"

given=1000000000
env SOURCE_DATE_EPOCH=$given cpack --config "$work/first/build/CPackConfig.cmake" -B "$work/given" \
  >"$work/given.log" 2>&1 || { cat "$work/given.log" >&2; fail "cpack failed"; }
times=$(file_times "$work"/given/*.deb)
[[ "$times" == "$(TZ=UTC date -d "@$given" '+%F %T')" ]] ||
  fail "file times are not the given SOURCE_DATE_EPOCH ($given):"$'\n'"$times"

rm -rf "$work"
echo "check_reproducible: the same sources make the same package, dated $epoch, $builders"
