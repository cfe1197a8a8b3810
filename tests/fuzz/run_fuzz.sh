#!/usr/bin/env bash
# Builds one libFuzzer target with clang (libFuzzer, ASan, UBSan) and runs it briefly.
# Usage: run_fuzz.sh NAME SECONDS WORK_DIR SOURCE_DIR [--qt|--] FUZZ_SOURCE [PROJECT_SOURCES...]
#   The corpus starts from tests/fuzz/seeds/NAME (when present) and grows in WORK_DIR/corpus;
#   crashes are kept in WORK_DIR. --qt compiles and links against Qt5Core.
# For a longer run, call the built program directly, e.g.
#   build/tests/fuzz/decoder/fuzz_decoder -max_total_time=3600 build/tests/fuzz/decoder/corpus
set -euo pipefail
name=$1
seconds=$2
work=$3
src=$4
shift 4
# Every target compiles with the same flags (Qt's include paths, position-independent code),
# so ccache hands the objects of shared sources from one target to the next.
qtlibs=()
if [ "$1" = "--qt" ]; then qtlibs=($(pkg-config --libs Qt5Core)); fi
shift
CXX=${FUZZ_CXX:-clang++}
if ! command -v "$CXX" >/dev/null; then
  echo "fuzz: $CXX not found" >&2
  exit 1
fi
launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(ccache); fi
flags=(-std=c++17 -O1 -g -fPIC -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined
       -I"$src/driver" -I"$src/sim" -I"$src/cli" -I"$src/scan/core" $(pkg-config --cflags Qt5Core))
mkdir -p "$work/obj" "$work/corpus"

# One object per source, two compilers at a time; targets take turns (the suite may start
# several at once) so that each finds the objects of the one before in ccache.
exec 9>"$(dirname "$work")/.compile.lock"
flock 9
objects=()
for s in "$@"; do objects+=("$work/obj/$(echo "$s" | sed "s|^$src/||; s|/|_|g").o"); done
i=0
pids=()
for s in "$@"; do
  "${launcher[@]}" "$CXX" "${flags[@]}" -fsanitize=fuzzer-no-link -c "$s" -o "${objects[$i]}" &
  pids+=($!)
  i=$((i + 1))
  if [ ${#pids[@]} -ge 2 ]; then wait "${pids[0]}"; pids=("${pids[@]:1}"); fi
done
for p in "${pids[@]}"; do wait "$p"; done
"$CXX" "${flags[@]}" -fsanitize=fuzzer "${objects[@]}" "${qtlibs[@]}" -lcrypto -lzstd -llz4 -lutil -lpthread -o "$work/fuzz_$name"
flock -u 9

if [ -d "$src/tests/fuzz/seeds/$name" ]; then cp -n "$src/tests/fuzz/seeds/$name"/* "$work/corpus/" 2>/dev/null || true; fi
log="$work/last_run.log"
status=0
(cd "$work" && ./fuzz_"$name" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 corpus) >"$log" 2>&1 || status=$?
tail -n 25 "$log"
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
echo "fuzz $name: ${runs:-0} executions in $seconds s"
exit $status
