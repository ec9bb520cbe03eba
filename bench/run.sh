#!/usr/bin/env bash
# The benchmark: quillomat against the limit program and two baselines on boards of 10,000 to
# 1,000,000 entries, on one CPU; the system calls each makes; a board on a slowed file system.
#
#   bench/run.sh [build-dir]        (default: build; the build must be configured already)
#
# Settings from the environment:
#   REPS=5                      timed runs of every program and mode on the boards of TARGET
#                               entries and more; a smaller board gets proportionally more runs
#                               (REPS x TARGET / entries), since a run of a few milliseconds is
#                               easily disturbed by whatever else the machine does
#   SIZES="10000:100 100000:500 400000:1000 1000000:2000"   entries:directories of each board
#   TARGET=100000               the boards that the ratio targets are judged on (this one and
#   TARGET2=1000000             TARGET2, when it is among SIZES); the call target on TARGET
#   CPU=0                       the one CPU every timed program runs on (taskset -c); empty: any
#   QUILLOMAT=<build-dir>/quillomat   the lister to time
#   SLOWFS_US=200               the delay of each file-system call on the slowed file system
#                               (microseconds); 0 leaves that part out
#
# The system calls are counted with strace (apt-get install strace); without it that part is
# left out, and the script says so.
#
# The mode "ANSI, pty answering" is for diagnosis only: the same pty run, but the benchmark
# answers the cursor-position query the way a real terminal would.
#
# Boards are generated once into <build-dir>/bench-boards and kept until benchgen changes. Every
# run is checked: quillomat's listing, and the limit program's, must equal the baseline's byte for
# byte. The runs of a round alternate between the programs, and each figure is the median of its
# runs, so that a slow moment of the machine falls on all of them alike.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
reps=${REPS:-5}
sizes=${SIZES:-"10000:100 100000:500 400000:1000 1000000:2000"}
target=${TARGET:-100000}
target2=${TARGET2:-1000000}
cpu=${CPU-0}
here=$(cd "$(dirname "$0")" && pwd)

if ! out=$(cmake --build "$build" --target quillomat benchgen baseline limit measure slowfs 2>&1); then
  echo "$out" >&2
  exit 1
fi

q=${QUILLOMAT:-$build/quillomat}
gen=$build/bench/benchgen
base=$build/bench/baseline
limit=$build/bench/limit
pin=()
[[ -n $cpu ]] && pin=(taskset -c "$cpu")
measure=$build/bench/measure
slowfs=$build/bench/libslowfs.so
slow_us=${SLOWFS_US:-200}
scratch=$build/bench-boards
mkdir -p "$scratch"
results=$scratch/results.txt
: >"$results"
sink=$results

# A board: kept when it was made by this very benchgen.
board() {  # name entries dirs [-u]
  local dir=$scratch/$1 stamp=$scratch/$1.stamp
  if [[ -f $stamp && $stamp -nt $gen ]]; then return; fi
  rm -rf "$dir" "$stamp"
  "$gen" ${4:-} "$2" "$3" "$dir" >&2
  touch "$stamp"
}

# One timed run; appends "board mode entries ns kib" to the results.
run() {  # board-name mode entries -- measure-args...
  local name=$1 mode=$2 n=$3
  shift 4
  local line
  line=$("${pin[@]}" "$measure" -C "$scratch/$name" "$@")
  read -r ns kib code <<<"$line"
  if [[ $code != 0 ]]; then
    echo "run.sh: $mode on $name ended with status $code" >&2
    exit 1
  fi
  echo "$name $mode $n $ns $kib" >>"$sink"
}

# quillomat's listing against the baseline's, after every run of it.
check() {  # board-name mode
  if ! cmp -s "$scratch/$1/ALLFILES.TXT" "$scratch/$1.base.txt"; then
    echo "run.sh: the listing of quillomat ($2) on $1 differs from the baseline's:" >&2
    cmp "$scratch/$1/ALLFILES.TXT" "$scratch/$1.base.txt" >&2 || true
    exit 1
  fi
}

# The environment is set by measure itself, so that no env(1) start is timed with quillomat.
console=(-u ANSI -u BBS)
ansi=(-u BBS -e ANSI=1)
pty=(-u BBS -e ANSI=1 -e TERM=xterm)

