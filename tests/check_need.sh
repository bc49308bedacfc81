#!/usr/bin/env bash
# Checks scripts/need.sh, which the two commands and CI stand on, against a
# package list of its own and stand-ins for dpkg-query, apt-get and sudo that
# log how they were called: what it installs and how, and that where it
# cannot install it names what is missing and stops with status 1. An
# oracle's package is asked for only where a table of its own says the
# architecture (a stand-in dpkg's) has it.
# The cases as root run only as root; the others run as nobody then.
#   check_need.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$1 work=$2
failures=0

rm -rf "$work"
mkdir -p "$work"
# As root the user cases run as nobody, who must reach the work folder; a
# build under a private home cannot give that, so the cases go elsewhere.
if ((EUID == 0)) && ! setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$work"; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
chmod 755 "$work"
mkdir "$work/scripts"
cp "$source_dir/scripts/need.sh" "$source_dir/scripts/targets.sh" "$work/scripts/"
cat >"$work/scripts/packages" <<'EOF'
# package   group  command
tool-one    a      one

libfoo-dev  a      -
tool-two    b      two
tool-vg     a:valgrind vg
EOF
# Every release has valgrind for one architecture, none for the other.
mkdir "$work/cmake"
cat >"$work/cmake/targets.txt" <<'EOF'
arch  releases            valgrind
with  bookworm,trixie,sid bookworm,trixie,sid
none  bookworm,trixie,sid -
EOF
# targets.sh reads the table of further kernels too: none here.
echo "arch kernel boots" >"$work/cmake/kernels.txt"

# Makes a PATH of its own for one case: the few tools need.sh uses, and the
# stand-ins that the case names (apt-get-fails: an apt-get that exits 100).
# dpkg-query reports the packages in the case's `installed` file, dpkg the
# architecture in its `arch`.
make_path() {
  local bin=$work/$1/bin tool file
  shift
  mkdir -p "$bin"
  for tool in dirname grep env cat uname; do
    ln -s "$(command -v "$tool")" "$bin/$tool"
  done
  for tool in "$@"; do
    file=$bin/${tool%-fails}
    case $tool in
      dpkg-query)
        cat >"$file" <<EOF
#!/bin/bash
while read -r package; do
  [[ \$package == "\${!#}" ]] && { printf 'install ok installed'; exit 0; }
done <"$work/\$CASE/installed"
exit 1
EOF
        ;;
      dpkg)
        cat >"$file" <<EOF
#!/bin/bash
[[ \$* == --print-architecture ]] && cat "$work/\$CASE/arch"
EOF
        ;;
      apt-get | apt-get-fails)
        cat >"$file" <<EOF
#!/bin/bash
echo "apt-get \$* (DEBIAN_FRONTEND=\$DEBIAN_FRONTEND)" >>"$work/\$CASE/calls"
EOF
        [[ $tool == apt-get ]] || echo 'exit 100' >>"$file"
        ;;
      sudo)
        cat >"$file" <<EOF
#!/bin/bash
echo "sudo:" >>"$work/\$CASE/calls"
exec "\$@"
EOF
        ;;
      *) printf '#!/bin/bash\n' >"$file" ;;
    esac
    chmod 755 "$file"
  done
}

