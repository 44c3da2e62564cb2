#!/usr/bin/env bash
# Builds the tests with one sanitiser in a folder of its own and runs them all.
#   scripts/sanitize.sh asan   AddressSanitizer with UndefinedBehaviorSanitizer, in build-asan/
#   scripts/sanitize.sh tsan   ThreadSanitizer, in build-tsan/
# Any report fails its test. Known reports from JUCE itself are suppressed in scripts/sanitize.supp.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/not-root.sh

kind=${1:-}
case "$kind" in
  asan) option=JOVRIN_ASAN ;;
  tsan) option=JOVRIN_TSAN ;;
  *) echo "usage: $0 asan|tsan [ctest arguments]" >&2; exit 2 ;;
esac
shift

bash scripts/setup.sh
jobs=${JOBS:-$(nproc)}
dir=build-$kind
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -D$option=ON -DJOVRIN_BUILD_BENCH=OFF
cmake --build "$dir" --parallel "$jobs"

# Each sanitiser refuses suppression kinds it does not know, so each gets its own lines of the one file.
supp=$(mktemp -d)
trap 'rm -rf "$supp"' EXIT
grep -E '^leak:' scripts/sanitize.supp > "$supp/lsan" || true
grep -E '^(race|race_top|thread|mutex|signal|deadlock|called_from_lib):' scripts/sanitize.supp > "$supp/tsan" || true
grep -E '^(undefined|alignment|bool|bounds|builtin|enum|float-cast-overflow|float-divide-by-zero|function|integer-divide-by-zero|nonnull-attribute|null|object-size|pointer-overflow|return|returns-nonnull-attribute|shift|shift-base|shift-exponent|signed-integer-overflow|unreachable|vla-bound|vptr):' scripts/sanitize.supp > "$supp/ubsan" || true

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
# GCC 12's LeakSanitizer crashes walking the thread-local storage a hosted VST3 binary allocated; without
# thread-local storage as roots it can only report more, never less.
export LSAN_OPTIONS=suppressions=$supp/lsan:print_suppressions=0:use_tls=0
export UBSAN_OPTIONS=suppressions=$supp/ubsan:print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=suppressions=$supp/tsan:halt_on_error=1:second_deadlock_stack=1

cd "$dir"
run=(ctest --output-on-failure --parallel "$jobs" "$@")
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run > /dev/null; then
  run=(xvfb-run -a -s '-screen 0 1920x1200x24' "${run[@]}")
fi
"${run[@]}"
