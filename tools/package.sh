#!/usr/bin/env bash
# Builds the Debian package build-pkg/kestrune_<version>_amd64.deb with CPack (the program only:
# no tests or benchmarks) and checks it with lintian when lintian is installed.
#   JOBS=n bash tools/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/launcher.sh
cmake -S . -B build-pkg -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_TESTS=OFF \
      -DKESTRUNE_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build build-pkg -j"${JOBS:-$(nproc)}"
(cd build-pkg && cpack -G DEB >/dev/null)
deb=$(ls -t build-pkg/kestrune_*_amd64.deb | head -n1)
echo "package: $deb"
dpkg-deb --field "$deb" Package Version Section Depends
if command -v lintian >/dev/null 2>&1; then
  # errors fail the script; warnings are listed
  lintian --fail-on error "$deb"
fi
