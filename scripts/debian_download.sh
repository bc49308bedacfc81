# shellcheck shell=bash
# Sourced: `debian_download RELEASE ARCH DIR PACKAGE...` downloads Debian's
# packages of that release and architecture into DIR/debs and unpacks them
# into DIR/root, without installing them and without touching this
# machine's apt set-up: apt works from a state of its own in DIR/apt,
# against Debian's archive keyring, so every package is checked as an
# install would check it. A package the archive does not have fails it.
# DEBIAN_MIRROR names the mirror.
debian_download() {
  local release=$1 arch=$2 dir
  dir=$(mkdir -p "$3" && cd "$3" && pwd)
  shift 3
  local state=$dir/apt
  mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$dir/debs" "$dir/root"
  : >"$state/status"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg]" \
    "${DEBIAN_MIRROR:-http://deb.debian.org/debian} $release main" >"$state/sources.list"
  local -a options=(-q
    -o "Dir::State::Lists=$state/lists" -o "Dir::State::status=$state/status"
    -o "Dir::Cache=$state/cache" -o "Dir::Etc::SourceList=$state/sources.list"
    -o Dir::Etc::SourceParts=/dev/null -o "APT::Architecture=$arch"
    -o "APT::Architectures=$arch" -o APT::Sandbox::User=root)
  # The mirror serves unstable as a dated snapshot whose Release file has
  # expired; only its lists are taken anyway.
  [[ $release == sid ]] && options+=(-o Acquire::Check-Valid-Until=false)
  apt-get "${options[@]}" update >"$state/update.log" 2>&1 || {
    echo "cannot read Debian $release's lists for $arch: see $state/update.log" >&2
    return 1
  }
  (cd "$dir/debs" && apt-get "${options[@]}" download "$@") >"$state/download.log" 2>&1 || {
    echo "cannot download $* of Debian $release for $arch: $(tail -n 1 "$state/download.log")" >&2
    return 1
  }
  local deb
  for deb in "$dir"/debs/*.deb; do
    dpkg-deb -x "$deb" "$dir/root"
  done
}
