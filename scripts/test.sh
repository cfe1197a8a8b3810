#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite, then the sanitizer runs.
# Each part prints how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
t0=$(date +%s)
bash scripts/setup-deps.sh
t1=$(date +%s)
bash scripts/build.sh
t2=$(date +%s)
status=0
# Most tests wait on a virtual lidar in real time rather than compute: four at once (fewer on
# a smaller machine) keep the run short without loading the machine.
jobs=${TEST_JOBS:-$(( $(nproc) < 4 ? $(nproc) : 4 ))}
(cd "${BUILD_DIR:-build}" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$jobs" --timeout 600) || status=$?
t3=$(date +%s)
echo "test.sh: packages $((t1 - t0)) s, build $((t2 - t1)) s, tests $((t3 - t2)) s"
[ "$status" = 0 ] || exit "$status"
# Then the sanitizer runs: the whole suite under ASan + UBSan, the threaded tests under TSan.
if [ "${SKIP_SANITIZERS:-0}" != 1 ]; then
  bash scripts/sanitize.sh address
  bash scripts/sanitize.sh thread
fi
echo "test.sh: whole run $(( $(date +%s) - t0 )) s"