# One round on a board: every mode once, alternating with the baseline.
round() {  # entries
  local n=$1 m=n$1 u=n$1u
  run "$m" baseline "$n" -- -n -- "$base" "../$m.base.txt"
  run "$m" baseline-dirs "$n" -- -n -- "$base" -d "../$m.dirs.txt"
  cmp -s "$scratch/$m.dirs.txt" "$scratch/$m.base.txt" || {
    echo "run.sh: the two baselines list $m differently" >&2
    exit 1
  }
  run "$m" limit "$n" -- -n -- "$limit" "../$m.limit.txt"
  cmp -s "$scratch/$m.limit.txt" "$scratch/$m.base.txt" || {
    echo "run.sh: the limit program lists $m differently from the baseline" >&2
    exit 1
  }
  run "$m" ansi-file "$n" -- -o "$scratch/$m.stdout" "${ansi[@]}" -- "$q"; check "$m" ansi-file
  run "$m" console "$n" -- -n "${console[@]}" -- "$q"; check "$m" console
  run "$m" console-web "$n" -- -n "${console[@]}" -- "$q" /W /J; check "$m" console-web
  # The same with no old page or document to replace: what giving back their files costs shows
  # as the difference.
  rm -f "$scratch/$m/ALLFILES.HTM" "$scratch/$m/ALLFILES.JSON"
  run "$m" console-web-new "$n" -- -n "${console[@]}" -- "$q" /W /J; check "$m" console-web-new
  run "$m" console-htm "$n" -- -n "${console[@]}" -- "$q" /W; check "$m" console-htm
  run "$m" console-json "$n" -- -n "${console[@]}" -- "$q" /J; check "$m" console-json
  run "$m" console-utf8 "$n" -- -n "${console[@]}" -- "$q" /U
  run "$m" ansi-pty "$n" -- -p "${pty[@]}" -- "$q"; check "$m" ansi-pty
  run "$m" ansi-pty-r "$n" -- -p -r "${pty[@]}" -- "$q"; check "$m" ansi-pty-r
  run "$u" baseline-lower "$n" -- -n -- "$base" -l "../$u.base.txt"
  run "$u" console-upper "$n" -- -n "${console[@]}" -- "$q"; check "$u" console-upper
}

# The start of every program, on a board of one empty directory: what a run costs whatever the
# board holds (the process, its libraries, the configuration, the listing put in place). Time per
# entry is judged net of it.
board n0 0 1
board n0u 0 1 -u
sink=/dev/null
round 0
sink=$results
for ((r = 1; r <= ${STARTS:-30}; r++)); do round 0; done

