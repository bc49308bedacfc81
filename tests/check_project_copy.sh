#!/usr/bin/env bash
# Checks project_copy (scripts/project.sh), by which every tool that takes
# the project elsewhere (a root of another release, a source package, a
# testbed) takes it: from a tree without git, as apt-get source or git
# archive gives it, the tree as it is, less build/; from a checkout, the
# commit, and with "changes" the work tree's changes and new files too,
# never what git ignores. Both trees are made in SCRATCH of SOURCE_DIR's
# scripts and README (a source package has no .gitignore: the checkout's
# is the test's own); without git, only the first is checked, and it
# exits 77.
#   check_project_copy.sh SOURCE_DIR SCRATCH
set -euo pipefail
source_dir=$(cd "$1" && pwd)
rm -rf "$2" && mkdir -p "$2"
work=$(cd "$2" && pwd)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# The files under a folder, one a line, sorted, .git left out.
files_of() { (cd "$1" && find . -path ./.git -prune -o -type f -print | sort); }
# Runs project_copy as the tree's own scripts would.
copy_of() { bash -c 'source "$1/scripts/project.sh" && project_copy "${@:2}"' - "$@"; }

tree=$work/tree
mkdir -p "$tree"
cp -r "$source_dir/scripts" "$source_dir/README.md" "$tree/"
mkdir -p "$tree/build/made"
echo made >"$tree/build/made/file"
copy_of "$tree" "$work/from-tree" || fail "no copy of a tree without git"
wanted=$(files_of "$tree" | grep -v '^\./build/')
[[ $(files_of "$work/from-tree") == "$wanted" ]] ||
  fail "the copy of a tree without git is not that tree less build/:" \
    "$(diff <(echo "$wanted") <(files_of "$work/from-tree"))"

if ! command -v git >/dev/null; then
  echo "no git here: the copy of a checkout is not checked"
  exit $((failures ? 1 : 77))
fi
rm -rf "$tree/build"
echo /build/ >"$tree/.gitignore"
git -C "$tree" init -q
git -C "$tree" add -A
git -C "$tree" -c user.name=check -c user.email=check@example.org commit -q -m tree
committed=$(files_of "$tree")
echo changed >>"$tree/README.md"
echo new >"$tree/new-file"
mkdir -p "$tree/build"
echo ignored >"$tree/build/ignored"
copy_of "$tree" "$work/committed" || fail "no copy of a checkout"
[[ $(files_of "$work/committed") == "$committed" ]] || fail "the copy of a checkout is not its commit"
cmp -s "$work/committed/README.md" <(git -C "$tree" show HEAD:README.md) ||
  fail "the copy of a checkout has the work tree's changes"
copy_of "$tree" "$work/changes" changes || fail "no copy of a checkout with its changes"
[[ $(files_of "$work/changes") == "$(printf '%s\n' "$committed" ./new-file | sort)" ]] ||
  fail "the copy with changes does not hold the commit's files and the new one alone:" \
    "$(diff <(echo "$committed") <(files_of "$work/changes"))"
cmp -s "$work/changes/README.md" "$tree/README.md" || fail "the copy with changes lacks a change"
((failures == 0)) && echo "project_copy: a tree without git as it is, a checkout as committed or changed"
exit $((failures ? 1 : 0))
