#!/usr/bin/env bash
# Builds the Debian package build-pkg/kestrune_<version>_amd64.deb with CPack (the program only:
# no tests or benchmarks), with the distribution's compiler and linker flags, and checks it with
# lintian when lintian is installed.
#   JOBS=n bash tools/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/launcher.sh
# The distribution's build flags, all of its hardening included (stack protector, FORTIFY,
# relro and bind-now); the preprocessor's go with the compilers' (CMake has no place of its own
# for them). Given on every run, so a kept build-pkg/ cannot hold older ones.
flag() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
cflags="$(flag CPPFLAGS) $(flag CFLAGS)"
cxxflags="$(flag CPPFLAGS) $(flag CXXFLAGS)"
ldflags="$(flag LDFLAGS)"
cmake -S . -B build-pkg -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_TESTS=OFF \
      -DKESTRUNE_BENCH=OFF -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
      -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
      -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" "${launcher[@]}" >/dev/null
cmake --build build-pkg -j"${JOBS:-$(nproc)}"
(cd build-pkg && cpack -G DEB >/dev/null)
deb=$(ls -t build-pkg/kestrune_*_amd64.deb | head -n1)
echo "package: $deb"
dpkg-deb --field "$deb" Package Version Section Depends
if command -v lintian >/dev/null 2>&1; then
  # errors fail the script; warnings are listed
  lintian --fail-on error "$deb"
fi
