#!/usr/bin/env bash
# Installs what this machine lacks, builds Pravoly, then starts it or runs
# every test.
#   scripts/setup.sh run    build and start Pravoly
#   scripts/setup.sh test   build and run the whole test suite, then the unit
#                           tests again under AddressSanitizer and
#                           UndefinedBehaviorSanitizer (build-asan/), then each
#                           fuzz target for a bounded time (build-fuzz/)
#   scripts/setup.sh build  build only
# Run it as root or as a user who may use sudo; packages are installed only
# when one is missing, so a second run goes straight to the build.
set -euo pipefail

mode="${1:-build}"
case "$mode" in
    run | test | build) ;;
    *)
        echo "usage: $0 run|test|build" >&2
        exit 2
        ;;
esac

cd "$(dirname "$0")/.."

packages=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev libgl-dev qt6-translations-l10n libmpv-dev qt6-webengine-dev
    libssl-dev libcli11-dev nlohmann-json3-dev
    libgtest-dev
    ffmpeg openssl parallel python3-yaml
    gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-bad gstreamer1.0-libav
    xvfb xauth xdotool x11-utils sqlite3
    fonts-wqy-microhei locales
    dpkg-dev gettext desktop-file-utils groff-base man-db
    clang clang-format libclang-rt-14-dev llvm
    libsqlite3-dev libpq-dev postgresql libcpp-httplib-dev libboost-dev nginx
    chromium
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        sudo=(sudo)
    fi
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

started=$SECONDS
section() {
    printf '\n==== %s (at %d s) ====\n' "$*" "$((SECONDS - started))"
}

# The unit and integration tests again, built by clang with AddressSanitizer
# and UndefinedBehaviorSanitizer and without optimisation (it builds twice as
# fast): any report of either fails its test. Leaks are reported too, but for
# those inside system libraries listed in fuzz/lsan.supp. The Qt dialog tests
# and the end-to-end tests under X are left out; their work is Qt's more than
# ours. The measure of the licence server under attack (label attack) is
# left out too: it measures the server's memory, which the sanitizers'
# shadow memory would swamp; and so are the kill tests of purchases (label
# kill), whose many restarts of real servers are about timing, not memory.
sanitizer_tests() {
    local dir="${PRAVOLY_ASAN_BUILD_DIR:-build-asan}"
    cmake -S . -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRAVOLY_SANITIZE=ON \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O0 -gline-tables-only" \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O0 -gline-tables-only" >/dev/null
    local targets
    mapfile -t targets < <(ninja -C "$dir" -t targets all |
        sed -n 's/^\(pravoly_[a-z_]*_tests\{0,1\}\): phony$/\1/p' |
        grep -Ev '^pravoly_(ui|shell|dialogs|batch_dialog)_tests$')
    cmake --build "$dir" --target "${targets[@]}"
    ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" --timeout 600 \
        -E '_NOT_BUILT$' -LE 'e2e|install|attack|kill'
}

# Every fuzz target for a bounded time (PRAVOLY_FUZZ_SECONDS each, side by
# side), from seed corpora made now; a finding fails the run.
fuzz_targets() {
    local dir="${PRAVOLY_FUZZ_BUILD_DIR:-build-fuzz}"
    cmake -S . -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRAVOLY_FUZZ=ON -DPRAVOLY_BUILD_TESTS=OFF \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" >/dev/null
    cmake --build "$dir" --target pravoly_fuzz_all
    fuzz/run_fuzzers.sh "$dir" "${PRAVOLY_FUZZ_SECONDS:-15}"
}

build_dir="${PRAVOLY_BUILD_DIR:-build}"
if [ "$mode" = test ]; then
    section "Build ($build_dir/)"
fi
# The test command fails on any warning of our code's; a build to run
# takes a newer compiler's new warnings as warnings.
werror=OFF
if [ "$mode" = test ]; then
    werror=ON
fi
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPRAVOLY_WERROR="$werror" >/dev/null
cmake --build "$build_dir"

case "$mode" in
    run)
        exec "$build_dir/bin/Pravoly"
        ;;
    test)
        section "Tests ($build_dir/)"
        ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" --timeout 600
        section "Sanitizer build and tests (${PRAVOLY_ASAN_BUILD_DIR:-build-asan}/)"
        sanitizer_tests
        section "Fuzzing (${PRAVOLY_FUZZ_BUILD_DIR:-build-fuzz}/)"
        fuzz_targets
        section "All passed"
        ;;
esac
