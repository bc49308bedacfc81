# shellcheck shell=bash
# Sourced: fresh minimal roots of a Debian release, entered by chroot, with
# the project copied in, as scripts/distcheck tries the project on each
# release and as the tools run a target whose tools are a newer release's
# than this machine's (the table's tools column). Needs root.
#   root_base BASE RELEASE [ARCH]
#                     makes BASE a minimal root of RELEASE (debootstrap
#                     --variant=minbase, of ARCH if given), its log in
#                     BASE.log; one already made is kept
#   root_fresh BASE ROOT [changes]
#                     makes ROOT a fresh copy of BASE with /proc and /dev,
#                     and the project copied in at $root_clone
#                     (project_copy: as committed or, with "changes", with
#                     this work tree's changes and new files too; a tree
#                     without git as it is)
#   root_enter ROOT [changes]
#                     mounts /proc and /dev in ROOT, a root made so before,
#                     and copies the project in afresh
#   root_bind DIR ROOT PATH
#                     mounts DIR (made if missing) at PATH inside ROOT
#   root_run ROOT COMMAND [NAME=VALUE]...
#                     runs the shell command in ROOT's clone with a clean
#                     environment and those variables
#   root_unmount_all  unmounts, last first, all that these mounted
#   root_remove DIR   removes a root, never while anything is mounted in it
#   root_emulator ARCH
#                     readies this machine to run whole roots of ARCH
#                     (runs_here); where this machine's qemu is older than
#                     the one the table's tools column names, registers
#                     that release's static qemu-user for ARCH in
#                     binfmt_misc, ahead of this machine's, until
#                     root_emulator_end
#   root_emulator_end removes what root_emulator registered
#   tools_root_run RELEASE NAME EXPORT COMMAND [SHARE]...
#                     runs COMMAND in build/roots/RELEASE/tools, a root of
#                     RELEASE made from its base (build/roots/RELEASE/base)
#                     once and kept like it, so that what one command
#                     installs there the next finds (the cross compiler,
#                     which cross, dist and boot all need), with the
#                     project copied in afresh, its downloaded packages in
#                     build/roots/RELEASE/archives, the kernel cache shared
#                     and LOCK_CHECKS_EXPORT naming a folder whose contents
#                     come back into EXPORT; each SHARE, a folder of this
#                     machine, is mounted at the same path in the root.
#                     One such command at a time has the root. Fails,
#                     saying why, without root
#   tools_root_start RELEASE NAME COMMAND
#                     runs a matrix tool's COMMAND so (scripts/steps.sh
#                     sourced), its output in $step_logs; may run in the
#                     background
#   tools_root_take RELEASE NAME ROW...
#                     then takes the cells of ROW... and their logs into
#                     this run's table
root_clone=/srv/lock-checks
root_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
root_mounts=()
# shellcheck source=scripts/debian_download.sh
source "$root_top/scripts/debian_download.sh"
# shellcheck source=scripts/project.sh
source "$root_top/scripts/project.sh"

root_base() {
  local base=$1 release=$2 arch=${3:-}
  [[ -x $base/bin/bash ]] && return 0
  rm -rf "$base"
  mkdir -p "$(dirname "$base")"
  debootstrap --variant=minbase ${arch:+--arch="$arch"} "$release" "$base" "$debian_mirror" \
    >"$base.log" 2>&1 || {
    echo "debootstrap of $release${arch:+ ($arch)} failed; see $base.log" >&2
    return 1
  }
  if [[ $release == sid ]]; then
    # The mirror serves unstable as a dated snapshot whose Release file has
    # expired; this root, and only it, takes it anyway.
    echo "$debian_unstable_apt_conf" >"$base/etc/apt/apt.conf.d/99distcheck-snapshot"
  fi
}

root_fresh() {
  local base=$1 root=$2
  if [[ -e $root ]]; then
    root_remove "$root" || return 1
  fi
  cp -a "$base" "$root"
  root_enter "$root" "${3:-}"
}

# Mounts /proc and /dev in ROOT, and copies the project in afresh.
root_enter() {
  local root=$1
  mount -t proc proc "$root/proc"
  root_mounts+=("$root/proc")
  mount --rbind /dev "$root/dev"
  mount --make-rslave "$root/dev"
  root_mounts+=("$root/dev")
  rm -rf --one-file-system "${root:?}$root_clone"
  project_copy "$root$root_clone" "${2:-}"
}

root_bind() {
  mkdir -p "$1" "$2$3"
  mount --bind "$1" "$2$3"
  root_mounts+=("$2$3")
}

root_run() {
  local root=$1 command=$2
  shift 2
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb "$@" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    bash -c "cd $root_clone && $command"
}

