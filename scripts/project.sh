# shellcheck shell=bash disable=SC2034 # its variables are read by the scripts that source it
# Sourced: what the project's scripts know of the project itself.
#   project_version             prints the version (CMakeLists.txt's)
#   source_date_epoch           prints the time of the sources
#                               (cmake/source_date.cmake)
#   project_cache               the folder where the scripts keep what they
#                               fetch between runs (the boots' kernels)
#   bad_usage                   the command's usage (its function usage) on
#                               standard error, and exits 2, for an argument
#                               it does not take
#   build_depends               prints debian/control's Build-Depends as
#                               dpkg-source writes them into the .dsc
#                               (dpkg's own parser, one line)
#   project_copy DIR [changes]  makes DIR a copy of the project's sources:
#                               in a git checkout of its own, a clone of the
#                               commit (with "changes", with the work tree's
#                               changes and new files too); in a tree
#                               without git (a source package's, a git
#                               archive's), the tree as it is, less build/
#   signal_lock_check_pass, lock_order_check_pass
#                               each program's whole output on a passing
#                               run, less its last newline
project_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
project_cache=${XDG_CACHE_HOME:-${HOME:-$project_dir/build}/.cache}/lock-checks

project_version() {
  sed -n 's/^project(lock_checks VERSION \([0-9.]*\) .*/\1/p' "$project_dir/CMakeLists.txt"
}

bad_usage() {
  usage >&2
  exit 2
}

project_copy() {
  local copy=$1 top
  top=$(git -C "$project_dir" rev-parse --show-toplevel 2>/dev/null) || top=""
  if [[ -z $top || ! $top -ef $project_dir ]]; then
    # Every command makes what it makes in build/.
    mkdir -p "$copy" &&
      tar -C "$project_dir" --exclude=./build -cf - . | tar -C "$copy" -xf -
    return
  fi
  git clone -q "$project_dir" "$copy" || return 1
  [[ ${2:-} == changes ]] || return 0
  git -C "$project_dir" diff --binary HEAD | git -C "$copy" apply --allow-empty &&
    # and the files that git does not know yet, but does not ignore
    (cd "$project_dir" && git ls-files -z --others --exclude-standard |
      tar --null -T - -cf -) | tar -C "$copy" -xf -
}

source_date_epoch() {
  cmake -D "SOURCE_DIR=$project_dir" -P "$project_dir/cmake/source_date.cmake"
}

build_depends() {
  perl -MDpkg::Control::Info -MDpkg::Deps -e 'print deps_parse(
    Dpkg::Control::Info->new($ARGV[0])->get_source->{"Build-Depends"}, build_dep => 1), "\n"' \
    "$project_dir/debian/control"
}

signal_lock_check_pass="PASS: signal raised while holding lock: handler timeout, no deadlock
PASS: signal handler acquires lock when available
PASS: no deadlock: timeout mechanism prevents hang

3 passed, 0 failed"
lock_order_check_pass="PASS: no deadlock"
