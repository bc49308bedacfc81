#!/usr/bin/env bash
# Makes the Debian package from a build and checks it as a fleet would get
# it: exactly the expected files with Debian's modes, dependencies computed
# from the programs, the changelog's version as the package's, and nothing
# that lintian calls an error or a warning.
# ARCHITECTURE is the Debian architecture the build is for (default: this
# machine's).
#   check_package.sh BUILD_DIR SOURCE_DIR WORK_DIR [ARCHITECTURE]
set -euo pipefail
build=$1 source=$2 work=$3 architecture=${4:-$(dpkg --print-architecture)}
fail() { echo "check_package: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$work"/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "expected one package, found: ${debs[*]}"
deb=${debs[0]}

contents=$(dpkg-deb --contents "$deb" | awk '{print $1, $2, $6}')
expected="drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/lock_order_check
-rwxr-xr-x root/root ./usr/bin/signal_lock_check
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/lock-checks/
-rw-r--r-- root/root ./usr/share/doc/lock-checks/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/lock-checks/copyright
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/lock_order_check.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/signal_lock_check.1.gz"
[[ "$contents" == "$expected" ]] ||
  fail "contents differ:"$'\n'"$(diff <(echo "$expected") <(echo "$contents"))"

depends=$(dpkg-deb --field "$deb" Depends)
[[ "$depends" =~ ^libc6\ \(\>=\ [0-9.]+\)$ ]] || fail "Depends is not computed from libc: '$depends'"

packed_for=$(dpkg-deb --field "$deb" Architecture)
[[ "$packed_for" == "$architecture" ]] || fail "package for $packed_for, not $architecture"

version=$(dpkg-deb --field "$deb" Version)
logged=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
[[ "$version" == "$logged" ]] || fail "package version $version, changelog's latest $logged"

lintian --fail-on error,warning --no-tag-display-limit "$deb" || fail "lintian: see above"
echo "check_package: $(basename "$deb") is clean"
