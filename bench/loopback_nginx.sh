# shellcheck shell=bash
# What the download benches share, sourced by them (after set -euo pipefail):
# a scratch folder whose www/ nginx serves on loopback, the CPUs that the
# clients and nginx are pinned to, and nginx's access log settled before it
# is read. nginx's config and free ports come from the scripts' own helper.

# shellcheck source=scripts/lib/loopback_nginx.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/loopback_nginx.sh"

# Sets cpus (the clients'), server_cpus (nginx's) and pin (the clients'
# taskset) from the CPUs this run may use (it may itself run under taskset):
# clients on the last two, nginx on the two before; with fewer than four,
# nginx shares the clients' CPUs. BENCH_CPUS and BENCH_SERVER_CPUS override.
# shellcheck disable=SC2034 # the three are the sourcing script's
bench_pick_cpus() {
  local allowed n last_two two_before
  read -r -a allowed < <(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)))')
  n=${#allowed[@]}
  last_two="${allowed[$((n > 1 ? n - 2 : 0))]},${allowed[$((n - 1))]}"
  two_before=$last_two
  if ((n >= 4)); then two_before="${allowed[$((n - 4))]},${allowed[$((n - 3))]}"; fi
  cpus=${BENCH_CPUS:-$last_two}
  server_cpus=${BENCH_SERVER_CPUS:-$two_before}
  pin=(taskset -c "$cpus")
}

# Makes the scratch folder $dir in the folder $1, with www/ and tmp/ in it;
# it goes, with nginx, when the script exits.
bench_scratch() {
  dir=$(mktemp -d -p "$1")
  chmod 755 "$dir"
  mkdir -p "$dir/www" "$dir/tmp"
  nginx_pid=
  trap bench_cleanup EXIT
}

bench_cleanup() {
  if [[ -n $nginx_pid ]]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}

# bench_nginx_start HTTP URL...: nginx in the scratch folder with the
# caller's HTTP directives (log format, servers) in its http block, on
# server_cpus when they are set; returns once every URL answers (https ones
# through the test CA $dir/ca.pem when there is one).
bench_nginx_start() {
  local http=$1
  shift
  nginx_write_conf "$dir" "$http"
  local on=()
  if [[ -n ${server_cpus:-} ]]; then on=(taskset -c "$server_cpus"); fi
  "${on[@]}" /usr/sbin/nginx -g "daemon off;" -c "$dir/nginx.conf" -p "$dir/" -e "$dir/error.log" &
  nginx_pid=$!
  local ca=()
  if [[ -f $dir/ca.pem ]]; then ca=(--cacert "$dir/ca.pem"); fi
  local up url
  for _ in $(seq 100); do
    up=1
    for url in "$@"; do curl -s -o /dev/null "${ca[@]}" "$url" || up=0; done
    if ((up)); then return; fi
    sleep 0.1
  done
}

# settle_log BASE_URL: waits until nginx has logged every request before a
# marker request of its own (a client may hang up before nginx has finished
# writing to it), so that $dir/access.log holds them all.
settle_marks=0
settle_log() {
  settle_marks=$((settle_marks + 1))
  curl -s -o /dev/null "$1/settle-$settle_marks" || true
  for _ in $(seq 200); do
    if grep -q "/settle-$settle_marks\$" "$dir/access.log"; then return; fi
    sleep 0.05
  done
}
