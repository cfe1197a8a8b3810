#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite, then the sanitizer runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
bash scripts/build.sh
(cd "${BUILD_DIR:-build}" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 --timeout 600)
# Then the sanitizer runs: the whole suite under ASan + UBSan, the threaded tests under TSan.
if [ "${SKIP_SANITIZERS:-0}" != 1 ]; then
  bash scripts/sanitize.sh address
  bash scripts/sanitize.sh thread
fi
