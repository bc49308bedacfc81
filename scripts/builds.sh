# shellcheck shell=bash
# Sourced by scripts/cross, scripts/dist and scripts/boot: the builds of a
# target, named as scripts/cross names them (ARCH, musl, static-ARCH), and
# the musl that the static programs are built against.
#   preset_of TARGET     prints its preset (cross, musl or static)
#   build_of TARGET      prints its build folder
#   with_preset TARGET COMMAND...
#                        runs COMMAND with the architecture in the
#                        environment, where the presets read it
#   build_target TARGET  configures and builds it, its musl fetched first
#   musl_root ARCH       fetches that architecture's musl and musl-dev, of
#                        the release that the table says (musl_release_of:
#                        Debian 13's, or 12's where 13 has none), and
#                        unpacks them, once, into build/musl-roots/ARCH,
#                        and their version into ARCH.version
# Their objects lose their debugging sections, which nothing shipped keeps:
# Debian 13's riscv64 musl has relocations there (R_RISCV_SET_ULEB128)
# that Debian 12's linker, 2.40, does not know and crashes on.
source "$(dirname "${BASH_SOURCE[0]}")/debian_download.sh"

musl_root() {
  local root=build/musl-roots/$1
  [[ -d $root/usr/lib/$(target_field "$1" musl) && -s $root.version ]] && return 0
  rm -rf "$root" "$root.download"
  debian_download "$(musl_release_of "$1")" "$1" "$root.download" musl musl-dev &&
    "$(target_field "$1" triplet)-strip" --strip-debug \
      "$root.download/root/usr/lib/$(target_field "$1" musl)"/*.[ao] &&
    dpkg-deb -f "$root.download"/debs/musl_*.deb Version >"$root.version" &&
    mv "$root.download/root" "$root" && rm -rf "$root.download"
}

preset_of() {
  case $1 in
  musl | static-*) echo "${1%%-*}" ;;
  *) echo cross ;;
  esac
}
# The build folder of a target, as its preset names it.
build_of() {
  case $1 in
  musl) echo build/musl ;;
  static-*) echo "build/$1" ;;
  *) echo "build/cross-$1" ;;
  esac
}
# The preset's commands for a target, with its architecture in the
# environment, where the presets read it.
with_preset() {
  local target=$1
  shift
  if [[ $target == musl ]]; then
    "$@"
  else
    LOCK_CHECKS_ARCH=${target#static-} "$@"
  fi
}
build_target() {
  local preset
  preset=$(preset_of "$1")
  if [[ $1 == static-* ]]; then
    musl_root "${1#static-}" || return 1
  fi
  with_preset "$1" cmake --preset "$preset" && with_preset "$1" cmake --build --preset "$preset"
}
