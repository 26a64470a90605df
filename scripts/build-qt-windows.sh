#!/usr/bin/env bash
# Builds Qt for 64-bit Windows (MinGW-w64, posix threads) from Debian's own source of
# qt6-base, of the version the host's Qt tools are, into a cache folder that later runs
# reuse while the version and this recipe match: Core, Gui, Widgets, Test, the windows
# and offscreen platforms (the latter, for the tests, draws with the bundled FreeType)
# and the windowsvista style, as shared libraries. The source comes through
# apt-get source from Debian's archive alone, with a source list given to apt for this
# call only (the machine's apt configuration is not changed); apt checks what it
# fetches against the archive's signed index.
#
#   scripts/build-qt-windows.sh        prints the install folder (the cache) when done
#
# OLVO_QT_WINDOWS_CACHE: the cache's parent folder (default /var/cache/olvo-qt-windows).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools 2>/dev/null || true)
[ -n "$version" ] || { echo "build-qt-windows.sh: qt6-base-dev-tools is not installed" >&2; exit 1; }
cache=${OLVO_QT_WINDOWS_CACHE:-/var/cache/olvo-qt-windows}
# The recipe is part of the name: a change to this script builds anew.
recipe=$(cat "$here/build-qt-windows.sh" "$here/../cmake/qt-mingw-w64.cmake" | sha256sum | cut -c1-12)
prefix="$cache/qt-$version-$recipe"
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
work=$(mktemp -d /var/tmp/olvo-qt-windows.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
{
  echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian $codename main"
  echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian $codename-updates main"
  echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian-security $codename-security main"
} >sources.list
mkdir -p lists/partial
apt=(-o "Dir::Etc::SourceList=$work/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$work/lists" -o APT::Sandbox::User=root)
echo "build-qt-windows.sh: fetching qt6-base $version from Debian's archive" >&2
apt-get "${apt[@]}" -qq update >&2
apt-get "${apt[@]}" -qq source --download-only "qt6-base=$version" >&2
dpkg-source --no-check -x qt6-base_*.dsc src >/dev/null  # apt has checked the files
jobs=$(nproc)
cmake -S src -B build -G Ninja -Wno-dev \
  -DCMAKE_TOOLCHAIN_FILE="$here/../cmake/qt-mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix.partial" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DQT_QMAKE_TARGET_MKSPEC=win32-g++ -DBUILD_SHARED_LIBS=ON \
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_xml=OFF -DFEATURE_printsupport=OFF \
  -DFEATURE_concurrent=OFF -DFEATURE_dbus=OFF -DFEATURE_vulkan=OFF -DFEATURE_tabletevent=OFF \
  -DFEATURE_freetype=ON -DFEATURE_system_freetype=OFF -DFEATURE_fontconfig=OFF -DFEATURE_icu=OFF -DFEATURE_glib=OFF \
  -DFEATURE_zstd=OFF -DFEATURE_testlib=ON \
  -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_opengl_dynamic=OFF -DFEATURE_direct2d=ON \
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
  -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF -DFEATURE_system_doubleconversion=OFF \
  -DFEATURE_system_md4c=OFF >"$work/configure.log" 2>&1 ||
  { tail -40 "$work/configure.log" >&2; exit 1; }
cmake --build build --parallel "$jobs" >"$work/build.log" 2>&1 || { tail -40 "$work/build.log" >&2; exit 1; }
rm -rf "$prefix.partial"
cmake --install build >/dev/null
# Beside Qt's DLLs, the MinGW runtime they need; the licences the program ships with.
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  cp "$(x86_64-w64-mingw32-g++-posix -print-file-name=$dll)" "$prefix.partial/bin/"
done
mkdir -p "$prefix.partial/licenses"
cp src/LICENSES/LGPL-3.0-only.txt src/LICENSES/GPL-3.0-only.txt "$prefix.partial/licenses/"
cp src/debian/copyright "$prefix.partial/licenses/qt6-base.copyright"
for pkg in gcc-mingw-w64-x86-64-posix-runtime mingw-w64-x86-64-dev; do
  [ -f "/usr/share/doc/$pkg/copyright" ] && cp "/usr/share/doc/$pkg/copyright" "$prefix.partial/licenses/$pkg.copyright"
done
rm -rf "$prefix"
mv "$prefix.partial" "$prefix"
touch "$prefix/.complete"
# Builds of other versions or recipes are not used again.
find "$cache" -mindepth 1 -maxdepth 1 -name 'qt-*' ! -path "$prefix" -exec rm -rf {} +
echo "$prefix"
