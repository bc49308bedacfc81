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
target_columns=()
declare -A target_facts=()
target_arches=()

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
