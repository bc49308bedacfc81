# shellcheck shell=bash
# Sourced: the table of targets (cmake/targets.txt) for the project's
# commands, which know no architecture of their own.
#   target_arches                every row's arch, in the table's order
#   target_field ARCH COLUMN     prints that fact ("" for "-")
#   is_target ARCH               whether the table holds ARCH
#   runs_here ARCH WHAT          readies this machine to run ARCH's programs
#                                and whole roots (WHAT, for the message): for
#                                the table's qemu ones, binfmt_misc and
#                                qemu-user-static's entry (need.sh's group
#                                foreign); says why it cannot on standard
#                                error and fails
#   debian_releases              the releases the table may name, oldest
#                                first (the last, unstable, is never released)
#   is_release RELEASE           whether it is one of them
#   carries ARCH RELEASE         whether RELEASE carries ARCH
#   target_releases ARCH         prints the releases that carry ARCH, oldest
#                                first, one a line
#   musl_release_of ARCH         prints the release whose musl its static
#                                programs take: the newest stable release
#                                that carries it, else unstable
#   this_release                 prints this machine's release (unstable
#                                for any Debian newer than the newest named)
#   release_at_least RELEASE OLDER
#                                whether RELEASE is OLDER or newer
#   tools_here ARCH              whether this machine's release is at least
#                                the one whose tools ARCH needs (tools)
#   tools_here_among ARCH...     prints those whose tools this machine has,
#                                one a line
#   tools_elsewhere ARCH...      prints, for those whose tools this machine
#                                lacks, a line each: RELEASE ARCH... (of the
#                                release whose tools they need); other
#                                words, and repeats, it leaves out
#   this_arch                    prints this machine's Debian architecture:
#                                dpkg's, else the row of its processor
#   has_oracle ARCH ORACLE [RELEASE]
#                                whether RELEASE (this machine's by default)
#                                has that oracle of the suite (the valgrind
#                                or tsan column) for ARCH
#   oracle_promised ARCH ORACLE  whether every release that carries ARCH has
#                                it: what the one debian/control that serves
#                                them all can promise
#   oracle_arches ORACLE         prints the architectures on which it is
#                                promised, one a line
#   oracles_needed ARCH FROM     prints the oracles that a build for ARCH must
#                                have, one a line: FROM release, this
#                                machine's release's; build-depends, the
#                                promised ones
#   target_kernels ARCH          prints the kernels that boot ARCH's programs,
#                                one a line: KERNEL_ARCH:FLAVOUR BOOTS, its
#                                own (the kernel column; BOOTS "own") first,
#                                then cmake/kernels.txt's for it
#   kernel_machine ARCH KERNEL   prints the target whose machine (its qemu
#                                settings) boots KERNEL (KERNEL_ARCH:FLAVOUR)
#                                for ARCH: the kernel's architecture where it
#                                is a target, else ARCH
target_columns=()
target_oracles=(valgrind tsan)
declare -gA target_facts=()
target_arches=()
debian_releases=(bookworm trixie sid)

