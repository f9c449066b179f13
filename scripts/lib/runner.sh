# The functions scripts/test runs its GoogleTest programs with, apart so
# that scripts/lib/runner_check can try them on fake programs. Sourced;
# expects $cores, and $results, a folder for the runs' outcomes.
# $per_test_seconds bounds a test as ctest would (its time-out, 300 s).
#
# Each run of a program writes what became of its tests into a file of its
# own under $results (runs go side by side); report_tests reads them all
# at the end. A line a test, tab-separated: pass, skip, fail or retry; the
# run's name; the test; and for the others what the test said (for a
# retry, what it said the first time).
runner_lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Runs FUNC once for each line of standard input (its tab-separated words
# as arguments), as many at a time as $at_once (default: the cores); fails
# when any did, naming each line that failed and its status.
# Each job writes its own status into a file of its own, and that file is
# what counts: bash forgets the saved status of a reaped job once a later
# child of the shell is given the same pid, which happens where the pid
# space is small and a run forks more processes than it holds. The slots
# are counted by those files too, so nothing here depends on pids. Each
# reads nothing of standard input: a background job shares it, and a
# program that read it would swallow the lines to come.
each_at_once() {
  local func=$1 line args marks started=0 i rc failed=0
  local -a lines=() running=() still
  marks=$(mktemp -d)
  while IFS= read -r line; do
    IFS=$'\t' read -r -a args <<<"$line"
    # A job's file is written as it ends; while every slot's job lacks
    # one, wait for any child to end.
    while ((${#running[@]} >= ${at_once:-$cores})); do
      still=()
      for i in "${running[@]}"; do [[ -e $marks/$i ]] || still+=("$i"); done
      running=("${still[@]}")
      # No child left (one killed before it wrote its file): nothing to
      # wait for.
      ((${#running[@]} < ${at_once:-$cores})) || wait -n || (($? != 127)) || running=()
    done
    lines+=("$line")
    (rc=0; "$func" "${args[@]}" </dev/null || rc=$?; echo "$rc" >"$marks/$started") &
    running+=("$started")
    started=$((started + 1))
  done
  wait
  for ((i = 0; i < started; i++)); do
    rc=none
    [[ -e $marks/$i ]] && read -r rc <"$marks/$i"
    if [[ $rc != 0 ]]; then
      echo "each_at_once: $func ${lines[$i]//$'\t'/ }: ended with status $rc" >&2
      failed=1
    fi
  done
  rm -rf "$marks"
  return "$failed"
}

# What each test in LOG (GoogleTest's full output) came to, a line each:
# pass NAME, skip NAME MESSAGE or fail NAME MESSAGE. A failure's message is
# the place and first line of its first failed check. The test that started
# and never ended is the one the program crashed or ran out of time in (RC
# is the run's status, BOUND its time limit); the tests after it never ran
# and have no line. A program that failed outside its tests (a leak report
# at its exit) gets a line of its own.
test_outcomes() {
  awk -v rc="$2" -v bound="$3" '
    function said(text) { gsub(/[ \t]+/, " ", text); return substr(text, 1, 240) }
    function name() { n = $4; sub(/,$/, "", n); return n }
    function report(kind, text) { print kind "\t" test (kind == "pass" ? "" : "\t" said(text)); test = "" }
    /^\[ RUN      \] / { test = name(); msg = ""; crash = ""; took = 0; take = 0; next }
    test == "" { if (after == "" && /(ERROR|SUMMARY): /) after = $0; next }
    /^\[       OK \] / && name() == test { report("pass"); next }
    /^\[  SKIPPED \] / && name() == test { report("skip", msg); next }
    /^\[  FAILED  \] / && name() == test { failed = 1; report("fail", msg); next }
    # The first check that failed or skipped: its place and up to four
    # lines of what it said.
    take > 0 && !/^\[|: (Failure|Skipped)$/ { msg = msg (msg == "" || msg ~ / $/ ? "" : " ") $0; take--; next }
    /: (Failure|Skipped)$/ && msg == "" && !took {
      took = 1; take = 4
      if (/Failure$/) { msg = $0; sub(/^.*\//, "", msg); sub(/Failure$/, "", msg) }
      next
    }
    crash == "" && /(ERROR|SUMMARY): |runtime error|terminate called|Segmentation fault/ { crash = $0 }
    END {
      if (test != "") {
        failed = 1
        if (rc == 124 || rc == 137) report("fail", "timed out after " bound "s")
        else report("fail", "crashed (exit status " rc ")" (crash == "" ? "" : ": " crash))
      }
      if (rc != 0 && !failed) {
        test = "(outside its tests)"
        report("fail", "exit status " rc (after == "" ? "" : ": " after))
      }
    }
  ' "$1"
}

# Skips that a CI run (CI=true) may show, those the README names: the inner
# halves of the keyring tests, which their outer test runs again inside a
# keyring session of its own; and, without root, the tests that need
# network or mount namespaces. Any other skip in CI fails its test: a test
# that quietly stopped running is a test lost.
skip_allowed() {
  [[ ${CI:-} == true ]] || return 0
  [[ $1 == "runs inside the keyring session only" ]] && return 0
  # A kernel without the FAT driver cannot mount the volume that test needs.
  [[ $1 == "the kernel has no FAT file system"* ]] && return 0
  local no_root='^(network namespaces|mounting needs root|no (private )?mount namespace|cannot (loop-)?mount)'
  ((EUID != 0)) && [[ $1 =~ $no_root ]]
}

# Outcome lines (standard input) with unexpected skips turned into
# failures.
judge() {
  local kind test msg
  while IFS=$'\t' read -r kind test msg; do
    if [[ $kind == skip ]] && ! skip_allowed "$msg"; then
      printf 'fail\t%s\tskipped in CI: %s\n' "$test" "$msg"
    else
      printf '%s\t%s\t%s\n' "$kind" "$test" "$msg"
    fi
  done
}

# The outcomes of one run of a GoogleTest program, judged.
judged_outcomes() { test_outcomes "$@" | judge; }

# A ctest run (ARGS as ctest takes them) under NAME, its tests' outcomes
# kept with the programs' runs: ctest itself counts a GoogleTest skip as a
# pass, so its JUnit file is read for them (ctest_outcomes.py), and a skip
# the README does not name fails here as anywhere else.
#   ctest_one NAME ARGS...
ctest_one() {
  local name=$1 junit out rc=0
  shift
  junit=$(mktemp) out=$(mktemp -p "$results")
  ctest "$@" --output-junit "$junit" || rc=$?
  python3 "$runner_lib/ctest_outcomes.py" "$junit" | judge |
    awk -F'\t' -v OFS='\t' -v name="$name" '{ $1 = $1 OFS name; print }' >"$out" || rc=1
  rm -f "$junit"
  if grep -q $'^fail\t' "$out"; then
    sed -n $'s/^fail\t[^\t]*\t\([^\t]*\)\t/  \1: /p' "$out"
    rc=1
  fi
  sed -n $'s/^skip\t[^\t]*\t\([^\t]*\)\t/  [  SKIPPED ] \1: /p' "$out"
  return "$rc"
}

# One run of a GoogleTest program (the whole program, or the consecutive
# tests its filter names) as one process: a test that leaves shared state
# behind breaks the tests after it here, where ctest's one process a test
# would hide it. Tried up to TRIES times, each time whole: a flaky test
# then passes only by passing among its neighbours again, and a crash or
# time-out later in the run is met again. What each failed test said on
# the first run is kept, for report_tests to list. Bounded as ctest bounds
# each test, at most 40 min a run. The output is shown when the
# last try fails.
#   program_one TRIES program PROGRAM FOLDER FILTER COUNT
program_one() {
  local tries=$1 program=$3 folder=$4 filter=$5 count=$6 name log out rc try bound ran skips
  local start=$SECONDS
  name=$(basename "$program")
  if ((count == 1)) && [[ $filter != "*" ]]; then
    name="$name $filter"
  elif [[ $filter != "*" ]]; then
    name="$name (part, $count tests)"
  fi
  log=$(mktemp) out=$(mktemp)
  bound=$((count * ${per_test_seconds:-300}))
  ((bound < 2400)) || bound=2400
  for ((try = 1; try <= tries; try++)); do
    rc=0
    (cd "$folder" && timeout -k 10 "$bound" "$program" --gtest_filter="$filter" \
      --gtest_also_run_disabled_tests) >"$log" 2>&1 || rc=$?
    judged_outcomes "$log" "$rc" "$bound" >"$out.$try"
    ((rc != 0)) || ! grep -q '^fail' "$out.$try" || rc=1
    ((rc == 0)) && break
    if ((try < tries)); then
      # In one write, with the failed checks whole: a flaky test's cause
      # shows only here, its second run having passed.
      printf '%s\n' "$name: needed another run; the first said:" \
        "$(sed -n $'s/^fail\t\\([^\t]*\\)\t/  \\1: /p' "$out.$try")" \
        "$(failed_checks "$log")"
    fi
  done
  ((try <= tries)) || try=$tries
  # The last try says what became of each test; the first, what a test
  # that passed at the last needed a second run for.
  {
    awk -F'\t' -v OFS='\t' -v name="$name" '{ $1 = $1 OFS name; print }' "$out.$try"
    if ((try > 1)); then
      awk -F'\t' -v name="$name" 'NR == FNR { if ($1 == "fail") failed[$2] = 1; next }
        $1 == "fail" && !($2 in failed) { print "retry\t" name "\t" $2 "\t" $3 }' "$out.$try" "$out.1"
    fi
  } >"$(mktemp -p "$results")"
  ran=$(grep -m1 -o '[0-9]* tests\? from [0-9]* test suites\? ran' "$log" || true)
  skips=$(sed -n $'s/^skip\t\\([^\t]*\\)\t/  [  SKIPPED ] \\1: /p' "$out.$try")
  if ((rc == 0)); then
    # In one write, so that a run beside it does not come in between.
    printf '%s\n' "$name: ${ran:-ran} in $((SECONDS - start))s" ${skips:+"$skips"}
  else
    # The checks first: a sanitizer's report at the exit fills the tail.
    failed_checks "$log"
    tail -n 80 "$log"
    printf '%s\n' ${skips:+"$skips"} "$name: failed"
  fi
  rm -f "$log" "$out" "$out".*
  return "$rc"
}
# What the failed checks of a run's log said.
failed_checks() { grep -A6 ': Failure$' "$1" | head -n 40 || true; }
unit_one() { program_one 1 "$@"; }
integration_one() { program_one 2 "$@"; }

# The end of the run's report: every test that needed a second run and
# what it said the first time, every skip and every failure, then the
# counts of the programs' tests alone on a line.
report_tests() {
  cat "$results"/* 2>/dev/null | awk -F'\t' '
    function list(title, lines) { if (lines != "") printf "%s\n%s", title, lines }
    $1 == "pass" { passed++ }
    $1 == "skip" { skipped++; skips = skips "  " $2 ": " $3 ": " $4 "\n" }
    $1 == "fail" { failed++; fails = fails "  " $2 ": " $3 ": " $4 "\n" }
    $1 == "retry" { retries = retries "  " $2 ": " $3 ": the first run said: " $4 "\n" }
    END {
      list("tests that passed only on a second run:", retries)
      list("tests skipped:", skips)
      list("tests failed:", fails)
      printf "%d passed, %d failed, %d skipped\n", passed, failed, skipped
    }'
}
