#!/usr/bin/env bash
# debian/control's Build-Depends promise valgrind on the architectures where
# the table (cmake/targets.txt) says every release that carries them has it,
# and on no other: one more and a buildd of the release without it cannot
# install them (dose-builddebcheck's unsat-dependency), one fewer and the
# package's own build leaves out an oracle that it could have run.
#   check_control.sh SOURCE_DIR
set -euo pipefail
source "$1/scripts/targets.sh"
source "$1/scripts/project.sh"
mapfile -t arches < <(oracle_arches valgrind)
expected="valgrind [${arches[*]}] <!nocheck>"
got=""
IFS=, read -r -a depends <<<"$(build_depends)"
for depend in "${depends[@]}"; do
  depend=${depend# }
  [[ $depend == valgrind || $depend == "valgrind "* ]] && got=$depend
done
if [[ $got != "$expected" ]]; then
  echo "debian/control's Build-Depends have '${got:-no valgrind}', and the table wants '$expected'"
  exit 1
fi
echo "debian/control promises valgrind where the table does: $expected"
