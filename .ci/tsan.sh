#!/usr/bin/env bash
# ThreadSanitizer run of the tests that stream from simulated heads: the
# driver layer's own concurrency tests, the camera library's acquisition
# tests, the 1394 grabber's tests, the fault table and the capture-race
# suite, and the matcher's and speckle filter's worker bands. Only those
# executables are built; ctest then runs what was built.
# Fails on any test failure and on any ThreadSanitizer report (a report
# ends the test process with exit code 66).
#   TSAN_BUILD   build folder (default: build-tsan beside this clone's root)
#   TSAN_JOBS    parallel builds and tests (default: nproc)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${TSAN_BUILD:-$ROOT/build-tsan}
JOBS=${TSAN_JOBS:-$(nproc)}
TARGETS=(sim1394_tests lensbox_tests hlm_grabber_tests fault_table_tests capture_race_tests zelsolve_tests zel_rect_tests)

echo "== ThreadSanitizer build ($BUILD)"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_TSAN=ON \
  -DZEL_BUILD_BENCH=OFF -DZEL_WERROR=ON >/dev/null
cmake --build "$BUILD" -j"$JOBS" --target "${TARGETS[@]}"

# Tests of executables this run did not build are listed as <name>_NOT_BUILT:
# leave them out, and the check of the viewer program's load-time libraries
# (the viewer is not built here). halt_on_error makes the first report fail its test.
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 history_size=4 ${TSAN_OPTIONS:-}"
echo "== ThreadSanitizer tests"
ctest --test-dir "$BUILD" --output-on-failure -j"$JOBS" -E '_NOT_BUILT$|^viewer_loads_without_camera_library$' --timeout 600
