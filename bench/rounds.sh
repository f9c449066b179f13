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
# bench_cpu: the processor, its CPUs and whether SHA-1 runs on its SHA
# instructions, which a figure of anything that hashes depends on. libcrypto
# uses them where the processor has them unless OPENSSL_ia32cap takes them
# away: OPENSSL_ia32cap=":~0x20000000" runs a processor with them as one
# without (bit 29 of the word after the colon), the way to measure both
# paths on one machine.
bench_cpu() {
  local model has uses cap=${OPENSSL_ia32cap-} word
  model=$(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
  if grep -qw sha_ni /proc/cpuinfo; then has=yes; else has=no; fi
  uses=$has
  if [[ $has == yes && $cap == *:* ]]; then
    word=${cap#*:}
    word=${word%%:*}
    if [[ $word == '~'* ]]; then
      if (((${word#\~}) & 0x20000000)); then uses=no; fi
    elif [[ -n $word ]] && ! (((word) & 0x20000000)); then
      uses=no
    fi
  fi
  echo "cpu: $model, $(nproc) cpus, SHA instructions: $has, SHA-1 on them: $uses" \
    "(OPENSSL_ia32cap ${cap:-unset})"
}
