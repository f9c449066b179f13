# shellcheck shell=bash
# What the peer-to-peer and player benches share, sourced after
# set -euo pipefail: a round's clock, the median of the rounds, the ratio of
# two figures and the machine's load line.

bench_now() { date +%s.%N; }
# Seconds since a bench_now reading.
bench_since() { awk -v a="$1" -v b="$(bench_now)" 'BEGIN { printf "%.3f", b - a }'; }
# The median of the numbers given (of an even count, the lower middle one).
bench_median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
bench_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# bench_load WHEN: the load averages, which say how busy the machine was.
bench_load() { echo "load average $1: $(cut -d' ' -f1-3 /proc/loadavg)"; }
