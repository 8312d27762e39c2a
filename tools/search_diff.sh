#!/bin/bash
# The differential test of the partition search at full size: the fast
# search against the plain one on many more generated maps and seg sets than
# the test suite's own run (VORNA_SEARCH_CASES, default 2000).
#
#   search_diff.sh [CASES] [BUILD]     (BUILD defaults to build/)
set -u
cd "$(dirname "$0")/.."
cases=${1:-2000}
build=${2:-build}
[ -x "$build/vorna_tests" ] || { echo "no $build/vorna_tests: build first"; exit 1; }
VORNA_SEARCH_CASES=$cases "$build/vorna_tests" --gtest_filter='SearchTest.*'
