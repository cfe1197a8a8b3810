#!/usr/bin/env bash
# Builds the Debian package in BUILD_DIR and checks it: lintian reports no errors, the
# desktop entry validates, the package holds the expected files, and the three programs
# unpacked from it print their --help, and package, changelog and program say one version. Exit 77 (skipped) when the Debian tools are missing.
set -euo pipefail
build=${1:?usage: check-package.sh BUILD_DIR}
for tool in lintian desktop-file-validate dpkg-deb dpkg-shlibdeps help2man; do
  if ! command -v "$tool" >/dev/null; then
    echo "check-package: $tool is missing (scripts/setup-deps.sh installs it); skipped"
    exit 77
  fi
done
here=$(cd "$(dirname "$0")" && pwd)

rm -f "$build"/cloudwend_*.deb
cmake --build "$build" --target package >/dev/null
deb=$(ls "$build"/cloudwend_*.deb)
echo "package: $deb"
dpkg-deb -f "$deb" Package Version Architecture Depends

fail=0
# lintian: no errors (warnings are printed for the record).
lintian --fail-on error --suppress-tags-from-file /dev/null "$deb" || fail=1

desktop-file-validate "$here/cloudwend.desktop" || fail=1

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/cloudwend ./usr/bin/cloudwend-cli ./usr/bin/lidarsim \
         ./usr/share/applications/cloudwend.desktop ./usr/share/icons/hicolor/64x64/apps/cloudwend.png \
         ./lib/udev/rules.d/60-cloudwend-serial.rules \
         ./usr/share/man/man1/cloudwend.1.gz ./usr/share/man/man1/cloudwend-cli.1.gz \
         ./usr/share/man/man1/lidarsim.1.gz ./usr/share/doc/cloudwend/copyright; do
  if ! grep -qx -- "$f" <<<"$contents"; then
    echo "check-package: $f missing from the package"
    fail=1
  fi
done
if ! dpkg-deb -f "$deb" Depends | grep -q libqt5widgets5; then
  echo "check-package: the dependencies do not name the Qt libraries"
  fail=1
fi

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
for prog in cloudwend cloudwend-cli lidarsim; do
  if ! (cd "$root" && QT_QPA_PLATFORM=offscreen "$root/usr/bin/$prog" --help | grep Usage >/dev/null); then
    echo "check-package: $prog --help from the package failed"
    fail=1
  fi
done
# One version everywhere: the package, its changelog and what the programs say.
version=$(dpkg-deb -f "$deb" Version)
program=$(cd "$root" && QT_QPA_PLATFORM=offscreen "$root/usr/bin/cloudwend" --version | awk '{print $2}')
changelog=$(head -1 "$here/changelog.Debian" | sed -n 's/^cloudwend (\(.*\)).*/\1/p')
if [ "$version" != "$program-1" ] || [ "$changelog" != "$version" ]; then
  echo "check-package: versions differ: package $version, program $program, changelog $changelog"
  fail=1
fi
[ "$fail" = 0 ] && echo "check-package: all checks passed"
exit "$fail"
