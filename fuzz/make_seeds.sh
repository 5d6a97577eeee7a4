#!/usr/bin/env bash
# Makes the seed corpora of the fuzz targets, at test time, so no media file
# is kept in the repository:
#   fuzz/make_seeds.sh CORPUS_DIR SEEDS_TOOL
# CORPUS_DIR/asf gets a few tiny ASF files made by ffmpeg (WMV, WMA, ASF with
# small data packets) and their protected copies; SEEDS_TOOL
# (pravoly_fuzz_seeds from the fuzz build) adds the header, ini and path
# seeds. An existing corpus keeps what the fuzzers added to it.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 CORPUS_DIR SEEDS_TOOL" >&2
    exit 2
fi
corpus="$1"
seeds_tool="$2"
mkdir -p "$corpus/asf"

media() {
    local name="$1"
    shift
    ffmpeg -hide_banner -nostdin -v error -y "$@" "$corpus/asf/$name"
}

video="testsrc=size=32x24:rate=5"
audio="sine=frequency=440:sample_rate=8000"
media seed-video.wmv -f lavfi -i "$video" -t 0.6 -c:v wmv2 -b:v 20k -packet_size 512
media seed-audio.wma -f lavfi -i "$audio" -t 0.5 -c:a wmav2 -b:a 24k -packet_size 512
media seed-both.asf -f lavfi -i "$video" -f lavfi -i "$audio" -t 0.6 \
    -c:v wmv1 -b:v 20k -c:a wmav1 -b:a 24k -packet_size 600
media seed-mpeg4.asf -f lavfi -i "$video" -t 0.4 -c:v msmpeg4 -b:v 20k -packet_size 256 -f asf

"$seeds_tool" "$corpus" "$corpus"/asf/seed-*
