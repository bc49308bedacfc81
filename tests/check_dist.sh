#!/usr/bin/env bash
# Checks the release files that scripts/dist makes: two fresh clones of the
# sources' commit (two copies of a tree without git), in two folders, built
# with another umask and time zone and, where this runs as root, the second
# by nobody, must give the same SHA256SUMS; every tarball must hold exactly
# its files (the programs, their pages, the package's documents, LICENSE and
# README), owned by root and dated from the sources' time (the commit's or
# the changelog's), and programs that need no other file. (That they
# run on their processor, scripts/cross and scripts/boot prove.)
# An architecture whose tools this machine's release lacks (the table's
# tools column) is checked the same way, as root, by this check run in a
# fresh root of the release that has them.
#   check_dist.sh SOURCE_DIR [ARCH]...
set -euo pipefail
source_dir=$(cd "$1" && pwd)
shift
source "$source_dir/scripts/need.sh"
source "$source_dir/scripts/targets.sh"
source "$source_dir/scripts/project.sh"
source "$source_dir/scripts/roots.sh"
need distcheck # git, for the clones of a checkout
arches=("${@:-${target_arches[@]}}")
mapfile -t here < <(tools_here_among "${arches[@]}")
work=$(mktemp -d /var/tmp/lock-checks-dist.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Those whose tools are elsewhere are checked in their roots, beside. Each
# leaves its status in a file: by the time it is read, this shell's many
# children may have taken the job's pid again, which loses what wait knew.
elsewhere=()
while read -r release there; do
  (
    status=0
    tools_root_run "$release" dist-check "$work/$release" "bash tests/check_dist.sh . $there" \
      >"$work/$release.log" 2>&1 || status=$?
    echo "$status" >"$work/$release.status"
  ) &
  elsewhere+=("$release:$there")
done < <(tools_elsewhere "${arches[@]}")

# Those whose tools are here (none where every one named is elsewhere).
if ((${#here[@]})); then
  project_copy "$work/first"
  project_copy "$work/second"
  as_other=()
  if ((EUID == 0)); then
    chown -R nobody: "$work/second"
    as_other=(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$work/second")
  fi
  (cd "$work/first" && scripts/dist "${here[@]}" >/dev/null)
  (cd "$work/second" && umask 077 && TZ=Pacific/Kiritimati "${as_other[@]}" scripts/dist "${here[@]}" \
    >/dev/null)
  cmp "$work/first/build/dist/SHA256SUMS" "$work/second/build/dist/SHA256SUMS" ||
    fail "two builds of the same commit differ${as_other:+ (made by $(id -un) and by nobody)}"
  (cd "$work/first/build/dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not check"

  epoch=$(source_date_epoch)
  version=$(project_version)
  for arch in "${here[@]}"; do
    name=lock-checks-$version-$arch-linux-static
    tarball=$work/first/build/dist/$name.tar.gz
    [[ -f $tarball ]] || { fail "no $name.tar.gz"; continue; }
    listing=$(tar -tvzf "$tarball" --full-time --numeric-owner | awk '{ print $1, $2, $4, $5, $6 }')
    expected="drwxr-xr-x 0/0 $(date -u -d "@$epoch" '+%F %T') $name/"
    for file in LICENSE README bin/ bin/lock_order_check bin/signal_lock_check share/ share/doc/ \
      share/doc/lock-checks/ share/doc/lock-checks/changelog.gz share/doc/lock-checks/copyright \
      share/man/ share/man/man1/ share/man/man1/lock_order_check.1.gz \
      share/man/man1/signal_lock_check.1.gz; do
      case $file in
      */ | bin/?*) mode=-rwxr-xr-x ;;
      *) mode=-rw-r--r-- ;;
      esac
      [[ $file == */ ]] && mode=drwxr-xr-x
      expected+=$'\n'"$mode 0/0 $(date -u -d "@$epoch" '+%F %T') $name/$file"
    done
    [[ $listing == "$expected" ]] || fail "$name.tar.gz holds:"$'\n'"$listing"
    mkdir -p "$work/unpacked"
    tar -C "$work/unpacked" -xzf "$tarball"
    for program in "$work/unpacked/$name"/bin/*; do
      segments=$(readelf -lW "$program") || { fail "$arch: ${program##*/} is no ELF file"; continue; }
      grep -q INTERP <<<"$segments" && fail "$arch: ${program##*/} names an interpreter"
      # Read whole, then searched: under pipefail a grep that stops early
      # would end readelf early and turn the verdict.
      dynamic=$(readelf -d "$program")
      recorded=$(readelf -p .GCC.command.line "$program" 2>&1)
      grep -q NEEDED <<<"$dynamic" && fail "$arch: ${program##*/} needs a library"
      grep -q 'does not exist' <<<"$recorded" ||
        fail "$arch: ${program##*/} keeps the compiler's recorded switches, which name folders"
    done
  done
fi
wait
for job in "${elsewhere[@]}"; do
  IFS=: read -r release there <<<"$job"
  [[ $(cat "$work/$release.status" 2>/dev/null) == 0 ]] ||
    { tail -n 40 "$work/$release.log"; fail "the tarballs of $there, checked in a Debian $release root"; }
done
((failures == 0)) && echo "dist: every tarball checks, and two builds gave the same bytes"
exit "$((failures > 0))"
