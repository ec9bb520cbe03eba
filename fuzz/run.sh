#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each of them for a set time from its seed corpus.
#
#   bash fuzz/run.sh [SECONDS] [TARGET...]      (default 30 seconds, every target)
#
# The targets run side by side, each for SECONDS. Inputs found along the way go to a working
# corpus in the build folder (the seeds in fuzz/corpus/ stay as committed); a crash, a leak, a
# broken check or a hang leaves its input in build-fuzz/artifacts/<target>/ and makes this
# script fail. Reproduce one with: build-fuzz/fuzz/fuzz_<target> <that file>
set -uo pipefail
cd "$(dirname "$0")/.."
secs=${1:-30}
shift || true
build=${FUZZ_BUILD:-build-fuzz}
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=()
  for f in fuzz/fuzz_*.cpp; do t=${f#fuzz/fuzz_}; targets+=("${t%.cpp}"); done
fi

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DQUILLOMAT_FUZZ=ON -DQUILLOMAT_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
cmake --build "$build" -j "$(nproc)" --target fuzzers >/dev/null || {
  cmake --build "$build" --target fuzzers; exit 1; }

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
pids=()
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  art="$PWD/$build/artifacts/$t"
  mkdir -p "$work" "$art"
  maxlen=4096
  [ "$t" = lister ] && maxlen=8192  # CONFIG.DAT alone is 5660 bytes
  "$build/fuzz/fuzz_$t" "$work" "fuzz/corpus/$t" -max_total_time="$secs" -max_len=$maxlen \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$art/" \
    >"$build/fuzz-$t.log" 2>&1 &
  pids+=($!)
done

fail=0
printf '%-10s %12s %8s  %s\n' target executions exec/s result
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  wait "${pids[$i]}"
  rc=$?
  log="$build/fuzz-$t.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  if [ "$rc" -eq 0 ] && grep -q '^Done ' "$log"; then
    res=ok
  else
    res="FAILED (exit $rc, see $log)"
    fail=1
  fi
  printf '%-10s %12s %8s  %s\n' "$t" "${runs:-?}" "${rate:-?}" "$res"
done
if [ $fail -ne 0 ]; then
  for t in "${targets[@]}"; do
    log="$build/fuzz-$t.log"
    grep -q '^Done ' "$log" && continue
    echo "---- $t"
    grep -E -A25 'ERROR|check failed|runtime error|Test unit written' "$log" | head -60
  done
fi
exit $fail
