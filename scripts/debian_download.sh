# shellcheck shell=bash
# Sourced: Debian's packages of any release and architecture, without
# installing them and without touching this machine's apt set-up: apt works
# from a state of its own in DIR/apt, against Debian's archive keyring, so
# every package is checked as an install would check it. DEBIAN_MIRROR names
# the mirror.
#   debian_apt RELEASE ARCH DIR COMMAND ARGUMENT...
#       runs apt-get or apt-cache (COMMAND) on that state, reading the
#       release's lists first if it has none yet
#   debian_download RELEASE ARCH DIR PACKAGE...
#       downloads the packages into DIR/debs and unpacks them into DIR/root;
#       a package the archive does not have fails it
debian_apt() {
  local release=$1 arch=$2 dir state
  dir=$(mkdir -p "$3" && cd "$3" && pwd)
  shift 3
  state=$dir/apt
  local -a options=(-q
    -o "Dir::State::Lists=$state/lists" -o "Dir::State::status=$state/status"
    -o "Dir::Cache=$state/cache" -o "Dir::Etc::SourceList=$state/sources.list"
    -o Dir::Etc::SourceParts=/dev/null -o "APT::Architecture=$arch"
    -o "APT::Architectures=$arch" -o APT::Sandbox::User=root)
  # The mirror serves unstable as a dated snapshot whose Release file has
  # expired; only its lists are taken anyway.
  [[ $release == sid ]] && options+=(-o Acquire::Check-Valid-Until=false)
  if [[ ! -s $state/sources.list ]]; then
    mkdir -p "$state/lists/partial" "$state/cache/archives/partial"
    : >"$state/status"
    echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg]" \
      "${DEBIAN_MIRROR:-http://deb.debian.org/debian} $release main" >"$state/sources.list"
    apt-get "${options[@]}" update >"$state/update.log" 2>&1 || {
      rm -f "$state/sources.list"
      echo "cannot read Debian $release's lists for $arch: see $state/update.log" >&2
      return 1
    }
  fi
  "$1" "${options[@]}" "${@:2}"
}

debian_download() {
  local release=$1 arch=$2 dir=$3 deb
  shift 3
  mkdir -p "$dir/debs" "$dir/root"
  (cd "$dir/debs" && debian_apt "$release" "$arch" .. apt-get download "$@") \
    >"$dir/download.log" 2>&1 || {
    echo "cannot download $* of Debian $release for $arch: $(tail -n 1 "$dir/download.log")" >&2
    return 1
  }
  for deb in "$dir"/debs/*.deb; do
    dpkg-deb -x "$deb" "$dir/root"
  done
}
