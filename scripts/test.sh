#!/usr/bin/env bash
# Sets up, builds (warnings are errors) and runs every test. Extra arguments
# go to ctest.
#
# --sanitize [--only engine,data]: builds with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan/ beside build/ and runs the tests
# there (with --only, just the test executables of those tests/ folders).
# Leaks are reported except those of the third-party libraries named in
# scripts/lsan.supp; undefined behaviour fails the test that reached it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ "${1:-}" != --sanitize ]]; then
  "$root/scripts/setup.sh"
  "$root/scripts/build.sh"
  build="${KESTRO_BUILD_DIR:-$root/build}"
  ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" "$@"
  exit
fi

shift
targets=()
labels=()
if [[ "${1:-}" == --only ]]; then
  [[ $# -ge 2 ]] || { echo "--only needs a list of test folders, e.g. --only engine,data" >&2; exit 2; }
  IFS=, read -r -a folders <<<"$2"
  shift 2
  for folder in "${folders[@]}"; do
    if [[ ! -d "$root/tests/$folder" ]]; then
      echo "No test folder tests/$folder" >&2
      exit 2
    fi
    targets+=("test_$folder")
    labels+=("$folder")
  done
fi

"$root/scripts/setup.sh"
build="${KESTRO_BUILD_DIR:-$root/build}-asan"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1"
# Warnings are the plain build's business: clang's own set does not stop this one.
# The sanitizers' own advice, -O1, and line tables (all a report's stack needs)
# keep this second build quick.
KESTRO_BUILD_DIR="$build" KESTRO_BUILD_TARGETS="${targets[*]}" "$root/scripts/build.sh" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKESTRO_SANITIZE=ON -DKESTRO_WERROR=OFF \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
select=()
if ((${#labels[@]})); then
  select=(--label-regex "^($(IFS='|'; echo "${labels[*]}"))\$")
fi
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" "${select[@]}" "$@"
