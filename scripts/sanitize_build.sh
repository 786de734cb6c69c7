# shellcheck shell=bash disable=SC2154
# SPDX-License-Identifier: MIT
# Sourced by scripts/sanitize and fuzz/run, after scripts/ccache.sh: configures
# the one clang build both use (build-sanitize/), in which every file carries
# AddressSanitizer, UBSan and libFuzzer's coverage (DECKHAND_BUILD_FUZZ), so
# the test programs and the fuzz targets come from the same objects.
# -O1 with line tables: the usual level for the sanitizers, quick enough to
# fuzz, and reports name their lines; a full -g is not read there. The test
# programs' own files at -O0: their time at -O1 goes to the assertions' code.
#   sanitize_configure DIR PANEL   PANEL: ON adds the Qt window and its tests
sanitize_configure() {
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Sanitize \
    -DCMAKE_CXX_FLAGS_SANITIZE="-O1 -gline-tables-only" -DDECKHAND_TEST_OPTIONS=-O0 \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${deckhand_launcher[@]}" \
    -DDECKHAND_BUILD_FUZZ=ON -DDECKHAND_WERROR=ON -DDECKHAND_BUILD_BENCH=OFF \
    -DDECKHAND_BUILD_PANEL="$2" >/dev/null
}
