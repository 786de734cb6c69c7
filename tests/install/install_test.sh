#!/usr/bin/env bash
# Install into a temporary prefix and check what lands where; then make the
# .deb and check that it names its runtime dependencies.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in bin/deckhand bin/deckhand-emulator; do
  [ -x "$work/prefix/$f" ] || fail "$f is not installed as a program"
done
for f in share/applications/io.deckhand.Deckhand.desktop \
         share/icons/hicolor/scalable/apps/io.deckhand.Deckhand.svg \
         share/metainfo/io.deckhand.Deckhand.metainfo.xml; do
  [ -s "$work/prefix/$f" ] || fail "$f is missing"
done
desktop-file-validate "$work/prefix/share/applications/io.deckhand.Deckhand.desktop" \
  || fail "the desktop entry does not validate"
grep -qx "Exec=deckhand" "$work/prefix/share/applications/io.deckhand.Deckhand.desktop" \
  || fail "the desktop entry does not start deckhand"
xmllint --noout "$work/prefix/share/metainfo/io.deckhand.Deckhand.metainfo.xml" \
  || fail "the metainfo is not well-formed XML"
xmllint --noout "$work/prefix/share/icons/hicolor/scalable/apps/io.deckhand.Deckhand.svg" \
  || fail "the icon is not well-formed SVG"
"$work/prefix/bin/deckhand" --help | grep -q "Usage: deckhand" || fail "installed deckhand does not run"
"$work/prefix/bin/deckhand-emulator" --help | grep -q "Usage: deckhand-emulator" \
  || fail "installed deckhand-emulator does not run"
echo "ok: installed files in place"

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1) \
  || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(find "$work/package" -maxdepth 1 -name 'deckhand_*.deb' | head -n 1)
[ -n "$deb" ] || fail "no .deb was made"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in qt6-qpa-plugins libqt6widgets6 libqt6gui6 libqt6core6 libudev1 libc6 libstdc++6; do
  grep -q "\b$lib\b" <<<"$depends" || fail "the .deb does not depend on $lib"
done
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/deckhand ./usr/bin/deckhand-emulator ./usr/share/applications/io.deckhand.Deckhand.desktop; do
  grep -q " $f\$" <<<"$contents" || fail "the .deb does not carry $f"
done
echo "ok: the .deb carries the programs and names its runtime dependencies"
