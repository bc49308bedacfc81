#!/usr/bin/env bash
# Every command in scripts/ (the executable files; the rest are sourced
# helpers and the package list) answers --help with its usage on standard
# output and status 0, and an argument it does not take with its usage on
# standard error and status 2, before it installs, builds or boots anything.
#   check_usage.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
# The commands are bash scripts, and bash, in a locale the machine lacks
# (LC_ALL=et_EE.UTF-8, as reprotest sets, or one that an ssh client sent),
# first warns on standard error that it cannot set it: the check is of the
# commands' own words, so they get C's, which every glibc has.
export LC_ALL=C.UTF-8
failed=0
checked=0
for command in "$source_dir"/scripts/*; do
  [[ -f $command && -x $command ]] || continue
  name=scripts/${command##*/}
  checked=$((checked + 1))
  for case in "--help 0 out" "--no-such-option 2 err"; do
    read -r argument want stream <<<"$case"
    out=$(timeout 30 "$command" "$argument" 2>/dev/null </dev/null)
    status=$?
    err=$(timeout 30 "$command" "$argument" 2>&1 >/dev/null </dev/null)
    if [[ $stream == out ]]; then usage=$out other=$err; else usage=$err other=$out; fi
    if ((status != want)) || [[ $usage != usage:* || -n $other ]]; then
      echo "$name $argument: status $status, not $want; standard $stream:" \
        "'${usage%%$'\n'*}', the other stream: '${other%%$'\n'*}'"
      failed=1
    fi
  done
done
if ((checked == 0)); then
  echo "no commands in $source_dir/scripts"
  exit 1
fi
((failed == 0)) && echo "all $checked commands in scripts/ answer --help and refuse a wrong argument"
exit "$failed"
