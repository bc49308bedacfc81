# shellcheck shell=bash
# Sourced by the matrix tools (scripts/cross, scripts/distcheck,
# scripts/boot): each step's log, seconds and result, and the table of them.
#   step ROW COLUMN COMMAND...  runs COMMAND, its output to
#                               $step_logs/ROW-COLUMN.log, and records
#                               "pass SECONDS" or "FAIL SECONDS" in that
#                               cell; returns COMMAND's status
#   step_note ROW COLUMN TEXT   records a cell that is no step: a version,
#                               or "-" for a step that does not apply
#   step_report ROW_TITLE       prints the end of each failed step's log,
#                               then the table of step_rows by step_columns;
#                               fails if any cell failed, or never ran
step_logs=${step_logs:-build/logs}
step_rows=()
step_columns=()
step_failed_logs=()
declare -A step_cells=()

step() {
  local row=$1 column=$2 started status tenths seconds name log_file
  shift 2
  name=${row//[ \/]/-}-${column//[ \/]/-}
  log_file=$step_logs/${name#.}.log
  mkdir -p "$step_logs"
  started=$(date +%s%N)
  status=0
  "$@" >"$log_file" 2>&1 || status=$?
  tenths=$((($(date +%s%N) - started) / 100000000))
  seconds=$((tenths / 10)).$((tenths % 10))
  if ((status == 0)); then
    step_cells[$row/$column]="pass $seconds"
  else
    step_cells[$row/$column]="FAIL $seconds"
    step_failed_logs+=("$log_file")
  fi
  echo "${0##*/}: $row, $column: status $status in $seconds s" >&2
  return "$status"
}

step_note() { step_cells[$1/$2]=$3; }

step_table() {
  local row column cell width=0
  for row in "$1" "${step_rows[@]}"; do
    ((${#row} + 2 > width)) && width=$((${#row} + 2))
  done
  printf "%-${width}s" "$1"
  for column in "${step_columns[@]}"; do printf '%-16s' "$column"; done
  printf '\n'
  for row in "${step_rows[@]}"; do
    printf "%-${width}s" "$row"
    for column in "${step_columns[@]}"; do
      cell=${step_cells[$row/$column]:-FAIL}
      [[ $cell == pass\ * || $cell == FAIL\ * ]] && cell="${cell% *} $(printf '%6s' "${cell#* }") s"
      printf '%-16s' "$cell"
    done
    printf '\n'
  done
}

step_report() {
  local log_file
  for log_file in "${step_failed_logs[@]}"; do
    printf '\n==> the end of %s\n' "$log_file" >&2
    tail -n 40 "$log_file" >&2
  done
  printf '\n'
  step_table "$1" | sed 's/ *$//'
  # A cell that never ran (as when the build before it failed) is FAIL too.
  ! step_table "$1" | grep -q FAIL
}
