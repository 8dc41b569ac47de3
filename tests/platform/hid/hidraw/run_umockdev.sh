#!/bin/sh
# Runs a test binary under umockdev-wrapper; ASan must accept the preloaded library.
wrapper="$1"
shift
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
exec "$wrapper" "$@"
