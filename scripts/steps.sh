# shellcheck shell=bash
# Sourced by the matrix tools (scripts/cross, scripts/distcheck,
# scripts/boot): each step's log, seconds and result, and the table of them.
#   step ROW COLUMN COMMAND...  runs COMMAND, its output to
#                               $step_logs/ROW-COLUMN.log, and records
#                               "pass SECONDS" or "FAIL SECONDS" in that
#                               cell; returns COMMAND's status
#   step_log ROW COLUMN         prints the name of that step's log
#   step_since STARTED          prints the seconds, to a tenth, since
#                               STARTED (date +%s%N)
#   step_record ROW COLUMN STATUS SECONDS
#                               records a step that ran elsewhere (as in
#                               parallel), its output in its step_log
#   step_note ROW COLUMN TEXT   records a cell that is no step: a version,
#                               or "-" for a step that does not apply
#   step_report ROW_TITLE       prints the end of each failed step's log,
#                               then the table of step_rows by step_columns;
#                               fails if any cell failed, or never ran. With
#                               LOCK_CHECKS_EXPORT (a tool run in another
#                               root for the tool outside), also writes the
#                               cells, the rows in order (rows, one a line;
#                               for a tool whose rows the run finds) and
#                               logs there
#   step_import DIR ROW...      takes the cells of those rows, and their
#                               logs, from what a run in another root
#                               exported into DIR
step_logs=${step_logs:-build/logs}
step_rows=()
step_columns=()
step_failed_logs=()
declare -A step_cells=()

step() {
  local row=$1 column=$2 started status
  shift 2
  mkdir -p "$step_logs"
  started=$(date +%s%N)
  status=0
  "$@" >"$(step_log "$row" "$column")" 2>&1 || status=$?
  step_record "$row" "$column" "$status" "$(step_since "$started")"
  return "$status"
}

step_since() {
  local tenths=$((($(date +%s%N) - $1) / 100000000))
  echo "$((tenths / 10)).$((tenths % 10))"
}

step_log() {
  local name=${1//[ \/]/-}-${2//[ \/]/-}
  echo "$step_logs/${name#.}.log"
}

step_record() {
  local row=$1 column=$2 status=$3 seconds=$4
  if ((status == 0)); then
    step_cells[$row/$column]="pass $seconds"
  else
    step_cells[$row/$column]="FAIL $seconds"
    step_failed_logs+=("$(step_log "$row" "$column")")
  fi
  echo "${0##*/}: $row, $column: status $status in $seconds s" >&2
}

step_note() { step_cells[$1/$2]=$3; }

# A cell as the table shows it: a step's seconds aligned.
step_cell() {
  local cell=${step_cells[$1/$2]:-FAIL}
  [[ $cell == pass\ * || $cell == FAIL\ * ]] && cell="${cell% *} $(printf '%6s' "${cell#* }") s"
  printf '%s' "$cell"
}

step_table() {
  local row column cell width=${#1} i
  local -a widths=()
  for row in "${step_rows[@]}"; do ((${#row} > width)) && width=${#row}; done
  for i in "${!step_columns[@]}"; do
    widths[i]=${#step_columns[i]}
    for row in "${step_rows[@]}"; do
      cell=$(step_cell "$row" "${step_columns[i]}")
      ((${#cell} > widths[i])) && widths[i]=${#cell}
    done
  done
  printf "%-$((width + 2))s" "$1"
  for i in "${!step_columns[@]}"; do printf "%-$((widths[i] + 2))s" "${step_columns[i]}"; done
  printf '\n'
  for row in "${step_rows[@]}"; do
    printf "%-$((width + 2))s" "$row"
    for i in "${!step_columns[@]}"; do
      printf "%-$((widths[i] + 2))s" "$(step_cell "$row" "${step_columns[i]}")"
    done
    printf '\n'
  done
}

step_import() {
  local dir=$1 row column cell wanted log
  declare -A wanted_rows=()
  for wanted in "${@:2}"; do wanted_rows[$wanted]=1; done
  while IFS=$'\t' read -r row column cell; do
    [[ -v "wanted_rows[$row]" ]] || continue
    step_cells[$row/$column]=$cell
    log=$(step_log "$row" "$column")
    if [[ -f $dir/logs/${log##*/} ]]; then
      mkdir -p "$step_logs"
      cp "$dir/logs/${log##*/}" "$log"
      if [[ $cell == FAIL* ]]; then step_failed_logs+=("$log"); fi
    fi
  done <"$dir/cells"
}

step_report() {
  local log_file key
  if [[ -n ${LOCK_CHECKS_EXPORT:-} ]]; then
    mkdir -p "$LOCK_CHECKS_EXPORT/logs"
    for key in "${!step_cells[@]}"; do
      printf '%s\t%s\t%s\n' "${key%/*}" "${key##*/}" "${step_cells[$key]}"
    done >"$LOCK_CHECKS_EXPORT/cells"
    printf '%s\n' "${step_rows[@]}" >"$LOCK_CHECKS_EXPORT/rows"
    cp -r "$step_logs/." "$LOCK_CHECKS_EXPORT/logs/" 2>/dev/null || true
  fi
  for log_file in "${step_failed_logs[@]}"; do
    printf '\n==> the end of %s\n' "$log_file" >&2
    tail -n 40 "$log_file" >&2
  done
  # Made once and then read: under pipefail a grep that stops at the first
  # FAIL would end the table's writer early and turn the pipe's verdict.
  local table
  table=$(step_table "$1" | sed 's/ *$//')
  printf '\n%s\n' "$table"
  # A cell that never ran (as when the build before it failed) is FAIL too.
  [[ $table != *FAIL* ]]
}
