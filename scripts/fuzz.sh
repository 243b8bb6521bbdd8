#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer) in
# build/fuzz and runs every target, then prints executions and coverage per target.
#
#   scripts/fuzz.sh [--short]        each target at most 20 seconds on the stored corpus (CI);
#                                    new inputs go to a scratch folder that is then removed
#   scripts/fuzz.sh --long SECONDS   each target SECONDS seconds; new inputs are kept in
#                                    build/fuzz/corpus/<target>, crashes in build/fuzz/artifacts
#   scripts/fuzz.sh --corpus         only rewrites the stored seeds in fuzz/corpus/ and the
#                                    regression inputs in fuzz/regressions/
#
# Every run starts from the stored seeds (fuzz/corpus/<target>), the regression inputs
# (fuzz/regressions/<target>) and the large seeds (whole pictures with 4Base, 16Base and 64Base
# residuals, big documents), which make_corpus writes into build/fuzz/large-seeds whenever
# make_corpus has been built again since it last wrote them.
#
# FUZZ_TARGETS (names separated by spaces) runs only those targets.
# FUZZ_JOBS targets run side by side (default: all of them for --short, half the cores for
# --long). The exit status is 1 when any target found a crash, a hang (an input that takes longer
# than its target's limit, timeout_for below) or a leak.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

mode=short
seconds=20
case "${1:-}" in
  ""|--short) ;;
  --long)
    mode=long
    seconds=${2:?"usage: $0 --long SECONDS"}
    [[ "$seconds" =~ ^[0-9]+$ ]] || { echo "fuzz: SECONDS must be a whole number" >&2; exit 2; } ;;
  --corpus) mode=corpus ;;
  *) echo "usage: $0 [--short | --long SECONDS | --corpus]" >&2; exit 2 ;;
esac

build="$root/build/fuzz"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DIR_PCD_FUZZ=ON \
  -DIR_PCD_BUILD_TESTS=OFF -DIR_PCD_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_all

large="$build/large-seeds"
stamp="$large/.written"
if [ "$mode" = corpus ]; then
  rm -rf "$root/fuzz/corpus" "$root/fuzz/regressions" "$large"
  "$build/fuzz/make_corpus" "$root/fuzz/corpus" "$large" "$root/fuzz/regressions"
  touch "$stamp"
  du -sh "$root/fuzz/corpus"/* "$root/fuzz/regressions"/*
  exit 0
fi
# Making the large seeds takes about a minute in this build (whole 64Base sets); they depend
# on nothing but make_corpus, so they are written again only when it has changed.
if [ ! -f "$stamp" ] || [ "$build/fuzz/make_corpus" -nt "$stamp" ]; then
  rm -rf "$large"
  "$build/fuzz/make_corpus" - "$large"
  touch "$stamp"
fi

# The longest input a target is given: room for its largest seed (a whole 16Base Image Pac is
# 3.4 MiB, a 64Base set with classes 4 and 5 in its extension 16.5 MiB, the largest document
# 8 MiB).
max_len_for() {
  case "$1" in
    sixty_four_base_walk) echo $((20 << 20)) ;;
    image_pac|import) echo $((4 << 20)) ;;
    sixteen_base) echo $((3 << 20)) ;;
    four_base|file_info) echo $((1 << 20)) ;;
    storage) echo $((9 << 20)) ;;
    *) echo 65536 ;;
  esac
}

# Seconds an input may take before it counts as a hang. Under the sanitizers and coverage
# counters a whole 16Base picture takes a few seconds and a whole 64Base picture 10 to 15, and
# a walk compared with the whole picture costs two of them.
timeout_for() {
  case "$1" in
    sixty_four_base_walk) echo 120 ;;
    image_pac|import) echo 30 ;;
    *) echo 10 ;;
  esac
}

targets=()
for dir in "$root"/fuzz/corpus/*/; do
  name=$(basename "$dir")
  if [ -n "${FUZZ_TARGETS:-}" ] && [[ " $FUZZ_TARGETS " != *" $name "* ]]; then continue; fi
  [ -x "$build/fuzz/fuzz_$name" ] && targets+=("$name")
done
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no targets with a stored corpus" >&2; exit 1; }

logs="$build/logs"
mkdir -p "$logs"
scratch=""
if [ "$mode" = short ]; then
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/ir_pcd_fuzz.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
fi

run_target() {
  local name=$1 work artifacts
  if [ "$mode" = short ]; then
    work="$scratch/$name"
    artifacts="$scratch/artifacts/$name/"
  else
    work="$build/corpus/$name"
    artifacts="$build/artifacts/$name/"
  fi
  mkdir -p "$work" "$artifacts"
  local seeds=("$root/fuzz/corpus/$name")
  for extra in "$root/fuzz/regressions/$name" "$large/$name"; do
    [ -d "$extra" ] && seeds+=("$extra")
  done
  # New inputs land in the first folder; the stored seeds are only read.
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout="$(timeout_for "$name")" -rss_limit_mb=3072 \
    -max_len="$(max_len_for "$name")" -print_final_stats=1 -artifact_prefix="$artifacts" \
    "$work" "${seeds[@]}" >"$logs/$name.log" 2>&1
}

# Short runs go side by side, so they take 20 seconds however many targets there are (the
# 64Base target longer: it first runs its seeds, about a minute and a half); long runs take a
# core each, up to half the machine.
if [ "$mode" = short ]; then
  jobs=${FUZZ_JOBS:-${#targets[@]}}
else
  half=$(( $(nproc) / 2 ))
  jobs=${FUZZ_JOBS:-$(( half > 0 ? half : 1 ))}
fi
declare -A status
pending=("${targets[@]}")
while [ ${#pending[@]} -gt 0 ]; do
  batch=("${pending[@]:0:$jobs}")
  pending=("${pending[@]:$jobs}")
  declare -A pids=()
  for name in "${batch[@]}"; do
    echo "== fuzz_$name: $seconds s"
    run_target "$name" &
    pids[$name]=$!
  done
  for name in "${batch[@]}"; do
    if wait "${pids[$name]}"; then status[$name]=ok; else status[$name]=FAILED; fi
  done
  unset pids
done

failed=0
printf '\n%-20s %12s %8s %8s  %s\n' target executions cov ft result
for name in "${targets[@]}"; do
  log="$logs/$name.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  last=$(grep -E '^#[0-9]+' "$log" | grep -o 'cov: [0-9]* ft: [0-9]*' | tail -n 1 || true)
  cov=$(echo "$last" | awk '{print $2}')
  ft=$(echo "$last" | awk '{print $4}')
  printf '%-20s %12s %8s %8s  %s\n' "$name" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${status[$name]}"
  if [ "${status[$name]}" != ok ]; then
    failed=1
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error|artifact_prefix.*Test unit written)' "$log" | head -n 5 || true
    echo "   log: $log"
  fi
done
exit $failed
