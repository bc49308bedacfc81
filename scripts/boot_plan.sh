# shellcheck shell=bash disable=SC2034 # its variables are read by the scripts that source it
# Sourced by scripts/boot and scripts/lava: what a test boot's init
# (tests/support/boot_init.cpp) runs, and what each run must give, written
# once for the boot's own judge and for the cases of the LAVA jobs. One
# boot runs both builds of its architecture, each kind (glibc, static)
# from a folder of its own in the initramfs.
#   boot_kinds          the kinds, in the order they run
#   plan_runs           prints the runs of a boot, in the order they run, one
#                       a line: LABEL PROGRAM OUT ERR STATUS MINIMUM CLOCK
#                       [NAME=VALUE]...; LABEL is KIND-NAME, PROGRAM the
#                       program's path in the initramfs, OUT and ERR name
#                       the variables that hold its exact standard output
#                       and error ("-" for none), MINIMUM is the wall time
#                       in ms that its waits must fill, CLOCK the real-time
#                       clock to set before it ("-" to leave it)
#   plan                prints the init's /plan
#   judge CONSOLE KIND CPUS
#                       checks a boot's console, its lines without \r,
#                       against the plan's runs of KIND: prints what it
#                       found, fails if any of them went wrong
#   boot_qemu_options ARCH
#                       prints the table's qemu-system options for ARCH's
#                       machine, one a line, all but its memory
#   boot_append ARCH    prints the kernel's command line
#   boot_kernels        the folder of the kernels that scripts/boot fetches,
#                       one a folder RELEASE-KERNEL_ARCH-VERSION-FLAVOUR
#   boot_kernel_version a kernel's VERSION there, as an extended regular
#                       expression (6.1.0-50, 6.12.107+deb13): the rt-amd64
#                       of 6.1.0-50-rt-amd64 is never the amd64 of a version
#                       6.1.0-50-rt
# shellcheck source=scripts/project.sh
source "$(dirname "${BASH_SOURCE[0]}")/project.sh"

boot_kernels=$project_cache/kernels
boot_kernel_version='[0-9][0-9.]*(\+[a-z0-9.~]+)?(-[0-9]+)?'
year_2038=2147483647
soak_runs=20
boot_kinds=(glibc static)

# What the interposer's owner relock refused, then granted, gives: its
# stepped clock makes every wait that the handler measures 750 ms.
stepped_clock=INTERPOSE_clock_gettime=12.500000000+0.750000000
refused_out="FAIL: signal while holding lock — received=1 attempted=1 timeout=0
PASS: signal handler acquires lock when available
FAIL: no deadlock with timeout — received=1 timeout=0

1 passed, 2 failed"
refused_err="signal_lock_check: signal while holding lock: the timed lock failed after 750 ms: EDEADLK (Resource deadlock avoided)
signal_lock_check: no deadlock with timeout: the timed lock failed after 750 ms: EDEADLK (Resource deadlock avoided)"
granted_out=$refused_out
granted_err="signal_lock_check: signal while holding lock: the timed lock was granted after 750 ms while the mutex was held
signal_lock_check: no deadlock with timeout: the timed lock was granted after 750 ms while the mutex was held"

# TCG, never KVM; a guest that powers off or panics ends qemu.
boot_qemu_options() {
  local cpu bios nic
  cpu=$(target_field "$1" cpu)
  bios=$(target_field "$1" bios)
  nic=$(target_field "$1" nic)
  echo "-M $(target_field "$1" machine)"
  [[ -z $cpu ]] || echo "-cpu $cpu"
  echo "-accel tcg,thread=$(target_field "$1" tcg)"
  echo "-smp $(target_field "$1" cpus)"
  echo "-no-reboot"
  [[ -z $bios ]] || echo "-bios /usr/share/$bios"
  [[ -z $nic ]] || echo "-nic $nic"
}

boot_append() {
  local append
  append=$(target_field "$1" append)
  echo "console=$(target_field "$1" console) panic=-1 loglevel=1${append:+ $append}"
}

