#!/usr/bin/env bash
# tools/fuzz/run.sh [SECONDS]: coverage-guided fuzzing of every target for
# SECONDS each (default 60), at most FUZZ_JOBS (default 3) at a time.
# Builds the targets with clang and libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/ (clang is installed when
# missing), starts each from its corpus in tools/fuzz/corpus/<target>/,
# keeps new inputs in build-fuzz/scratch/<target>/ and crashing inputs in
# build-fuzz/findings/<target>/, and prints one line per target: runs and
# executions per second, coverage, findings. Exit 0 when no target found anything.
set -euo pipefail
cd "$(dirname "$0")/../.."

SECONDS_PER_TARGET=${1:-60}
JOBS=${FUZZ_JOBS:-3}
case "$SECONDS_PER_TARGET" in
  '' | *[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac

PACKAGES=(clang libclang-rt-14-dev cmake ninja-build)
missing=()
for p in "${PACKAGES[@]}"; do
  if [ "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)" != "installed" ]; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "run.sh: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

TARGETS=(fuzz_mp4 fuzz_job fuzz_simple_job fuzz_config fuzz_bytestream fuzz_codec_config fuzz_time
         fuzz_yuv_header fuzz_wav fuzz_amr fuzz_avi fuzz_dshow_source fuzz_cut_short fuzz_mpeg_scan
         fuzz_mpeg_tables fuzz_mpeg_pictures fuzz_sound_frame_starts fuzz_status)

# Every library the targets reach is instrumented for coverage and checked
# by the sanitizers; only the targets link libFuzzer's main.
FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
# clang leaves the sanitizer runtime out of shared libraries (the program
# that loads them carries it), so the libraries that insist on resolving
# every symbol at link time are allowed to leave those open.
SHARED_RULE="<CMAKE_CXX_COMPILER> <CMAKE_SHARED_LIBRARY_CXX_FLAGS> <LANGUAGE_COMPILE_FLAGS> <LINK_FLAGS>"
SHARED_RULE+=" <CMAKE_SHARED_LIBRARY_CREATE_CXX_FLAGS> <SONAME_FLAG><TARGET_SONAME> -o <TARGET> <OBJECTS>"
SHARED_RULE+=" <LINK_LIBRARIES> -Wl,-z,undefs"
if [ ! -f build-fuzz/build.ninja ]; then
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$FLAGS" -DCMAKE_CXX_FLAGS="$FLAGS" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
    "-DCMAKE_CXX_CREATE_SHARED_LIBRARY=$SHARED_RULE" \
    -DBUILD_TESTING=OFF -DQM_FUZZ=ON >build-fuzz.configure.log 2>&1 || {
    cat build-fuzz.configure.log >&2
    exit 1
  }
  mv build-fuzz.configure.log build-fuzz/configure.log
fi
built=()
for t in "${TARGETS[@]}"; do
  if ninja -C build-fuzz -t query "$t" >/dev/null 2>&1; then
    built+=("$t")
  else
    echo "$t: not in this tree (its library is not built here)"
  fi
done
cmake --build build-fuzz -j "${FUZZ_BUILD_JOBS:-4}" --target "${built[@]}"

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
mkdir -p build-fuzz/logs

fuzz_one() {
  local t=$1
  mkdir -p "build-fuzz/scratch/$t" "build-fuzz/findings/$t"
  # The first folder receives the new inputs; the corpus in the tree is read only.
  # AddressSanitizer's shadow memory and quarantine come on top of what the
  # target itself holds: the process limit leaves room for them. A single
  # allocation stays bounded well below it (FFmpeg's readers refuse above
  # 256 MB), so one hostile header is found, not the quarantine.
  (cd build-fuzz/bin && exec "./$t" -max_total_time="$SECONDS_PER_TARGET" -rss_limit_mb=3072 -malloc_limit_mb=512 \
    -timeout=10 -print_final_stats=1 -artifact_prefix="../findings/$t/" \
    "../scratch/$t" "../../tools/fuzz/corpus/$t") >"build-fuzz/logs/$t.log" 2>&1 || true
}

running=0
for t in "${built[@]}"; do
  fuzz_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$JOBS" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

total=0
for t in "${built[@]}"; do
  log="build-fuzz/logs/$t.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(grep -ao 'exec/s: [0-9]*' "$log" | tail -1 | sed 's/exec\/s: //')
  cov=$(grep -ao 'cov: [0-9]*' "$log" | tail -1 | sed 's/cov: //')
  found=$(find "build-fuzz/findings/$t" -type f | wc -l)
  total=$((total + found))
  echo "$t: runs ${runs:-0} (${rate:-0}/s), coverage ${cov:-0}, findings $found"
done
[ "$total" -eq 0 ]
