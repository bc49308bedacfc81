# shellcheck shell=bash
# Sourced by the project's commands: `need GROUP...` installs the packages of
# those groups (see scripts/packages) that are missing, saying which, through
# apt-get, as root or through sudo. Where it cannot install, it names what is
# missing and exits 1 before anything else can fail on it. A group
# cross-ARCH is Debian's cross g++ for that target of the table
# (cmake/targets.txt), none for this machine's own, whose g++ is in run;
# boot-ARCH the qemu-system that boots its kernel, and its firmware where
# it has one; both as the table names them. A group GROUP:ORACLE in the
# package list is GROUP's where the table says this machine's release has
# that oracle for its architecture (its valgrind or tsan column), and no
# one's elsewhere: valgrind on armel would have no installation candidate.

load_targets() {
  # shellcheck source=scripts/targets.sh
  [[ -v target_arches ]] || source "$(dirname "${BASH_SOURCE[0]}")/targets.sh"
}

# The package list's lines for the cross-ARCH and boot-ARCH groups among
# the arguments.
table_packages() {
  local group arch triplet bios alternatives
  for group in "$@"; do
    [[ $group == cross-* || $group == boot-* ]] || continue
    load_targets
    arch=${group#*-}
    # A target whose tools are a newer release's gets them in a root of
    # that release (scripts/roots.sh), never on this machine.
    is_target "$arch" && tools_here "$arch" || continue
    if [[ $group == cross-* ]]; then
      [[ $(target_field "$arch" runs) == native ]] && continue
      triplet=$(target_field "$arch" triplet)
      echo "g++-${triplet//_/-} $group $triplet-g++"
    # Whichever package brought the emulator will do: Debian 12's
    # qemu-system-s390x is only a name that qemu-system-misc provides. The
    # package column may name several (A|B), the first that the release
    # has taken: from Debian 13 qemu-system-riscv64 is qemu-system-riscv's,
    # and unstable's qemu-system-misc no longer brings that.
    else
      if ! command -v "qemu-system-$(target_field "$arch" system)" >/dev/null; then
        alternatives=$(target_field "$arch" package)
        echo "qemu-system-${alternatives//|/|qemu-system-} $group" \
          "qemu-system-$(target_field "$arch" system)"
      fi
      # Its firmware, where the table names one (PACKAGE/FILE).
      bios=$(target_field "$arch" bios)
      [[ -z $bios ]] || echo "${bios%%/*} $group -"
    fi
  done
}

need() {
  local list self package group command provided=" " state provides name
  list="$(dirname "${BASH_SOURCE[0]}")/packages"
  self=${0#./}
  local -a missing=() tools=() names
  # What the installed packages provide counts as installed: unstable's
  # qemu-user-static is only a name that qemu-user-binfmt provides.
  if command -v dpkg-query >/dev/null 2>&1; then
    while IFS='|' read -r state provides; do
      [[ $state == ii* ]] || continue
      IFS=, read -r -a names <<<"$provides"
      for name in "${names[@]}"; do
        name=${name# }
        provided+="${name%% *} "
      done
    done < <(dpkg-query -W -f='${db:Status-Abbrev}|${Provides}\n' 2>/dev/null || true)
  fi
  while read -r package group command; do
    [[ -z "$package" || "$package" == \#* ]] && continue
    [[ " $* " == *" ${group%%:*} "* ]] || continue
    if [[ $group == *:* ]]; then
      load_targets
      has_oracle "$(this_arch)" "${group#*:}" || continue
    fi
    if command -v dpkg-query >/dev/null 2>&1; then
      dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' &&
        continue
      [[ $provided == *" $package "* ]] && continue
    elif [[ "$command" == - ]] || command -v "$command" >/dev/null 2>&1; then
      continue
    fi
    missing+=("$package")
    [[ "$command" == - ]] || tools+=("$command")
  done < <(printf "%s\n" "$(<"$list")" && table_packages "$@")
  ((${#missing[@]})) || return 0

  local -a as_root=()
  local cannot=""
  if ! command -v apt-get >/dev/null 2>&1 || ! command -v dpkg-query >/dev/null 2>&1; then
    cannot="no apt-get"
  elif ((EUID != 0)); then
    if command -v sudo >/dev/null 2>&1; then
      as_root=(sudo)
    else
      cannot="not root and no sudo"
    fi
  fi
  if [[ -n "$cannot" ]]; then
    echo "$self: missing tools: ${tools[*]:-none} (Debian packages: ${missing[*]})," \
      "and cannot install them: $cannot" >&2
    exit 1
  fi
  echo "$self: installing Debian packages: ${missing[*]}" >&2
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q >&2
  # Of the alternatives (A|B), the first that the release has.
  local i alternative
  for i in "${!missing[@]}"; do
    [[ ${missing[i]} == *"|"* ]] || continue
    IFS='|' read -r -a names <<<"${missing[i]}"
    for alternative in "${names[@]}"; do
      if apt-cache show "$alternative" >/dev/null 2>&1; then
        missing[i]=$alternative
        break
      fi
    done
  done
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
}
