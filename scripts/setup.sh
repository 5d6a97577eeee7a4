#!/usr/bin/env bash
# Installs what this machine lacks, builds Pravoly, then starts it or runs
# every test.
#   scripts/setup.sh run    build and start Pravoly
#   scripts/setup.sh test   build and run the whole test suite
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
    qt6-base-dev libgl-dev qt6-translations-l10n
    libssl-dev
    libgtest-dev
    ffmpeg openssl
    xvfb xauth xdotool x11-utils
    fonts-wqy-microhei locales
    dpkg-dev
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

build_dir="${PRAVOLY_BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir"

case "$mode" in
    run)
        exec "$build_dir/bin/Pravoly"
        ;;
    test)
        ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" --timeout 600
        ;;
esac
