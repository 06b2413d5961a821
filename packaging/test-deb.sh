#!/usr/bin/env bash
# Builds the Debian package in a build folder of its own, checks it with lintian and its desktop entry
# with desktop-file-validate, installs it, and runs the installed program (its version, and the demo,
# which proves the installed demo lecture is found). The package is removed again afterwards unless
# KEEP_INSTALLED=1. Needs root or sudo for the install.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$src/build-deb}
say() { printf '[test-deb] %s\n' "$*"; }

if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DTESSALY_BUILD_TESTS=OFF -DTESSALY_BUILD_BENCH=OFF -DTESSALY_WARNINGS_AS_ERRORS="${TESSALY_WERROR:-OFF}" \
  ${CMAKE_CXX_COMPILER_LAUNCHER:+-DCMAKE_CXX_COMPILER_LAUNCHER=$CMAKE_CXX_COMPILER_LAUNCHER}
cmake --build "$build" -j"${JOBS:-$(nproc)}"
rm -f "$build"/tessaly_*.deb
(cd "$build" && cpack -G DEB)
deb=$(ls "$build"/tessaly_*.deb)
say "built $deb"

dpkg-deb --field "$deb" Depends | grep -q 'libqt6core6' || { say "no library dependencies declared"; exit 1; }
contents=$(dpkg-deb --contents "$deb")
for f in ./usr/bin/tessaly ./usr/libexec/tessaly/tessaly-compose ./usr/libexec/tessaly/tessaly-window \
         ./usr/share/applications/org.tessaly.Tessaly.desktop \
         ./usr/share/metainfo/org.tessaly.Tessaly.metainfo.xml \
         ./usr/share/icons/hicolor/scalable/apps/org.tessaly.Tessaly.svg ./usr/share/man/man1/tessaly.1.gz ./usr/share/doc/tessaly/copyright \
         ./usr/share/doc/tessaly/changelog.gz \
         ./usr/share/tessaly/demo/schedule.json ./usr/share/tessaly/demo/lecture.m4a; do
  grep -q " $f\$" <<<"$contents" || grep -q " $f " <<<"$contents" || { say "missing from the package: $f"; exit 1; }
done

# Debian's own checks of what the package holds: no error and no warning (its notes, "I:", are
# suggestions, such as hardening flags that Debian's own build tools add).
lintian --fail-on error,warning "$deb"
unpacked=$(mktemp -d)
dpkg-deb --extract "$deb" "$unpacked"
desktop-file-validate "$unpacked/usr/share/applications/org.tessaly.Tessaly.desktop"
rm -rf "$unpacked"
say "lintian and desktop-file-validate are content"

if [ "${KEEP_INSTALLED:-0}" != 1 ]; then
  trap '$SUDO apt-get remove -y tessaly >/dev/null || true' EXIT
fi
# Only what the package needs: recommended extras would change the machine beyond the test.
$SUDO apt-get install -y --no-install-recommends "$deb"

say "$(/usr/bin/tessaly --version)"
/usr/bin/tessaly compose --version
workdir=$(mktemp -d)
video=$(cd "$workdir" && /usr/bin/tessaly demo --workdir "$workdir/demo" 2>/dev/null | tail -n 1)
test -s "$video" || { say "the installed demo made no video"; exit 1; }
rm -rf "$workdir"
say "ok"
