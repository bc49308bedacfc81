#!/usr/bin/env bash
# Checks that scripts/lava takes each job's device type and each table's
# note from the device that the LAVA release renders, and that its
# judgement fails every LAVA job that goes wrong, each proven by a real run
# of lava-run: amd64's CI job, as
# scripts/lava makes it, on inputs broken as the table below says, each
# with what the judgement must say. The sound job comes first, so that a
# broken one fails for what was broken. The jobs run on the LAVA that labs
# run, unstable's, whose log the judgement must read: its format is not
# 2023.01's (the times, the order of keys, what a monitor's case carries),
# and scripts/lava --run proves the same jobs on 2023.01 too. Root only, as
# lava-run; after scripts/boot amd64, whose initramfs and kernel the jobs
# deploy, and scripts/boot mips64el loong64, whose initramfs their jobs name.
#   check_lava.sh SOURCE_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
work=$(mktemp -d /var/tmp/lock-checks-lava.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# NAME|the run of the init's /plan to change|the program it runs instead
# ("-": its own)|what its environment gets|the time limit of the job's test
# action ("-": its own; a hang must end in time)|what the judgement must
# print. The random ramdisk is random bytes, on which the kernel panics.
interposer="LD_PRELOAD=/lib/libinterposer.so"
broken=(
  "sound|-|-||-|108 cases expected, 0 wrong"
  "random ramdisk|-|-||-|the job failed: Infrastructure error"
  "init never finishes|glibc-signal|-|$interposer INTERPOSE_pthread_mutex_timedlock=hang@1|seconds: 60|glibc-signal/status_0: missing"
  "a result line missing|glibc-order|-|$interposer INTERPOSE_pthread_create=fail@2|-|glibc-order/no_deadlock: missing"
  "an unexpected FAIL|glibc-signal|-|$interposer INTERPOSE_raise=lose|-|glibc-signal/status_1: fail, not expected"
  "a status neither 0 nor 1|static-order|/missing||-|static-order/status_127: fail, not expected"
)

# LAVA release|architecture|what its jobs or its table must hold ("!": must
# not): a device type lists the job's arch, the project's where the stock
# one does not; an architecture that none lists, or whose qemu is newer
# than the release's, gets no job, and the table says why; no_network only
# where the machine has no card and the release takes the key.
devices=(
  "sid|amd64|device_type: qemu"
  "sid|amd64|  arch: x86_64"
  "sid|amd64|!no_network"
  "sid|mips64el|device_type: qemu"
  "sid|mips64el|  arch: mips64el"
  "sid|loong64|device_type: qemu-loongarch64"
  "sid|loong64|  no_network: true"
  "bookworm|amd64|  arch: x86_64"
  "bookworm|mips64el|no device type of LAVA 2023.01 lists mips64el"
  "bookworm|loong64|its qemu is Debian trixie's, LAVA 2023.01 Debian bookworm's"
)
: >"$work/kernel"
for entry in "${devices[@]}"; do
  IFS='|' read -r lava_release arch wanted <<<"$entry"
  made=$work/devices-$lava_release-$arch
  [[ -e $made.log ]] ||
    "$source_dir/scripts/lava" "$arch" --kernel "$work/kernel" --lava-release "$lava_release" \
      --out "$made" >"$made.log" 2>&1 || true
  if [[ $wanted == !* ]]; then
    if grep -sqF -- "${wanted#!}" "$made.log" "$made"/jobs/*.yaml; then
      fail "$arch on $lava_release: \"${wanted#!}\" in its jobs or table"
    else
      echo "ok: $arch on $lava_release: no ${wanted#!}"
    fi
  elif grep -sqxF -- "$wanted" "$made"/jobs/*.yaml || grep -qF -- "$wanted" "$made.log"; then
    echo "ok: $arch on $lava_release: $wanted"
  else
    fail "$arch on $lava_release: no \"$wanted\" in its jobs or table:"
    cat "$made.log"
  fi
done

lava_release=sid
release=""
for candidate in bookworm trixie sid; do
  if "$source_dir/scripts/lava" amd64 --release "$candidate" --lava-release "$lava_release" \
    --out "$work/made" >"$work/made.log" 2>&1 &&
    [[ -f $work/made/jobs/amd64-$candidate-ci.yaml ]]; then
    release=$candidate
    break
  fi
done
if [[ -z $release ]]; then
  echo "FAIL: no amd64 job to break: run scripts/boot amd64 first"
  cat "$work/made.log"
  exit 1
fi
job=$work/made/jobs/amd64-$release-ci
sound_ramdisk=$work/made/files/amd64.cpio.gz

# The sound ramdisk with RUN's PROGRAM and ENVIRONMENT changed, in INTO.
broken_ramdisk() {
  local name=$1 run=$2 program=$3 environment=$4 into=$5 root=$5.root
  if [[ $name == "random ramdisk" ]]; then
    head -c 2097152 /dev/urandom >"$into"
    return
  fi
  mkdir -p "$root"
  gzip -dc "$sound_ramdisk" | (cd "$root" && cpio -id --quiet)
  [[ $program == - ]] || sed -i "s|^run $run /[^ ]*|run $run $program|" "$root/plan"
  [[ -z $environment ]] || sed -i "s|^run $run .*|& $environment|" "$root/plan"
  grep -q "^run $run /" "$root/plan" || echo "$name: no run $run in the plan" >&2
  (cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --owner=0:0 --quiet) | gzip -9n >"$into"
}

index=0
for entry in "${broken[@]}"; do
  IFS='|' read -r name run program environment limit wanted <<<"$entry"
  fixture=$work/broken-$index
  if [[ $name == sound ]]; then
    cp "$sound_ramdisk" "$fixture.cpio.gz"
  else
    broken_ramdisk "$name" "$run" "$program" "$environment" "$fixture.cpio.gz"
  fi
  sed -e "s|url: .*/amd64.cpio.gz|url: file://$fixture.cpio.gz|" \
    -e "s|^    timeout: {minutes: 10}\$|    timeout: {${limit/#-/minutes: 10}}|" "$job.yaml" >"$fixture.yaml"
  grep -qx "    timeout: {${limit/#-/minutes: 10}}" "$fixture.yaml" ||
    fail "$name: the job's test action has no time limit to change"
  grep -q "file://$fixture.cpio.gz" "$fixture.yaml" || fail "$name: the job deploys no ramdisk to replace"
  (
    status=0
    "$source_dir/scripts/lava" --lava-release "$lava_release" --job "$fixture.yaml" "$job.cases" \
      >"$fixture.log" 2>&1 || status=$?
    echo "$status" >"$fixture.status"
  ) &
  index=$((index + 1))
done
wait

index=0
for entry in "${broken[@]}"; do
  IFS='|' read -r name run program environment limit wanted <<<"$entry"
  fixture=$work/broken-$index
  index=$((index + 1))
  status=$(cat "$fixture.status")
  if [[ $name == sound ]]; then
    ((status == 0)) || fail "the sound job: judged $status"
  else
    ((status == 1)) || fail "$name: judged $status, not 1"
  fi
  if grep -qF "$wanted" "$fixture.log"; then
    echo "ok: $name: $wanted ($(tail -n 1 "$fixture.log"))"
  else
    fail "$name: no line \"$wanted\" in the judgement:"
    cat "$fixture.log"
  fi
done
((failures == 0))
