#!/usr/bin/env bash
# Installs what is missing, builds the project three times (normal; with AddressSanitizer and
# UndefinedBehaviorSanitizer; the fuzz targets with clang's libFuzzer), runs every test, fuzzes each
# parser for a bounded time (fuzz/run.sh), checks the Debian package of the normal build (lintian,
# install, the installed program's window, removal: tools/package-check.sh) and ends with the normal
# build's tests. Lab tests make network namespaces: run as root.
set -uo pipefail
cd "$(dirname "$0")/.."
bash tools/deps-dev.sh || exit 1
jobs=$(nproc)
bash tools/format-check.sh
format=$?

build() { # dir, extra cmake arguments...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null && cmake --build "$dir" -j"$jobs"
}

build build-asan -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON -DQM_BUILD_UI=ON -DQM_BUILD_BENCH=OFF || exit 1
build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_SANITIZE=OFF -DQM_BUILD_UI=ON -DQM_BUILD_BENCH=ON || exit 1
build build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14 \
  -DQM_FUZZ=ON || exit 1

# Sanitized build: every test but the lab ones (those drive separate processes in namespaces and run
# in the normal build below). Qt's and fontconfig's own allocations that live until exit are not ours.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tools/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest -j"$jobs" -LE lab --output-on-failure --timeout 300)
asan=$?
unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS

# Each parser fuzzed for QM_FUZZ_SECONDS (20 s), after its seeds and kept inputs are replayed.
(cd build-fuzz && ctest -j"$jobs" --output-on-failure)
fuzz=$?

# The Debian package of the normal build, installed, started as a user and removed again.
deb=$(bash tools/package.sh build | tail -n1) && bash tools/package-check.sh "$deb"
package=$?

(cd build && ctest -j"$jobs" --output-on-failure --timeout 300)
normal=$?
[[ $asan -eq 0 ]] || echo "The sanitized build had failing tests (see above)."
[[ $fuzz -eq 0 ]] || echo "A fuzz target failed (see above: the input to keep is named there)."
[[ $package -eq 0 ]] || echo "The package check failed (see above)."
[[ $format -eq 0 ]] || echo "Some sources do not follow .clang-format (see the top): bash tools/format.sh"
exit $((asan != 0 || fuzz != 0 || normal != 0 || package != 0 || format != 0))
