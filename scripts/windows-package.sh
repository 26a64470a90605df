#!/usr/bin/env bash
# What a Windows user downloads: BUILD/dist holds olvo.exe and olvo-scan.exe with the
# DLLs they need (Qt's, its windows platform and windowsvista style, the MinGW runtime),
# qt.conf and the licences; BUILD/olvo-windows-VERSION.zip is that folder, zipped, and
# BUILD/olvo-windows-VERSION-setup.exe its installer (scripts/olvo-installer.nsi).
#
#   scripts/windows-package.sh BUILD QT      (QT: scripts/build-qt-windows.sh's folder)
set -euo pipefail
build=$1
qt=$2
version=$(sed -n 's/^project(Olvo VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt")
dist="$build/dist"
rm -rf "$dist"
mkdir -p "$dist/platforms" "$dist/styles" "$dist/licenses"
cp "$build/olvo.exe" "$build/olvo-scan.exe" "$dist/"
for dll in Qt6Core Qt6Gui Qt6Widgets libstdc++-6 libgcc_s_seh-1 libwinpthread-1; do
  cp "$qt/bin/$dll.dll" "$dist/"
done
cp "$qt/plugins/platforms/qwindows.dll" "$dist/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$dist/styles/"
cp "$qt/licenses/"* "$dist/licenses/"
x86_64-w64-mingw32-strip "$dist"/*.exe "$dist"/*.dll "$dist"/platforms/*.dll "$dist"/styles/*.dll
# Text in line edits and spin boxes draws through DirectWrite (GDI draws none under Wine).
printf '[Platforms]\r\nWindowsArguments = fontengine=directwrite\r\n' >"$dist/qt.conf"
zip="$(realpath "$build")/olvo-windows-$version.zip"
rm -f "$zip"
(cd "$dist" && cmake -E tar cf "$zip" --format=zip -- *)
echo "$zip"
setup="$(realpath "$build")/olvo-windows-$version-setup.exe"
makensis -V2 -DVERSION="$version" -DDIST="$(realpath "$dist")" -DOUT="$setup" \
  "$(dirname "$0")/olvo-installer.nsi" >/dev/null
echo "$setup"
