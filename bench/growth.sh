#!/usr/bin/env bash
# What grew, and servers over ssh: --compare of the disk against a dump of the same
# tree, against a plain scan (time and peak memory); a remote scan over ssh on
# 127.0.0.1 (a throw-away sshd, keys and configuration, through OLVO_SSH) against
# --export to a file, and what an ssh connection costs here on its own (ssh HOST
# true). Prints Markdown.
#
#   bench/growth.sh [--runs N] [TREE]        (TREE: by default the 500,000-entry tree)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
runs=5
tree=/tmp/olvo-bench-500k
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift ;;
    *) tree=$1 ;;
  esac
  shift
done
command -v hyperfine >/dev/null || {
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq hyperfine >&2
}
"$root/scripts/install-deps.sh" >&2
cmake --preset default -S "$root" >/dev/null
cmake --build "$root/build" >&2
[ -d "$tree" ] || python3 "$here/maketree.py" "$tree" --entries 500000 >&2
scan="$root/build/olvo-scan"
work=$(mktemp -d)
sshd_pid=""
trap '[ -n "$sshd_pid" ] && kill "$sshd_pid" 2>/dev/null; rm -rf "$work"' EXIT
"$scan" --export "$work/before.json" "$tree" >/dev/null

# A throw-away sshd on 127.0.0.1 whose sessions find this build's olvo-scan.
ssh-keygen -q -t ed25519 -N '' -f "$work/hostkey"
ssh-keygen -q -t ed25519 -N '' -f "$work/user"
echo "environment=\"PATH=$root/build:/usr/bin:/bin\" $(cat "$work/user.pub")" >"$work/authorized_keys"
chmod 600 "$work/authorized_keys"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/sshd_config" <<CONF
Port $port
ListenAddress 127.0.0.1
HostKey $work/hostkey
AuthorizedKeysFile $work/authorized_keys
PidFile $work/sshd.pid
StrictModes no
UsePAM no
PermitUserEnvironment yes
PasswordAuthentication no
LogLevel ERROR
CONF
[ "$(id -u)" -eq 0 ] && mkdir -p /run/sshd
/usr/sbin/sshd -D -e -f "$work/sshd_config" 2>"$work/sshd.log" &
sshd_pid=$!
echo "[127.0.0.1]:$port $(cat "$work/hostkey.pub")" >"$work/known_hosts"
cat >"$work/ssh_config" <<CONF
Host bench
  HostName 127.0.0.1
  Port $port
  User $(id -un)
  IdentityFile $work/user
  IdentitiesOnly yes
  UserKnownHostsFile $work/known_hosts
  StrictHostKeyChecking yes
CONF
export OLVO_SSH="ssh -F $work/ssh_config"
sleep 1

entries=$(find "$tree" | wc -l)
json="$work/times.json"
hyperfine -N --warmup 1 --runs "$runs" --export-json "$json" \
  "$scan $tree" "$scan --compare $work/before.json $tree" \
  "$scan --export $work/out.json $tree" "$scan --remote bench:$tree" \
  "ssh -F $work/ssh_config bench true" >/dev/null
echo "## $(date -u +%Y-%m-%d), $(nproc) cores, Linux $(uname -r)"
echo
echo "Tree: \`$tree\`, $entries entries; the earlier dump is of the same tree. $runs runs each."
echo
python3 "$here/table.py" "$json" "ratio to olvo-scan"
echo
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
plain=$(peak "$scan" "$tree")
cmp=$(peak "$scan" --compare "$work/before.json" "$tree")
echo "Peak resident set: scan $plain KB, compare $cmp KB ($(python3 -c "print(f'{$cmp/$plain:.2f}')")x)."