# Both kinds run at the boot's own clock first, then both at 2038's: the
# clock, once set, stays. The glibc programs find their libraries in /lib.
plan_runs() {
  local kind run interposer="LD_PRELOAD=/lib/libinterposer.so INTERPOSE_pthread_mutex_timedlock"
  local -A environment=([glibc]=" LD_LIBRARY_PATH=/lib" [static]="")
  for kind in "${boot_kinds[@]}"; do
    local in=/$kind with=${environment[$kind]}
    # signal_lock_check waits 1 s, 10 ms, 1 s and 1.5 s.
    echo "$kind-signal $in/signal_lock_check signal_lock_check_pass - 0 3500 -$with"
    echo "$kind-order $in/lock_order_check lock_order_check_pass - 0 0 -$with"
    if [[ $kind == glibc ]]; then
      echo "$kind-refused $in/signal_lock_check refused_out refused_err 1 0 -$with" \
        "$interposer=refuse_held $stepped_clock"
      echo "$kind-granted $in/signal_lock_check granted_out granted_err 1 0 -$with" \
        "$interposer=grant_held $stepped_clock"
    fi
    for ((run = 1; run <= soak_runs; run++)); do
      echo "$kind-soak-$run $in/lock_order_check lock_order_check_pass - 0 0 -$with"
    done
  done
  for kind in "${boot_kinds[@]}"; do
    echo "$kind-signal-2038 /$kind/signal_lock_check signal_lock_check_pass - 0 3500" \
      "$year_2038${environment[$kind]}"
  done
}

plan() {
  local label program out err status minimum clock environment
  while read -r label program out err status minimum clock environment; do
    [[ $clock == - ]] || echo "clock $clock"
    echo "run $label $program${environment:+ $environment}"
  done < <(plan_runs)
}

# What a run of the plan wrote: PART is out or err.
block() {
  awk -v label="$2" -v part="$3" '
    $0 == "boot-init: begin " label { mode = "out"; next }
    $0 == "boot-init: stderr " label { mode = "err"; next }
    index($0, "boot-init: end " label " ") == 1 { mode = ""; next }
    mode == part { print }' "$1"
}

# Checks one run of the plan: its standard output and error, its status
# and, where given, that it took at least MINIMUM milliseconds.
expect() {
  local console=$1 label=$2 out=$3 err=$4 status=$5 minimum=${6:-0} end got wall
  end=$(sed -n "s/^boot-init: end $label //p" "$console")
  if [[ -z $end ]]; then
    echo "$label: never ended"
    return 1
  fi
  local failed=0
  got=$(block "$console" "$label" out)
  [[ $got == "$out" ]] || { printf '%s: standard output:\n%s\n' "$label" "$got"; failed=1; }
  got=$(block "$console" "$label" err)
  [[ $got == "$err" ]] || { printf '%s: standard error:\n%s\n' "$label" "$got"; failed=1; }
  [[ $end == "status $status wall "* ]] || { echo "$label: $end, not status $status"; failed=1; }
  wall=${end##* }
  ((wall >= minimum)) || { echo "$label: took $wall ms, less than its $minimum ms of waits"; failed=1; }
  ((failed == 0)) && echo "$label: exact, $end"
  return "$failed"
}

# The soak's runs are told only when they fail, then counted in one line.
judge() {
  local console=$1 kind=$2 cpus=$3 failed=0 label program out err status minimum clock environment
  if ! grep -qx 'boot-init: started' "$console"; then
    echo "the boot never reached the checks: init never started"
    return 1
  fi
  while read -r label program out err status minimum clock environment; do
    [[ $label == "$kind"-* ]] || continue
    if [[ $clock != - ]] && ! grep -qx "boot-init: clock $clock" "$console"; then
      echo "the clock was not set to $clock ($(date -u -d "@$clock" '+%Y-%m-%d %H:%M:%S UTC'))"
      failed=1
    fi
    out=${out/#-/}
    err=${err/#-/}
    if [[ $label != "$kind"-soak-* ]] ||
      ! expect "$console" "$label" "${out:+${!out}}" "${err:+${!err}}" "$status" "$minimum" >/dev/null; then
      expect "$console" "$label" "${out:+${!out}}" "${err:+${!err}}" "$status" "$minimum" || failed=1
    fi
    [[ $label == "$kind-soak-$soak_runs" ]] && echo "soak: $soak_runs runs of lock_order_check on $cpus CPUs"
  done < <(plan_runs)
  grep -qx 'boot-init: finished' "$console" || { echo "init did not finish its plan"; failed=1; }
  return "$failed"
}
