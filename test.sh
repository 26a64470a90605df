#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds, and runs every test through
# ctest: on the release build (then builds the .deb and checks it), under the address
# and undefined-behaviour sanitizers, (engine, platform and command line) under the
# thread sanitizer, and for Windows under Wine (the window too, with Qt for Windows
# built from Debian's source once). Idempotent; fast when nothing changed.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/check-format.sh
./scripts/check-layers.sh
# The same check in a copy of the sources without git, as an unpacked archive is.
if command -v git >/dev/null 2>&1 && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  archive=$(mktemp -d)
  trap 'rm -rf "$archive"' EXIT
  git archive HEAD | tar -x -C "$archive"
  (cd "$archive" && GIT_DIR=/nonexistent ./scripts/check-format.sh)
fi
for preset in default asan tsan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j "$(nproc)"
  # The package is made from the release build and checked once.
  if [ "$preset" = default ]; then ./scripts/check-package.sh; fi
done
# Windows: olvo-scan.exe and the engine, platform and command-line tests, cross-built
# with MinGW-w64 and run under Wine.
./scripts/install-deps.sh windows
cmake --preset mingw >/dev/null
cmake --build --preset mingw
# Wine makes its prefix on the first program it runs: once here, before the tests start
# side by side (two first runs racing on a new prefix can fail at start, as a test).
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
if [ -x "$wine" ]; then
  WINEPREFIX="$PWD/build-mingw/wineprefix" WINEDEBUG=-all "$wine" build-mingw/olvo-scan.exe \
    --version >/dev/null 2>&1 || true
fi
# A Wine process now and then ends at once without running its test, or stays after its
# test passed (seen once in about ten runs, never on Linux): such a test is run again, up
# to three times in all, and fails only when every run fails.
ctest --preset mingw -j "$(nproc)" --repeat until-pass:3
# The window for Windows, with Qt for Windows built from Debian's source (once: it is
# kept between runs), packed as a Windows user downloads it and run under Wine; passed
# over, with a line, where Debian's archive cannot be reached.
if qt=$(./scripts/build-qt-windows.sh); then
  cmake --preset mingw-window -DOLVO_QT_WINDOWS="$qt" >/dev/null
  cmake --build --preset mingw-window --target olvo olvo-scan
  ./scripts/windows-package.sh build-mingw-window "$qt"
  # Like the tests above, a run that Wine cut short is run again (up to three runs).
  again() { "$@" || "$@" || "$@"; }
  again ./tests/windows/window_clicks.sh build-mingw-window/dist
  again ./tests/windows/window_smoke.sh build-mingw-window/dist build-mingw-window/olvo-windows-*-setup.exe
  # Every window test suite of the Windows build, each under Wine in an X server and a
  # prefix of its own, side by side.
  suites="about columns copies exclude find form map picker reports settings shared"
  for suite in $suites; do targets+=("olvo-ui-$suite-tests"); done
  cmake --build --preset mingw-window --target "${targets[@]}"
  export -f again
  printf '%s\n' $suites | xargs -P "$(nproc)" -I{} \
    bash -c 'again ./tests/windows/ui_test.sh "build-mingw-window/tests/olvo-ui-$0-tests.exe"' {}
else
  echo "test.sh: Qt for Windows could not be built here: the window for Windows is passed over"
fi
