# shellcheck shell=bash disable=SC2034
# SPDX-License-Identifier: MIT
# Sourced by the build scripts: sets deckhand_launcher to the CMake argument
# that puts a compiler launcher in front of the compiler: the one named in
# $CMAKE_CXX_COMPILER_LAUNCHER, else ccache when it is installed, none with
# DECKHAND_CCACHE=0.
if [ -n "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ]; then
  deckhand_launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER="$CMAKE_CXX_COMPILER_LAUNCHER")
elif [ "${DECKHAND_CCACHE:-1}" != 0 ] && command -v ccache >/dev/null; then
  deckhand_launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
else
  deckhand_launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=)
fi
# ccache caches a compile that uses a precompiled header only with these.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros}
