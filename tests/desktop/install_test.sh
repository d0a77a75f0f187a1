#!/usr/bin/env bash
# What `cmake --install` and the Debian package put in place, checked as a
# desktop would use it.
#   install_test.sh BUILD_DIR staged    install into a staging folder, validate the
#                                       desktop data, start the program under Xvfb
#   install_test.sh BUILD_DIR package   make the .deb with cpack, check its files
#                                       and dependencies
set -euo pipefail
build=$1
mode=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

case $mode in
staged)
  stage=$work/stage
  cmake --install "$build" --prefix "$stage" --component vantrel >/dev/null
  for f in bin/vantrel bin/vantrel-ladder lib/vantrel/libqzgfx.so \
           share/applications/vantrel.desktop share/metainfo/com.example.vantrel.metainfo.xml \
           share/icons/hicolor/scalable/apps/vantrel.svg share/icons/hicolor/48x48/apps/vantrel.png \
           share/icons/hicolor/256x256/apps/vantrel.png share/man/man1/vantrel.1 share/man/man1/vantrel-ladder.1 \
           share/vantrel/screenshots/vantrel-main.png; do
    [ -e "$stage/$f" ] || fail "not installed: $f"
  done
  desktop-file-validate "$stage/share/applications/vantrel.desktop" || fail "desktop entry"
  grep -q '^Exec=vantrel %f$' "$stage/share/applications/vantrel.desktop" || fail "Exec line"
  appstreamcli validate --no-net "$stage/share/metainfo/com.example.vantrel.metainfo.xml" || fail "AppStream data"
  for page in vantrel vantrel-ladder; do
    out=$(MANWIDTH=80 man --warnings -l "$stage/share/man/man1/$page.1" 2>&1 >/dev/null) || fail "man $page"
    [ -z "$out" ] || fail "man $page warns: $out"
  done
  "$(dirname "$0")/../platform/runpath_test.sh" "$stage" >/dev/null || fail "a RUNPATH entry is the current folder"
  # The programs find the library through their RUNPATH, not through the
  # build folder or the environment.
  for exe in vantrel vantrel-ladder; do
    where=$(env -u LD_LIBRARY_PATH ldd "$stage/bin/$exe" | awk '/libqzgfx/ {print $3}')
    [ -n "$where" ] && [ "$(realpath "$where")" = "$(realpath "$stage/lib/vantrel/libqzgfx.so")" ] ||
      fail "$exe loads libqzgfx.so from '$where'"
  done
  # A picture given on the command line opens in a real window.
  export HOME=$work/home TEMP=$work/tmp TMP=$work/tmp XDG_CONFIG_HOME=$work/config
  mkdir -p "$HOME" "$TEMP" "$XDG_CONFIG_HOME"
  convert -size 320x200 gradient:red-blue "$work/picture.png"
  command -v xvfb-run >/dev/null || { echo "SKIP: no xvfb-run"; exit 77; }
  for attempt in 1 2 3; do
    if out=$(env -u LD_LIBRARY_PATH -u QT_QPA_PLATFORM xvfb-run -a -s "-screen 0 1280x1024x24" \
               "$stage/bin/vantrel" --screenshot "$work/shot.png" "$work/picture.png" 2>"$work/err"); then
      break
    fi
    grep -q "Xvfb failed to start" "$work/err" || { cat "$work/err" >&2; fail "the installed program failed"; }
  done
  grep -q '^Image 320x200   Jpeg Quality 50%  Filesize [1-9]' <<<"${out%%$'\n'*}" || fail "status line: $out"
  [ -s "$work/shot.png" ] || fail "no screenshot"
  # The ladder too.
  env -u LD_LIBRARY_PATH "$stage/bin/vantrel-ladder" --no-score "$work/picture.png" >/dev/null || fail "vantrel-ladder"
  ;;
package)
  command -v dpkg-shlibdeps >/dev/null || { echo "SKIP: dpkg-dev is not installed"; exit 77; }
  (cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log" >&2; fail "cpack"; }
  deb=$(ls "$work"/out/vantrel_*.deb)
  [ -f "$deb" ] || fail "no vantrel_*.deb"
  files=$(dpkg-deb -c "$deb" | awk '{print $6}')
  for f in ./usr/bin/vantrel ./usr/bin/vantrel-ladder ./usr/lib/vantrel/libqzgfx.so \
           ./usr/share/applications/vantrel.desktop ./usr/share/metainfo/com.example.vantrel.metainfo.xml \
           ./usr/share/icons/hicolor/scalable/apps/vantrel.svg ./usr/share/man/man1/vantrel.1; do
    grep -qx -- "$f" <<<"$files" || fail "the package lacks $f"
  done
  # Nothing of the build or the tests slips in.
  if grep -E 'test|bench|fuzz|standin|/include/' <<<"$files"; then fail "stray files in the package"; fi
  dpkg-deb -x "$deb" "$work/unpacked"
  "$(dirname "$0")/../platform/runpath_test.sh" "$work/unpacked" >/dev/null || fail "a RUNPATH entry is the current folder"
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  for lib in libc6 libqt6widgets6 libjpeg62-turbo libpng16-16 libtiff6 libwebp7 libheif1 libgif7; do
    grep -q "\b$lib\b" <<<"$depends" || fail "Depends lacks $lib: $depends"
  done
  # Read off the binaries: versioned, not typed by hand.
  grep -q 'libc6 (>= ' <<<"$depends" || fail "Depends are not versioned: $depends"
  [ "$(dpkg-deb -f "$deb" Package)" = vantrel ] || fail "package name"
  ;;
*) fail "unknown mode $mode" ;;
esac
echo "ok"
