#!/usr/bin/env bash
# Builds the project with a sanitizer in a directory of its own and runs tests under it;
# any report fails the run.
#   sanitize.sh address   AddressSanitizer + UndefinedBehaviorSanitizer (with leak checks):
#                         the whole suite except the fuzz runs (which have their own ASan
#                         and UBSan build) and the Debian package check, in build-asan/
#   sanitize.sh thread    ThreadSanitizer: the tests labelled "threaded" (driver, acquisition,
#                         command line, main-window connection, driver owner), in build-tsan/;
#                         a threaded test program registers with cloudwend_threaded_program()
# Both trees build only the programs their tests run, at -O1, with the Qt libraries of the
# application (core, ui, plot) as unity builds (their sources compiled together in a few
# translation units): nobody edits code in these trees, so only the build time counts.
# Qt itself is not instrumented: scripts/sanitizers/ holds suppressions for reports inside
# Qt's own libraries and plugins only.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:?usage: sanitize.sh address|thread}
supp="$PWD/scripts/sanitizers"
start=$(date +%s)

case "$mode" in
address)
  dir=${ASAN_BUILD_DIR:-build-asan}
  BUILD_DIR=$dir BUILD_TARGETS=test_programs bash scripts/build.sh -DCLOUDWEND_SANITIZE=ON -DCLOUDWEND_UNITY=ON
  export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=0:strict_init_order=1:check_initialization_order=1"
  export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  selection=(-E '^fuzz_|^debian_package$' -LE '^strict$')
  ;;
thread)
  dir=${TSAN_BUILD_DIR:-build-tsan}
  BUILD_DIR=$dir BUILD_TARGETS=threaded_test_programs bash scripts/build.sh -DCLOUDWEND_TSAN=ON -DCLOUDWEND_UNITY=ON
  export TSAN_OPTIONS="suppressions=$supp/tsan.supp:print_suppressions=0:second_deadlock_stack=1:exitcode=66"
  # The full-disk cases stand a file-size limit in for the full disk; ThreadSanitizer's own
  # runtime faults (SIGBUS) under such a limit, so they run in the other two trees only.
  selection=(-L '^threaded$' -E 'WriteErrorsOnAFullDisk|FullDiskEnds')
  ;;
*)
  echo "sanitize.sh: unknown mode '$mode' (address or thread)" >&2
  exit 2
  ;;
esac

built=$(date +%s)
cd "$dir"
status=0
jobs=${TEST_JOBS:-$(( $(nproc) < 4 ? $(nproc) : 4 ))}
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$jobs" --timeout 900 "${selection[@]}" || status=$?
end=$(date +%s)
echo "sanitize.sh $mode: build $((built - start)) s, tests $((end - built)) s"
exit $status
