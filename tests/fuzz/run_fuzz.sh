#!/usr/bin/env bash
# Builds the decoder fuzz target with clang (libFuzzer, ASan, UBSan) and runs it briefly.
# Usage: run_fuzz.sh SOURCE_DIR WORK_DIR [SECONDS]
set -euo pipefail
src=$1
work=$2
seconds=${3:-20}
mkdir -p "$work/corpus"
CXX=${FUZZ_CXX:-clang++}
if ! command -v "$CXX" >/dev/null; then
  echo "fuzz: $CXX not found" >&2
  exit 1
fi
"$CXX" -std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$src/driver" \
  "$src/tests/fuzz/fuzz_decoder.cpp" "$src/driver/packet_decoder.cpp" "$src/driver/protocol.cpp" \
  "$src/driver/timing.cpp" "$src/driver/driver_log.cpp" -o "$work/fuzz_decoder"
# Seeds: a plain packet, an intensity packet, and an in-stream reply between packets.
printf '\x20\xaa\x55\x01\x02\x81\x00\x83\x00\x00\x00\xa0\x0f\xa2\x0f' > "$work/corpus/plain"
printf '\x21\xaa\x55\x00\x01\x81\x00\x81\x00\x00\x00\x80\xa3\x0f' > "$work/corpus/intensity"
printf '\x30\xa5\x5a\x04\x00\x00\x00\x04\xe8\x03\x00\x00\xaa\x55\x00\x01\x81\x00\x81\x00\x00\x00\xa0\x0f' > "$work/corpus/reply"
"$work/fuzz_decoder" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 "$work/corpus" 2>&1 | tail -15
