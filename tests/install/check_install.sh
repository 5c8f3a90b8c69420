#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a desktop and a packager see: the
# freedesktop layout and nothing more, a desktop entry, AppStream metadata and a manual page
# that their own validators accept, icons of the sizes their folders name.
#   check_install.sh BUILD_DIR APP_ID VERSION
set -uo pipefail
build=$1 id=$2 version=$3
prefix=$(mktemp -d "$build/test-tmp/install.XXXXXX" 2>/dev/null || mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }

cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }

# exactly these files: no tests, benchmarks, tools or static libraries
expected=$(sort <<LIST
games/kestrune
lib/games/kestrune/kestrune-browser.so
share/applications/$id.desktop
share/doc/kestrune/changelog.gz
share/doc/kestrune/copyright
share/icons/hicolor/128x128/apps/$id.png
share/icons/hicolor/16x16/apps/$id.png
share/icons/hicolor/256x256/apps/$id.png
share/icons/hicolor/32x32/apps/$id.png
share/icons/hicolor/48x48/apps/$id.png
share/icons/hicolor/64x64/apps/$id.png
share/man/man6/kestrune.6.gz
share/metainfo/$id.metainfo.xml
LIST
)
installed=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)
if [ "$installed" != "$expected" ]; then
  bad "installed files differ from the layout:"
  diff <(echo "$expected") <(echo "$installed")
fi
[ -x "$prefix/games/kestrune" ] || bad "games/kestrune is not executable"

desktop="$prefix/share/applications/$id.desktop"
out=$(desktop-file-validate "$desktop" 2>&1) || bad "desktop-file-validate: $out"
[ -z "$out" ] || bad "desktop-file-validate said: $out"
grep -qx "Exec=$prefix/games/kestrune" "$desktop" || bad "Exec is not the installed program"
grep -qx "Icon=$id" "$desktop" || bad "Icon is not $id"
grep -qx "Categories=Game;ArcadeGame;" "$desktop" || bad "Categories"
# the class Qt gives the menu's windows (the application name) and the game window's
grep -qx "StartupWMClass=Kestrune" "$desktop" || bad "StartupWMClass"

meta="$prefix/share/metainfo/$id.metainfo.xml"
out=$(appstreamcli validate --no-net "$meta" 2>&1) || bad "appstreamcli validate: $out"
grep -q "<id>$id</id>" "$meta" || bad "metainfo id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$meta" || bad "metainfo launchable"
grep -q "<release version=\"$version\"" "$meta" || bad "metainfo has no release $version"
grep -q "<content_rating type=\"oars-1.1\">" "$meta" || bad "metainfo has no content rating"

page="$prefix/share/man/man6/kestrune.6.gz"
warnings=$(MANWIDTH=80 man -l --warnings "$page" 2>&1 >/dev/null) || bad "man -l failed"
[ -z "$warnings" ] || bad "man -l warnings: $warnings"
text=$(MANWIDTH=200 man -l "$page" 2>/dev/null)
for word in -uninstall /ip /replay --help --version F11 Alt+Enter Ctrl+P Start Back \
            env.dat qv.log XDG_DATA_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR KESTRUNE_HOSTS_URL \
            KESTRUNE_PAGE_MEMORY_MB "xdg-user-dir PICTURES"; do
  grep -qF -- "$word" <<<"$text" || bad "the manual page does not mention $word"
done

for n in 16 32 48 64 128 256; do
  f="$prefix/share/icons/hicolor/${n}x${n}/apps/$id.png"
  file -b "$f" | grep -q "^PNG image data, $n x $n, 8-bit/color RGBA" || bad "icon $n: $(file -b "$f")"
done

[ $fail -eq 0 ] && echo "install: layout, desktop entry, metainfo, manual page and icons are as expected"
exit $fail
