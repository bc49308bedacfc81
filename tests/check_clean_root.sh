#!/usr/bin/env bash
# Checks that clean_root_run's offline runs, in which the Debian package is
# built, reach no network, as on a build daemon, while its other runs (the
# roots' apt) still do: a probe in a root, this machine's own /usr bound in
# read-only, connects to a listener on this machine's loopback, which a run
# that shares this machine's network reaches and an offline one must not;
# the offline run's own loopback must work. Root only, as the clean roots.
#   check_clean_root.sh SOURCE_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
work=$(mktemp -d /var/tmp/lock-checks-clean-root.XXXXXX)
listener=""
finish() {
  [[ -z $listener ]] || kill "$listener" 2>/dev/null || true
  rm -rf --one-file-system "$work"
}
trap finish EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Answers each connection with one line, until killed.
python3 -c '
import socket, sys
server = socket.create_server(("127.0.0.1", 0))
print(server.getsockname()[1], flush=True)
while True:
    connection, _ = server.accept()
    connection.sendall(b"reached\n")
    connection.close()
' >"$work/port" &
listener=$!
for _ in $(seq 100); do
  [[ -s $work/port ]] && break
  sleep 0.1
done
port=$(cat "$work/port")

root=$work/root
mkdir -p "$root"/{usr,dev,proc,etc,tmp,var/cache/apt/archives}
for link in bin lib lib64 sbin; do ln -s "usr/$link" "$root/$link"; done
# Runs the shell command through clean_root_run in the root (offline, if
# the second word says so).
in_root() {
  unshare --mount --propagation private -- bash -c '
    mount --bind -o ro /usr "$1/usr"
    source "$2/scripts/clean_root.sh"
    clean_root_run "$1" "$3" "$4" "$5"' - "$root" "$source_dir" "$work/cache" "$1" "${2:-}"
}
# A connection to the listener, in bash alone, as a build's download would
# make; it prints what the other end said.
probe="exec 3<>/dev/tcp/127.0.0.1/$port && read -r line <&3 && echo \"\$line\""
# A listener of the run's own on its loopback, and a connection to it.
own_loopback='python3 -c "
import socket
server = socket.create_server((\"127.0.0.1\", 0))
client = socket.create_connection(server.getsockname())
server.accept()[0].sendall(b\"own\")
print(client.recv(3).decode())"'

if ! reached=$(in_root "$probe" 2>&1) || [[ $reached != reached ]]; then
  fail "a run with this machine's network did not reach its loopback: $reached"
fi
if reached=$(in_root "$probe" offline 2>&1); then
  fail "an offline run reached this machine's loopback: $reached"
fi
if ! own=$(in_root "$own_loopback" offline 2>&1) || [[ $own != own ]]; then
  fail "an offline run's own loopback does not work: $own"
fi
((failures == 0)) && echo "clean_root_run: offline runs reach no network but their own loopback"
exit "$failures"
