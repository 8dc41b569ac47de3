#!/bin/sh
# Runs a test binary under umockdev-wrapper; ASan must accept the preloaded library, and TSan is
# told to leave the races inside umockdev, GLib and libudev to them.
here="$(cd "$(dirname "$0")" && pwd)"
wrapper="$1"
shift
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$here/tsan.supp"
exec "$wrapper" "$@"
