# shellcheck shell=bash
# Sourced: clean Debian roots to build packages in, as sbuild's are: a
# tarball of Essential, apt and build-essential alone (mmdebstrap's buildd
# variant), unpacked afresh for each build; and the testbeds that the
# package is tried on, of the same kind. Each root's mounts live in a
# mount namespace of its own, so they end with the command, and a root is
# only ever removed with nothing mounted in it. Needs root.
#   clean_root_tarball RELEASE DIR [ARCH [VARIANT]]
#       prints DIR/RELEASE.tar, made first if DIR has none (once a run); of
#       another architecture, or another of mmdebstrap's variants (apt, for
#       a testbed), DIR/RELEASE-ARCH-VARIANT.tar
#   clean_root_unpack TARBALL ROOT
#       unpacks a fresh ROOT from TARBALL
#   clean_root_run ROOT CACHE COMMAND [offline]
#       runs the shell command in ROOT, with /proc, a /dev and the downloaded
#       packages in CACHE (shared by every root, so each package comes down
#       once), with a clean environment; offline, in a network namespace of
#       its own that has only its loopback, as a build daemon builds, so
#       that a build which reaches the network fails here as it would there
#   clean_root_remove ROOT
#   clean_root_possible
#       fails, saying why, where this system cannot give a root mounts of
#       its own: in a plain chroot, whose top is no mount point, and where
#       the kernel refuses a user namespace (autopkgtest's testbeds)
# DEBIAN_MIRROR names the mirror (debian_mirror).
# shellcheck source=scripts/roots.sh
source "$(dirname "${BASH_SOURCE[0]}")/roots.sh"

clean_root_tarball() {
  local release=$1 arch=${3:-} variant=${4:-buildd} name=$1
  [[ -n $arch || $variant != buildd ]] && name=$release-${arch:-$(dpkg --print-architecture)}-$variant
  mkdir -p "$2"
  # Roots made beside each other wait for the one that makes their tarball.
  {
    flock 8 && clean_root_make "$2/$name" "$variant" "$release" "$arch"
  } 8>"$2/$name.lock"
}
clean_root_make() {
  local tarball=$1.tar path=$1 variant=$2 release=$3 arch=$4 options=()
  [[ -s $tarball ]] && { echo "$tarball"; return 0; }
  [[ -n $arch ]] && options+=(--architectures="$arch")
  # The mirror serves unstable as a dated snapshot whose Release file has
  # expired; that root, and only it, takes it anyway.
  [[ $release == sid ]] && options+=(--aptopt="$debian_unstable_apt_conf")
  mmdebstrap --variant="$variant" "${options[@]}" "$release" "$path.part.tar" \
    "$debian_mirror" >"$path.log" 2>&1 || {
    echo "mmdebstrap failed: see $path.log" >&2
    return 1
  }
  mv "$path.part.tar" "$tarball"
  echo "$tarball"
}

clean_root_unpack() {
  clean_root_remove "$2" && mkdir -p "$2" && tar -C "$2" -xf "$1"
}

clean_root_run() {
  local root=$1 cache=$2 network=()
  [[ ${4:-} == offline ]] && network=(--net)
  mkdir -p "$cache/partial"
  # The loopback stays, as sbuild's unshare mode keeps it: a suite may talk
  # to itself.
  unshare --mount "${network[@]}" --propagation private -- bash -c "$clean_root_mounts"'
      [[ $4 != offline ]] || ip link set dev lo up
      exec chroot "$1" /usr/bin/env -i HOME=/root TERM=dumb LC_ALL=C.UTF-8 \
        PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive bash -ec "$3"' \
    clean_root "$root" "$cache" "$3" "${4:-}"
}
# A /dev of the root's own, as a container's, so that its devices have the
# modes that a Debian system gives them (FUSE's for everyone, for
# reprotest's disorderfs as another user), whatever this machine's are.
clean_root_mounts='
  set -e
  mount -t tmpfs -o mode=755,nosuid dev "$1/dev"
  for node in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0 fuse:10:229; do
    IFS=: read -r name major minor <<<"$node"
    mknod -m 666 "$1/dev/$name" c "$major" "$minor"
  done
  mkdir "$1/dev/pts" "$1/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts "$1/dev/pts"
  ln -s pts/ptmx "$1/dev/ptmx"
  mount -t tmpfs -o mode=1777,nosuid,nodev shm "$1/dev/shm"
  ln -s /proc/self/fd "$1/dev/fd"
  mount -t proc proc "$1/proc"
  ln -sf ../proc/self/mounts "$1/etc/mtab"
  mount --bind "$2" "$1/var/cache/apt/archives"
'

clean_root_remove() {
  [[ ! -e $1 ]] || root_remove "$1"
}

# A machine or a container can; a process in a chroot cannot, and the
# kernel says only "Invalid argument" and "Operation not permitted".
clean_root_possible() {
  if ! unshare --mount --propagation private true 2>/dev/null ||
    ! unshare --user --map-root-user true 2>/dev/null; then
    echo "${0##*/}: this system's / is not a root of its own (a plain chroot?): its clean roots need a machine or a container" >&2
    return 1
  fi
}
