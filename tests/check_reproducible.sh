#!/usr/bin/env bash
# Builds the package twice from the same sources, in two build folders made
# at different times, with no SOURCE_DATE_EPOCH from the caller, and fails
# unless the two are the same bytes with every file dated from the sources
# (the commit, or outside a git checkout the changelog); then checks that a
# SOURCE_DATE_EPOCH the caller gives is the one used.
#   check_reproducible.sh SOURCE_DIR WORK_DIR CXX_COMPILER
set -euo pipefail
source=$1 work=$2 compiler=$3
fail() { echo "check_reproducible: $*" >&2; exit 1; }

# Prints the package made by a fresh build in folder $1.
package_in() {
  local folder=$work/$1
  cmake -S "$source" -B "$folder" -G Ninja -D CMAKE_BUILD_TYPE=Release \
    -D CMAKE_CXX_COMPILER="$compiler" -D BUILD_TESTING=OFF >"$folder.log" 2>&1 &&
    cmake --build "$folder" >>"$folder.log" 2>&1 &&
    env -u SOURCE_DATE_EPOCH cpack --config "$folder/CPackConfig.cmake" -B "$folder/out" \
      >>"$folder.log" 2>&1 || { cat "$folder.log" >&2; fail "building in $folder failed"; }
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
  epoch=$(dpkg-parsechangelog -l "$source/packaging/changelog" -S Timestamp)
fi

first=$(package_in first)
sleep 1 # so that a time taken from the clock would differ
second=$(package_in second)
cmp "$first" "$second" || fail "two builds of the same sources differ"
times=$(file_times "$first")
[[ "$times" == "$(TZ=UTC date -d "@$epoch" '+%F %T')" ]] ||
  fail "file times are not the sources' ($epoch):"$'\n'"$times"

given=1000000000
env SOURCE_DATE_EPOCH=$given cpack --config "$work/second/CPackConfig.cmake" -B "$work/given" \
  >"$work/given.log" 2>&1 || { cat "$work/given.log" >&2; fail "cpack failed"; }
times=$(file_times "$work"/given/*.deb)
[[ "$times" == "$(TZ=UTC date -d "@$given" '+%F %T')" ]] ||
  fail "file times are not the given SOURCE_DATE_EPOCH ($given):"$'\n'"$times"

rm -rf "$work"
echo "check_reproducible: the same sources make the same package, dated $epoch"
