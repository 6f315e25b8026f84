#!/usr/bin/env bash
# Configures and builds into build/ with every core. Extra arguments go to cmake.
# KESTRO_BUILD_TARGETS (space-separated) builds only those targets;
# KESTRO_BENCH=OFF leaves out the benchmark programs; KESTRO_JOBS sets the
# number of compiles at once (every core unless set). Warnings are errors
# (KESTRO_WERROR=OFF for a compiler whose warnings differ): run.sh, web.sh
# and test.sh build with the same options, so they share one build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${KESTRO_BUILD_DIR:-$root/build}"
# A compiler cache shared by every checkout of the project: paths below the
# checkout are hashed relative to it, so a second clone (or CI's fresh one,
# where its cache folder is kept between runs) compiles only what changed.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
options=("-DKESTRO_WERROR=${KESTRO_WERROR:-ON}")
if [[ -n "${KESTRO_BENCH:-}" ]]; then options+=("-DKESTRO_BENCH=$KESTRO_BENCH"); fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "${options[@]}" "$@" >/dev/null
targets=()
for target in ${KESTRO_BUILD_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$build" --parallel "${KESTRO_JOBS:-$(nproc)}" "${targets[@]}"