# expect NAME AS GROUPS INSTALLED TOOLS STATUS STDERR CALLS
#   AS is root or user; INSTALLED the packages dpkg-query reports;
#   TOOLS the stand-ins on the PATH. dpkg reports $arch.
arch=none
expect() {
  local name=$1 as=$2 groups=$3 installed=$4 tools=$5 status=$6 stderr=$7 calls=$8
  local -a as_user=()
  if [[ $as == root ]]; then
    if ((EUID != 0)); then
      echo "skipped $name: needs root"
      return
    fi
  elif ((EUID == 0)); then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  fi
  mkdir -p "$work/$name"
  chmod 777 "$work/$name"
  # shellcheck disable=SC2086 # the lists are words
  printf '%s\n' $installed >"$work/$name/installed"
  echo "$arch" >"$work/$name/arch"
  # shellcheck disable=SC2086
  make_path "$name" $tools
  local got_status=0 got_stderr got_calls=""
  got_stderr=$(cd "$work" && "${as_user[@]}" env -i CASE="$name" PATH="$work/$name/bin" \
    "$BASH" -c 'set -euo pipefail; source scripts/need.sh; need '"$groups"'; echo done >&2' \
    scripts/run 2>&1 >/dev/null) || got_status=$?
  [[ -f $work/$name/calls ]] && got_calls=$(<"$work/$name/calls")
  if [[ $got_status != "$status" || $got_stderr != "$stderr" || $got_calls != "$calls" ]]; then
    printf 'FAILED %s\n  status %s, expected %s\n  stderr:\n%s\n  expected:\n%s\n' \
      "$name" "$got_status" "$status" "$got_stderr" "$stderr"
    printf '  calls:\n%s\n  expected:\n%s\n' "$got_calls" "$calls"
    failures=$((failures + 1))
  fi
}

installing() { printf 'scripts/run: installing Debian packages: %s\n' "$1"; }
# apt_calls PACKAGES [PREFIX]: what apt-get is asked, each call after PREFIX.
apt_calls() {
  local prefix=${2:-}
  printf '%sapt-get update -q (DEBIAN_FRONTEND=noninteractive)\n' "$prefix"
  printf '%sapt-get install -y -q --no-install-recommends %s (DEBIAN_FRONTEND=noninteractive)' \
    "$prefix" "$1"
}
cannot() {
  printf 'scripts/run: missing tools: %s (Debian packages: %s), and cannot install them: %s' \
    "$1" "$2" "$3"
}

expect nothing_missing user a "tool-one libfoo-dev" "dpkg-query dpkg apt-get" 0 "done" ""
expect only_its_groups user b "tool-two" "dpkg-query apt-get" 0 "done" ""
expect installs_the_missing_as_root root "a b" "tool-one" "dpkg-query apt-get" 0 \
  "$(installing 'libfoo-dev tool-two')"$'\ndone' "$(apt_calls 'libfoo-dev tool-two')"
expect installs_through_sudo_when_not_root user a "" "dpkg-query apt-get sudo" 0 \
  "$(installing 'tool-one libfoo-dev')"$'\ndone' "$(apt_calls 'tool-one libfoo-dev' $'sudo:\n')"
expect stops_when_apt_get_fails root b "" "dpkg-query apt-get-fails" 100 \
  "$(installing tool-two)" "apt-get update -q (DEBIAN_FRONTEND=noninteractive)"
expect not_root_and_no_sudo user "a b" "tool-one" "dpkg-query apt-get" 1 \
  "$(cannot two 'libfoo-dev tool-two' 'not root and no sudo')" ""
expect names_none_when_only_a_library_is_missing user a "tool-one" "dpkg-query apt-get" 1 \
  "$(cannot none libfoo-dev 'not root and no sudo')" ""
expect no_apt_get user "a b" "" "" 1 "$(cannot 'one two' 'tool-one tool-two' 'no apt-get')" ""
expect no_apt_get_but_the_tools_are_there user "a b" "" "one two" 0 "done" ""
expect an_oracle_left_out_where_the_table_has_none root a "tool-one libfoo-dev" \
  "dpkg-query dpkg apt-get" 0 "done" ""
arch=with
expect an_oracle_where_the_table_has_it root a "tool-one libfoo-dev" "dpkg-query dpkg apt-get" 0 \
  "$(installing tool-vg)"$'\ndone' "$(apt_calls tool-vg)"
expect an_oracle_missing_where_the_table_has_it user a "tool-one libfoo-dev" \
  "dpkg-query dpkg apt-get" 1 "$(cannot vg tool-vg 'not root and no sudo')" ""

((failures == 0)) || exit 1
echo "all cases passed"
