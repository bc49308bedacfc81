# shellcheck shell=bash
# Sourced: Debian's packages of any release and architecture, without
# installing them and without touching this machine's apt set-up: apt works
# from a state of its own in DIR/apt, against Debian's archive keyring, so
# every package is checked as an install would check it. DEBIAN_MIRROR names
# the mirror (debian_mirror), for distcheck's roots too.
#   debian_apt RELEASE ARCH DIR COMMAND ARGUMENT...
#       runs apt-get or apt-cache (COMMAND) on that state, reading the
#       release's lists first if it has none yet
#   debian_fetch RELEASE ARCH STATE DIR PACKAGE...
#       downloads the packages into DIR, with debian_apt's state in STATE;
#       a package the archive does not have, or the mirror does not serve,
#       fails it
#   debian_download RELEASE ARCH DIR PACKAGE...
#       downloads the packages into DIR/debs and unpacks them into DIR/root
#   debian_unstable_apt_conf
#       the line of apt's configuration by which a root of unstable, and
#       only such a root, takes the mirror's expired snapshot (see debian_apt)
debian_mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
# shellcheck disable=SC2034 # read by the scripts that source this
debian_unstable_apt_conf='Acquire::Check-Valid-Until "false";'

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
      "$debian_mirror $release main" >"$state/sources.list"
    apt-get "${options[@]}" update >"$state/update.log" 2>&1 || {
      rm -f "$state/sources.list"
      echo "cannot read Debian $release's lists for $arch: see $state/update.log" >&2
      return 1
    }
  fi
  "$1" "${options[@]}" "${@:2}"
}

debian_fetch() {
  local release=$1 arch=$2 state dir=$4
  state=$(mkdir -p "$3" && cd "$3" && pwd)
  shift 4
  mkdir -p "$dir"
  (cd "$dir" && debian_apt "$release" "$arch" "$state" apt-get download "$@") \
    >"$state/download.log" 2>&1 || {
    echo "cannot download $* of Debian $release for $arch: $(tail -n 1 "$state/download.log")" >&2
    return 1
  }
}

debian_download() {
  local dir=$3 deb
  debian_fetch "$1" "$2" "$dir" "$dir/debs" "${@:4}" || return 1
  mkdir -p "$dir/root"
  for deb in "$dir"/debs/*.deb; do
    dpkg-deb -x "$deb" "$dir/root"
  done
}
