# shellcheck shell=bash
# Sourced: the table of targets (cmake/targets.txt) for the project's
# commands, which know no architecture of their own.
#   target_arches                every row's arch, in the table's order
#   target_field ARCH COLUMN     prints that fact ("" for "-")
#   is_target ARCH               whether the table holds ARCH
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