read_targets() {
  local -a fields
  local i value
  while read -r -a fields; do
    ((${#fields[@]})) || continue
    [[ ${fields[0]} == \#* ]] && continue
    if ((${#target_columns[@]} == 0)); then
      target_columns=("${fields[@]}")
      continue
    fi
    target_arches+=("${fields[0]}")
    for i in "${!target_columns[@]}"; do
      value=${fields[i]:--}
      [[ $value == - ]] && value=""
      target_facts[${fields[0]}/${target_columns[i]}]=$value
    done
  done <"$(dirname "${BASH_SOURCE[0]}")/../cmake/targets.txt"
}
read_targets

declare -gA target_more_kernels=()
read_kernels() {
  local arch kernel boots header=""
  while read -r arch kernel boots; do
    [[ -z $arch || $arch == \#* ]] && continue
    [[ -n $header ]] || { header=1; continue; }
    target_more_kernels[$arch]+="$kernel $boots"$'\n'
  done <"$(dirname "${BASH_SOURCE[0]}")/../cmake/kernels.txt"
}
read_kernels

target_kernels() {
  echo "${target_facts[$1/kernel]} own"
  printf '%s' "${target_more_kernels[$1]-}"
}

kernel_machine() {
  if is_target "${2%%:*}"; then echo "${2%%:*}"; else echo "$1"; fi
}

is_target() { [[ -v "target_facts[$1/arch]" ]]; }
target_field() { printf "%s\n" "${target_facts[$1/$2]-}"; }

runs_here() {
  local arch=$1 what=$2 qemu binfmt=/proc/sys/fs/binfmt_misc
  [[ $(target_field "$arch" runs) == qemu ]] || return 0
  qemu=$(target_field "$arch" qemu)
  [[ -e $binfmt/register ]] || mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null || {
    echo "${0##*/}: cannot run $arch $what here: binfmt_misc cannot be mounted" \
      "(a container without that right); try this on a machine or VM of your own" >&2
    return 1
  }
  update-binfmts --enable "qemu-$qemu" >/dev/null 2>&1 || true
  grep -qx enabled "$binfmt/qemu-$qemu" 2>/dev/null || {
    echo "${0##*/}: cannot run $arch $what here: binfmt_misc has no enabled" \
      "qemu-$qemu (qemu-user-static with binfmt-support registers it)" >&2
    return 1
  }
}

is_release() { [[ " ${debian_releases[*]} " == *" $1 "* ]]; }

release_index() {
  local i
  for i in "${!debian_releases[@]}"; do
    [[ ${debian_releases[i]} == "$1" ]] && { echo "$i"; return 0; }
  done
  return 1
}
release_at_least() { (($(release_index "$1") >= $(release_index "$2"))); }

carries() { [[ ,$(target_field "$1" releases), == *,$2,* ]]; }

target_releases() {
  local release
  for release in "${debian_releases[@]}"; do
    carries "$1" "$release" && echo "$release"
  done
}

musl_release_of() {
  local carried
  mapfile -t carried < <(target_releases "$1")
  if ((${#carried[@]} > 1)) && [[ ${carried[-1]} == "${debian_releases[-1]}" ]]; then
    echo "${carried[-2]}"
  else
    echo "${carried[-1]}"
  fi
}

this_release() {
  local codename=""
  # shellcheck source=/dev/null
  [[ -r /etc/os-release ]] && codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  if is_release "$codename"; then
    echo "$codename"
  else
    echo "${debian_releases[-1]}"
  fi
}

tools_here() {
  local needed
  needed=$(target_field "$1" tools)
  [[ -z $needed ]] || release_at_least "$(this_release)" "$needed"
}

tools_here_among() {
  local arch
  for arch in "$@"; do
    if tools_here "$arch"; then echo "$arch"; fi
  done
}

tools_elsewhere() {
  local arch
  declare -A needing=()
  for arch in "$@"; do
    is_target "$arch" && ! tools_here "$arch" || continue
    [[ " ${needing[$(target_field "$arch" tools)]-} " == *" $arch "* ]] ||
      needing[$(target_field "$arch" tools)]+=" $arch"
  done
  for arch in "${!needing[@]}"; do echo "$arch${needing[$arch]}"; done
}

# An i386 root on an x86-64 kernel is told from amd64 by dpkg, not by the
# processor the kernel reports.
this_arch() {
  local arch
  if command -v dpkg >/dev/null 2>&1; then
    dpkg --print-architecture
    return
  fi
  for arch in "${target_arches[@]}"; do
    [[ $(target_field "$arch" processor) == "$(uname -m)" ]] && { echo "$arch"; return; }
  done
  uname -m
}

has_oracle() {
  [[ ,$(target_field "$1" "$2"), == *,${3:-$(this_release)},* ]]
}

oracle_promised() {
  local release
  is_target "$1" || return 1
  for release in $(target_releases "$1"); do
    has_oracle "$1" "$2" "$release" || return 1
  done
}

oracle_arches() {
  local arch
  for arch in "${target_arches[@]}"; do
    if oracle_promised "$arch" "$1"; then echo "$arch"; fi
  done
}

oracles_needed() {
  local oracle
  for oracle in "${target_oracles[@]}"; do
    case $2 in
      release) has_oracle "$1" "$oracle" || continue ;;
      build-depends) oracle_promised "$1" "$oracle" || continue ;;
      *) echo "oracles_needed: FROM is release or build-depends, not '$2'" >&2; return 2 ;;
    esac
    echo "$oracle"
  done
}
