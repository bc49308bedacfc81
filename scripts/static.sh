# shellcheck shell=bash
# Sourced by scripts/cross and scripts/dist: the musl that the static
# programs are built against, that architecture's Debian 13 packages,
# unpacked where the static preset looks for them.
#   musl_root ARCH   fetches and unpacks them, once, into
#                    build/musl-roots/ARCH, and their version into ARCH.version
# Their objects lose their debugging sections, which nothing shipped keeps:
# Debian 13's riscv64 musl has relocations there (R_RISCV_SET_ULEB128)
# that Debian 12's linker, 2.40, does not know and crashes on.
source "$(dirname "${BASH_SOURCE[0]}")/debian_download.sh"
musl_release=trixie

musl_root() {
  local root=build/musl-roots/$1
  [[ -d $root/usr/lib/$(target_field "$1" musl) && -s $root.version ]] && return 0
  rm -rf "$root" "$root.download"
  debian_download "$musl_release" "$1" "$root.download" musl musl-dev &&
    "$(target_field "$1" triplet)-strip" --strip-debug \
      "$root.download/root/usr/lib/$(target_field "$1" musl)"/*.[ao] &&
    dpkg-deb -f "$root.download"/debs/musl_*.deb Version >"$root.version" &&
    mv "$root.download/root" "$root" && rm -rf "$root.download"
}
