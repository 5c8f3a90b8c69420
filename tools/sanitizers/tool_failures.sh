# Sourced by tools/sanitize.sh. LeakSanitizer's own tracer, which stops every thread for the leak
# check at the exit, now and then crashes on a busy machine ("Tracer caught signal 11"): the tool
# failed, it found nothing. Each test's reports, its children's too, go to files named
# report.<test>.<pid> (tests/CMakeLists.txt appends the log path per test), so every report
# belongs to one test. A test runs once more only when all it shows is that crash.

# The name of a test as it stands in its report files' names.
report_name() { printf '%s' "${1//[^A-Za-z0-9_.-]/_}"; }

# The report files of a test.
reports_of() {
  local f base
  base="$2/report.$(report_name "$1")."
  for f in "$base"*; do
    [[ -e $f && ${f#"$base"} =~ ^[0-9]+$ ]] && printf '%s\n' "$f"
  done
  return 0
}

# True when the report holds the tracer's crash and no finding.
tracer_crash_only() {
  grep -qE 'Tracer caught signal|LeakSanitizer has encountered a fatal error' "$1" &&
    ! grep -qE 'ERROR: |runtime error|WARNING: ThreadSanitizer' "$1"
}

# The output of one test in ctest's LastTest.log.
own_output() {
  awk -v t="$1" '/^[0-9]+\/[0-9]+ Testing: / { cur = substr($0, index($0, "Testing: ") + 9) } cur == t' "$2"
}

# tracer_crash_reruns LOGS FAILED_LIST LAST_TEST_LOG CTEST_OUTPUT
# Prints the tests to run once more, one a line, and succeeds, when each failed test, and each
# test that left a report, left only tracer crashes: at least one report, each of them the crash;
# a run that ended with a plain failing exit status (no signal, no time-out) after every one of
# its test cases passed. Anything else (a failed assertion, an abort, a report of a finding, a
# report no test owns, a failed test without a report) fails and prints nothing.
tracer_crash_reruns() {
  local logs=$1 failed_list=$2 last_log=$3 ctest_out=$4
  local -A rerun=() owned=()
  local name f line out
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    name=${line#*:}
    line=$(grep -F " $name " "$ctest_out" | grep -E 'Test +#[0-9]+: ' | tail -1)
    [[ $line == *'***Failed'* && $line != *Exception* && $line != *Timeout* ]] || return 1
    out=$(own_output "$name" "$last_log")
    grep -qF '[  PASSED  ]' <<<"$out" || return 1
    ! grep -qE '\[  FAILED  \]|: Failure$|Aborted|Segmentation fault' <<<"$out" || return 1
    [ -n "$(reports_of "$name" "$logs")" ] || return 1
    rerun[$name]=1
  done <"$failed_list"
  # every report belongs to a test that runs again, or to a test whose reports all are the crash
  for f in "$logs"/*; do
    [ -e "$f" ] || continue
    tracer_crash_only "$f" || return 1
    owned[$f]=
  done
  for name in $(grep -oE 'Test +#[0-9]+: [^ ]+' "$ctest_out" | awk '{print $3}' | sort -u); do
    while IFS= read -r f; do
      [ -n "$f" ] || continue
      unset 'owned[$f]'
      rerun[$name]=1
    done < <(reports_of "$name" "$logs")
  done
  [ ${#owned[@]} -eq 0 ] || return 1
  [ ${#rerun[@]} -gt 0 ] || return 1
  printf '%s\n' "${!rerun[@]}" | sort
}