root_unmount_all() {
  local i
  for ((i = ${#root_mounts[@]} - 1; i >= 0; i--)); do
    umount -R "${root_mounts[i]}" 2>/dev/null || umount -R -l "${root_mounts[i]}" || true
  done
  root_mounts=()
}

# A root still mounted on /dev must never meet rm -rf.
root_remove() {
  if grep -q " $1[/ ]" /proc/mounts; then
    echo "not removing $1: something is still mounted in it" >&2
    return 1
  fi
  rm -rf --one-file-system "$1"
}

root_emulators=()
root_emulator() {
  local arch=$1 release qemu dir entry binfmt=/proc/sys/fs/binfmt_misc
  runs_here "$arch" roots || return 1
  [[ $(target_field "$arch" runs) == qemu ]] && ! tools_here "$arch" || return 0
  release=$(target_field "$arch" tools)
  qemu=$(target_field "$arch" qemu)
  entry=lock-checks-$release-$qemu
  [[ -e $binfmt/$entry ]] && return 0
  # Its qemu-user is static from Debian 13 on; it runs no program of this
  # machine's, so one binary of it is all that is taken.
  dir=$project_cache/qemu-user-$release
  if [[ ! -x $dir/qemu-$qemu ]]; then
    rm -rf "$dir"
    debian_fetch "$release" "$(dpkg --print-architecture)" "$dir/apt" "$dir" qemu-user || return 1
    dpkg-deb --fsys-tarfile "$dir"/qemu-user_*.deb |
      tar -xO "./usr/bin/qemu-$qemu" >"$dir/qemu-$qemu.new" &&
      chmod +x "$dir/qemu-$qemu.new" && mv "$dir/qemu-$qemu.new" "$dir/qemu-$qemu" || return 1
    rm -f "$dir"/*.deb
  fi
  # The same ELF header as this machine's entry; the kernel opens the file
  # now (F), so that it runs inside the roots too, and hands the program's
  # own argv[0] on (P), which qemu reads from the auxiliary vector. The
  # newest entry is matched first.
  printf ':%s:M:0:%s:%s:%s:PF' "$entry" \
    "$(sed -n 's/^magic //p' "/usr/share/binfmts/qemu-$qemu")" \
    "$(sed -n 's/^mask //p' "/usr/share/binfmts/qemu-$qemu")" "$dir/qemu-$qemu" \
    >"$binfmt/register" || {
    echo "${0##*/}: cannot register Debian $release's qemu-$qemu in binfmt_misc" >&2
    return 1
  }
  root_emulators+=("$binfmt/$entry")
}

root_emulator_end() {
  local entry
  for entry in "${root_emulators[@]}"; do echo -1 >"$entry" || true; done
  root_emulators=()
}

tools_root_run() {
  local release=$1 name=$2 results=$3 command=$4 work
  if ((EUID != 0)); then
    echo "this needs Debian $release's tools, and this machine is Debian $(this_release):" \
      "run it as root, which makes a fresh $release root for them, or on Debian $release" >&2
    return 1
  fi
  need distcheck
  work=$root_top/build/roots/$release
  mkdir -p "$work"
  {
    flock 8 && root_base "$work/base" "$release" &&
      tools_root_in "$work" "$release" "$name" "$results" "$command" "${@:5}"
  } 8>"$work/tools.lock"
}
tools_root_in() {
  local work=$1 root=$1/tools release=$2 name=$3 results=$4 command=$5 share status=0
  echo "in a Debian $release root, $root, for $name: $command" >&2
  # A root whose making was cut short is made again.
  if [[ -e $root.made ]]; then
    root_enter "$root" changes
  else
    root_fresh "$work/base" "$root" changes && touch "$root.made"
  fi || { root_unmount_all; return 1; }
  # What the root downloads once, it keeps: the packages, the kernels.
  root_bind "$work/archives" "$root" /var/cache/apt/archives
  root_bind "$project_cache" "$root" /root/.cache/lock-checks
  for share in "${@:6}"; do root_bind "$share" "$root" "$share"; done
  rm -rf "$root/root/export"
  mkdir -p "$root/root/export"
  root_run "$root" "$command" LOCK_CHECKS_EXPORT=/root/export || status=$?
  mkdir -p "$results"
  cp -a "$root/root/export/." "$results/"
  root_unmount_all
  return "$status"
}

tools_root_results() { echo "$root_top/build/roots/$1/$2-export"; }
tools_root_log() { step_log "Debian $1 root" "$2"; }

tools_root_start() {
  local results
  results=$(tools_root_results "$1" "$2")
  rm -rf "$results"
  mkdir -p "${step_logs:?}"
  tools_root_run "$1" "$2" "$results" "$3" >"$(tools_root_log "$1" "$2")" 2>&1 || true
}

tools_root_take() {
  local results
  results=$(tools_root_results "$1" "$2")
  if [[ -s $results/cells ]]; then
    step_import "$results" "${@:3}"
  else
    step_failed_logs+=("$(tools_root_log "$1" "$2")")
  fi
}