for s in $sizes; do
  n=${s%%:*} d=${s##*:}
  board "n$n" "$n" "$d"
  board "n${n}u" "$n" "$d" -u
  # An untimed warm-up round fills the page cache and checks the listings once.
  sink=/dev/null
  round "$n"
  sink=$results
  cmp -s "$scratch/n$n.base.txt" "$scratch/n${n}u.base.txt" || {
    echo "run.sh: the two boards of $n entries should list alike" >&2
    exit 1
  }
  runs=$reps
  if ((n < target)); then runs=$(((reps * target + n - 1) / n)); fi
  for ((r = 1; r <= runs; r++)); do round "$n"; done
done

echo
echo "Quillomat benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, ${cpu:+on CPU $cpu only, }$(uname -sr)," \
  "median of $reps runs each (more on smaller boards)"
echo
awk -v target="$target" -v target2="$target2" '
function median(key,   n, i, j, t, a) {
  n = split(vals[key], a, " ")
  for (i = 2; i <= n; i++) { t = a[i] + 0; for (j = i - 1; j >= 1 && a[j] + 0 > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
  return a[int((n + 1) / 2)]
}
{
  key = $3 SUBSEP $2
  vals[key] = vals[key] " " $4
  if (!(key in peak) || $5 > peak[key]) peak[key] = $5
  if (!($3 in seen) && $3 > 0) { seen[$3] = 1; sizes[++nsizes] = $3 }
}
END {
  nmodes = split("baseline baseline-dirs limit ansi-file console console-web console-web-new console-htm console-json console-utf8 ansi-pty ansi-pty-r baseline-lower console-upper", modes, " ")
  ref["baseline-dirs"] = "baseline"; ref["limit"] = "baseline"
  ref["ansi-file"] = "baseline"; lim["ansi-file"] = 0.5; lim2["ansi-file"] = 1.25
  ref["console"] = "baseline"; lim["console"] = 0.5; lim2["console"] = 1.15
  ref["console-web"] = "console"; lim["console-web"] = 1.5
  ref["console-web-new"] = "console"
  ref["console-htm"] = "console"; ref["console-json"] = "console"; ref["console-utf8"] = "console"
  ref["ansi-pty"] = "baseline"; lim["ansi-pty"] = 1.5
  ref["ansi-pty-r"] = "baseline"
  ref["baseline-lower"] = "baseline"
  ref["console-upper"] = "console"; lim["console-upper"] = 1.2
  desc["baseline"] = "baseline"
  desc["baseline-dirs"] = "baseline, folders read"
  desc["limit"] = "limit, the least work"
  desc["ansi-file"] = "ANSI, stdout to a file"
  desc["console"] = "console, no terminal"
  desc["console-web"] = "console, + web page, JSON"
  desc["console-web-new"] = "console, + both, new (info)"
  desc["console-htm"] = "console, + web page (info)"
  desc["console-json"] = "console, + JSON (info)"
  desc["console-utf8"] = "console, UTF-8 text (info)"
  desc["ansi-pty"] = "ANSI, stdout to a pty"
  desc["ansi-pty-r"] = "ANSI, pty answering (info)"
  desc["baseline-lower"] = "baseline, lower-case disk"
  desc["console-upper"] = "console, upper over lower"
  printf "%-8s %-27s %10s %9s %7s %-9s %8s %9s  %s\n", "entries", "mode", "median ms", "us/entry", "ratio", "to", "to limit", "peak MiB", "target"
  fails = 0
  for (s = 1; s <= nsizes; s++) {
    n = sizes[s]
    for (m = 1; m <= nmodes; m++) {
      mode = modes[m]; key = n SUBSEP mode
      if (!(key in vals)) continue
      t = median(key); med[key] = t
      us = t / n / 1000
      t0 = (0 SUBSEP mode) in vals ? median(0 SUBSEP mode) : 0; start[mode] = t0
      per[key] = (t - t0) / n / 1000
      ratio = ""; to = ""; verdict = ""; r2 = ""
      if (mode in ref) {
        r = t / med[n SUBSEP ref[mode]]
        ratio = sprintf("%.2f", r); to = ref[mode]
        if ((mode in lim) && (n == target || n == target2)) {
          ok = r <= lim[mode]; if (!ok) fails++
          verdict = sprintf("<= %.1f %s", lim[mode], ok ? "ok" : "MISSED")
        }
      }
      if (mode ~ /^(ansi|console)/ && mode != "console-upper" && (n SUBSEP "limit") in med) {
        d = t / med[n SUBSEP "limit"]; r2 = sprintf("%.2f", d)
        if ((mode in lim2) && (n == target || n == target2)) {
          ok = d <= lim2[mode]; if (!ok) fails++
          verdict = verdict sprintf(", <= %.2f limit %s", lim2[mode], ok ? "ok" : "MISSED")
        }
      }
      mib = peak[key] / 1024
      if (mode !~ /^(baseline|limit)/ && mib > 16) { verdict = verdict " 16 MiB MISSED"; fails++ }
      printf "%-8s %-27s %10.1f %9.3f %7s %-9s %8s %9.1f  %s\n", n, desc[mode], t / 1e6, us, ratio, to, r2, mib, verdict
    }
  }
  printf "\nTime per entry net of the start (the empty board), against the %d-entry board\n", target
  printf "(target: within 25 %%); the start in ms after each name:\n"

  for (m = 1; m <= nmodes; m++) {
    mode = modes[m]; rk = target SUBSEP mode
    if (!(rk in per)) continue
    line = sprintf("  %-27s %5.1f", desc[mode], start[mode] / 1e6)
    for (s = 1; s <= nsizes; s++) {
      key = sizes[s] SUBSEP mode
      if (!(key in per)) continue
      d = (per[key] / per[rk] - 1) * 100
      bad = mode !~ /^(baseline|limit)/ && mode != "ansi-pty-r" && mode !~ /^console-(htm|json|utf8|web-new)$/ && (d > 25 || d < -25)
      if (bad) fails++
      line = line sprintf("  %dk %+.0f %%%s", sizes[s] / 1000, d, bad ? " MISSED" : "")
    }
    print line
  }
  printf "\n%s\n", fails ? fails " target(s) missed" : "every target of the timing holds"
}' "$results"

# ---- System calls per listed entry, on the board of TARGET entries ----------------------------
m=n$target
listed=$(tail -1 "$scratch/$m.base.txt" | tr -dc 0-9)
echo
if ! command -v strace >/dev/null; then
  echo "System calls: strace not found (apt-get install strace); left out."
else
  dirs=0
  for s in $sizes; do [[ ${s%%:*} == "$target" ]] && dirs=${s##*:}; done
  echo "System calls on the $target-entry board ($listed entries listed in $dirs directories), counted"
  echo "with strace -c -f; \"beyond writes\" leaves out the listing's and the screen's writes (write,"
  echo "pwrite64, fsync); \"start\" is the same count on the empty board (one directory, no entries),"
  echo "and \"per dir\" what each further directory costs beyond it:"
  echo
  printf "%-27s %9s %13s %9s %9s %7s %7s  %s\n" "program" "all" "beyond writes" "per entry" "per listed" \
    "start" "per dir" "target"
  calls() {  # board-name -- [strace -E options] command...: prints "all beyond"
    local board=$1
    shift 2
    local out=$scratch/strace.txt
    (cd "$scratch/$board" && strace -c -f -o "$out" "$@" >/dev/null </dev/null)
    awk '
      # "% time  seconds  usecs/call  calls  [errors]  syscall": the calls are the 4th field.
      $1 ~ /^[0-9.]+$/ && $4 ~ /^[0-9]+$/ && $NF != "total" {
        all += $4
        if ($NF !~ /^(write|pwrite64|writev|pwritev|pwritev2|fsync|fdatasync)$/) beyond += $4
      }
      END { print all + 0, beyond + 0 }' "$out"
  }
  count() {  # desc is-quillomat -- [strace -E options] command... (a baseline's output file last)
    local desc=$1 isq=$2
    shift 3
    local big small
    big=$(calls "$m" -- "$@")
    local args=("$@")
    # The baseline writes where it is told: on the empty board, that board's own file.
    [[ $isq == 0 ]] && args[${#args[@]} - 1]=${args[${#args[@]} - 1]/$m/n0}
    small=$(calls n0 -- "${args[@]}")
    awk -v desc="$desc" -v isq="$isq" -v n="$target" -v listed="$listed" -v dirs="$dirs" \
        -v big="$big" -v small="$small" 'BEGIN {
      split(big, a, " "); split(small, b, " ")
      v = ""
      if (isq == 1) v = a[2] / listed <= 0.05 ? "<= 0.05 ok" : "<= 0.05 MISSED"
      per = dirs > 1 ? sprintf("%.2f", (a[2] - b[2]) / (dirs - 1)) : ""
      printf "%-27s %9d %13d %9.3f %9.3f %7d %7s  %s\n", desc, a[1], a[2], a[2] / n, a[2] / listed, b[2], per, v
    }'
  }
  count "baseline" 0 -- "$base" "../$m.base.txt"
  count "baseline, folders read" 0 -- "$base" -d "../$m.dirs.txt"
  count "limit, the least work" 0 -- "$limit" "../$m.limit.txt"
  count "ANSI, stdout to a file" 1 -- -E BBS -E ANSI=1 "$q"
  count "console, no terminal" 1 -- -E ANSI -E BBS "$q"
fi

# ---- A board on a slowed file system ----------------------------------------------------------
if [[ $slow_us != 0 ]]; then
  echo
  echo "The $target-entry board on a slowed file system: a preloaded shim (bench/slowfs.cpp) sleeps"
  echo "$slow_us us before each file-system call, as a network share's round trip; one run each:"
  echo
  printf "%-27s %10s %9s  %s\n" "program" "ms" "faster" "target"
  slowrun() {  # desc -- measure-args...
    local desc=$1
    shift 2
    local line
    line=$("$measure" -C "$scratch/$m" -e "LD_PRELOAD=$slowfs" -e "SLOWFS_US=$slow_us" "$@")
    read -r ns kib code <<<"$line"
    [[ $code == 0 ]] || { echo "run.sh: $desc on the slowed board ended with status $code" >&2; exit 1; }
    echo "$desc $ns"
  }
  slowbase=$(slowrun baseline -- -n -- "$base" "../$m.base.txt")
  slowdirs=$(slowrun dirs -- -n -- "$base" -d "../$m.dirs.txt")
  slowlimit=$(slowrun limit -- -n -- "$limit" "../$m.limit.txt")
  slowfile=$(slowrun ansi-file -- -o "$scratch/$m.stdout" "${ansi[@]}" -- "$q"); check "$m" "ANSI, slowed"
  slowcon=$(slowrun console -- -n "${console[@]}" -- "$q"); check "$m" "console, slowed"
  b=${slowbase##* }
  for pair in "baseline:$slowbase" "baseline, folders read:$slowdirs" "limit, the least work:$slowlimit" \
              "ANSI, stdout to a file:$slowfile" "console, no terminal:$slowcon"; do
    desc=${pair%%:*} ns=${pair##* }
    awk -v d="$desc" -v ns="$ns" -v b="$b" 'BEGIN {
      f = b / ns; v = ""
      if (d ~ /^(ANSI|console)/) v = f >= 20 ? ">= 20 ok" : ">= 20 MISSED"
      printf "%-27s %10.0f %8.1fx  %s\n", d, ns / 1e6, f, v }'
  done
fi

# ---- The door library on large board files -----------------------------------------------------
# ssm, finduser and readchain at 10,000 and 100,000 records: the time a record should stay flat.
# Then a caller's line on a socket, alone and behind 2 MB of telnet no-ops (well under a second).
if ! out=$(cmake --build "$build" --target doorbench 2>&1); then
  echo "$out" >&2
  exit 1
fi
echo
"$build/bench/doorbench" "$scratch/doorlib"
