#!/usr/bin/env bash
# Builds one libFuzzer target with clang and runs it for a number of seconds.
# Usage: scripts/run-fuzz.sh NAME SECONDS   (NAME as in fuzz/CMakeLists.txt, e.g. records)
# Seeds come from fuzz/corpus/NAME; new inputs and crashes stay under build-fuzz/.
# Inputs go up to 1 MiB (FUZZ_MAX_LEN to change it), as the large seeds do
# (scripts/make-large-seeds.py): what peers and files send is that large, and faults of size
# (quadratic reading, deep nesting) only show there.
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:?usage: run-fuzz.sh NAME SECONDS}
seconds=${2:-60}
max_len=${FUZZ_MAX_LEN:-1048576}

bash scripts/install-deps.sh --fuzz
if [[ ! -f build-fuzz/build.ninja ]]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_FUZZ=ON
fi
cmake --build build-fuzz --target "fuzz_${name}"

corpus=build-fuzz/corpus/${name}
mkdir -p "$corpus" build-fuzz/artifacts
[[ -d fuzz/corpus/${name} ]] && cp -n fuzz/corpus/${name}/* "$corpus"/ 2>/dev/null || true
dict=()
[[ -f fuzz/${name}.dict ]] && dict=(-dict="fuzz/${name}.dict")
exec "build-fuzz/bin/fuzz_${name}" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix=build-fuzz/artifacts/ "${dict[@]}" "$corpus"
