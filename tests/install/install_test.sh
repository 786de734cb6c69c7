#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Install into a temporary prefix and check what lands where; then make the
# .deb and check it as Debian would: its dependencies, contents, permissions,
# copyright, changelog and manual pages, the desktop entry and AppStream
# metadata, and lintian.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
for tool in lintian help2man appstreamcli desktop-file-validate man groff col xmllint readelf; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps installs it)"
done

# Stripped like the .deb, whatever the build type of BUILD_DIR (the test
# suite's own is RelWithDebInfo; release packages come from a Release dir).
cmake --install "$build" --prefix "$work/prefix" --strip >/dev/null
for f in bin/deckhand bin/deckhand-emulator bin/deckhand-cli; do
  [ -x "$work/prefix/$f" ] || fail "$f is not installed as a program"
done
for f in share/applications/io.deckhand.Deckhand.desktop \
         share/icons/hicolor/scalable/apps/io.deckhand.Deckhand.svg \
         share/metainfo/io.deckhand.Deckhand.metainfo.xml \
         share/man/man1/deckhand.1.gz share/man/man1/deckhand-emulator.1.gz \
         share/man/man1/deckhand-cli.1.gz \
         share/doc/deckhand/copyright share/doc/deckhand/changelog.gz \
         share/doc/deckhand/README.md share/doc/deckhand/README.emulator.md \
         lib/udev/rules.d/99-deckhand-ftdi-latency.rules \
         lib/x86_64-linux-gnu/wireshark/plugins/deckhand-9pin.lua; do
  [ -s "$work/prefix/$f" ] || fail "$f is missing"
done
# The latency rule: FTDI adapters' ports, their timer set to 1 ms.
rule=$(grep -v '^#' "$work/prefix/lib/udev/rules.d/99-deckhand-ftdi-latency.rules")
[ "$(grep -c . <<<"$rule")" = 1 ] || fail "the latency rule is not one rule"
for part in 'ACTION=="add"' 'SUBSYSTEM=="usb-serial"' 'ATTRS{idVendor}=="0403"' 'ATTR{latency_timer}="1"'; do
  grep -qF "$part" <<<"$rule" || fail "the latency rule lacks $part"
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
"$work/prefix/bin/deckhand-cli" --help | grep -q "Usage: deckhand-cli" \
  || fail "installed deckhand-cli does not run"
echo "ok: installed files in place"

# Under a tight umask, which must not reach the package's modes.
(cd "$work" && umask 077 && cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1) \
  || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(find "$work/package" -maxdepth 1 -name 'deckhand_*.deb' | head -n 1)
[ -n "$deb" ] || fail "no .deb was made"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in qt6-qpa-plugins libqt6widgets6 libqt6gui6 libqt6core6 libudev1 libc6 libstdc++6; do
  grep -q "\b$lib\b" <<<"$depends" || fail "the .deb does not depend on $lib"
done
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/deckhand ./usr/bin/deckhand-emulator ./usr/bin/deckhand-cli ./usr/share/applications/io.deckhand.Deckhand.desktop \
         ./usr/share/man/man1/deckhand.1.gz ./usr/share/man/man1/deckhand-emulator.1.gz \
         ./usr/share/man/man1/deckhand-cli.1.gz \
         ./usr/share/doc/deckhand/copyright ./usr/share/doc/deckhand/changelog.gz \
         ./usr/share/doc/deckhand/README.emulator.md \
         ./usr/lib/udev/rules.d/99-deckhand-ftdi-latency.rules \
         ./usr/lib/x86_64-linux-gnu/wireshark/plugins/deckhand-9pin.lua; do
  grep -q " $f\$" <<<"$contents" || fail "the .deb does not carry $f"
done
echo "ok: the .deb carries the programs and names its runtime dependencies"

# Control fields: a real maintainer, a summary and an extended description.
version=$(dpkg-deb -f "$deb" Version)
maintainer=$(dpkg-deb -f "$deb" Maintainer)
grep -Eq '^[^<>]+ <[^@<>]+@[^@<>]+\.[a-z]+>$' <<<"$maintainer" || fail "odd maintainer: $maintainer"
grep -q localhost <<<"$maintainer" && fail "the maintainer address is on localhost"
[ "$(dpkg-deb -f "$deb" Description | tail -n +2 | wc -l)" -ge 5 ] \
  || fail "the package has no extended description"
[ "$(dpkg-deb -f "$deb" Homepage)" = "https://github.com/deckhand-vtr/deckhand" ] \
  || fail "the package names no homepage"

# Owner root, directories and programs 0755, everything else 0644.
while read -r mode owner _size _date _time path _rest; do
  [ "$owner" = root/root ] || fail "$path belongs to $owner"
  case "$mode:$path" in
    d*) want=drwxr-xr-x ;;
    *:./usr/bin/*) want=-rwxr-xr-x ;;
    *) want=-rw-r--r-- ;;
  esac
  [ "$mode" = "$want" ] || fail "$path is $mode, not $want"
done <<<"$contents"
echo "ok: owners and permissions"

root=$work/root
dpkg-deb -x "$deb" "$root"
for program in "$root"/usr/bin/*; do
  if readelf -S --wide "$program" | grep -Eq '\.(symtab|debug_[a-z]+)\b'; then
    fail "$program is not stripped"
  fi
done

# Copyright: machine-readable, and its MIT text is the one in LICENSE.
doc=$root/usr/share/doc/deckhand
head -n 1 "$doc/copyright" \
  | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  || fail "the copyright file is not in the machine-readable format"
grep -qx 'License: MIT' "$doc/copyright" || fail "the copyright file does not give the MIT licence"
words() { tr -s ' \n' '\n\n' | grep -v '^\.\?$'; }
# The stand-alone "License: MIT" paragraph is the one whose lines are indented.
mit_text() { awk '/^License: MIT$/ { keep = 1; next } keep && /^ / { print; next } { keep = 0 }' "$1"; }
diff <(sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE" | words) \
     <(mit_text "$doc/copyright" | words) >/dev/null \
  || fail "the MIT text in the copyright file differs from LICENSE"

# Changelog: gzipped, Debian format, its latest version the package's.
gzip -t "$doc/changelog.gz" || fail "changelog.gz is not gzip"
zcat "$doc/changelog.gz" >"$work/changelog"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] \
  || fail "the changelog's latest entry is not version $version"
metainfo=$root/usr/share/metainfo/io.deckhand.Deckhand.metainfo.xml
[ "$(xmllint --xpath 'string(//releases/release[1]/@version)' "$metainfo")" = "$version" ] \
  || fail "the metainfo's latest release is not version $version"
echo "ok: copyright and changelog"

# Desktop entry: valid without a single hint, and matched to the window.
desktop=$root/usr/share/applications/io.deckhand.Deckhand.desktop
out=$(desktop-file-validate "$desktop" 2>&1) || fail "the desktop entry does not validate: $out"
[ -z "$out" ] || fail "desktop-file-validate says: $out"
# Qt 6 on X11 sets WM_CLASS "deckhand", "Deckhand" for a program named deckhand.
grep -qx "StartupWMClass=deckhand" "$desktop" || fail "the desktop entry has no StartupWMClass=deckhand"
# AppStream: no error and no warning. On Debian 12's appstream (0.16) the
# <developer> element is reported as an unknown tag (info level): it is the
# element AppStream 1.0 reads, and <developer_name> beside it serves 0.16.
# The pedantic note about the upper-case letter in io.deckhand.Deckhand is kept:
# the id is the desktop file's name, which the program announces.
out=$(appstreamcli validate --pedantic --no-net "$metainfo" 2>&1) || fail "appstreamcli: $out"
echo "$out"
if grep -Eq '^[EW]:' <<<"$out"; then fail "appstreamcli reports errors or warnings"; fi
echo "ok: desktop entry and AppStream metadata"

# Manual pages: found by name as `man deckhand` finds them once installed,
# rendered without a warning from groff.
for page in deckhand deckhand-emulator deckhand-cli; do
  file=$root/usr/share/man/man1/$page.1.gz
  gzip -t "$file" || fail "$page.1.gz is not gzip"
  text=$(MANPATH=$root/usr/share/man MANWIDTH=80 MANPAGER=cat LC_ALL=C.UTF-8 man "$page" 2>/dev/null | col -b) \
    || fail "man $page does not find the page"
  grep -Eq "^ *$page +- " <<<"$text" || fail "man $page has no NAME line: $text"
  grep -q "^SYNOPSIS" <<<"$text" || fail "man $page has no SYNOPSIS"
  grep -q -- "--help" <<<"$text" || fail "man $page does not list --help"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$file" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man $page: $warnings"
  zcat "$file" | groff -man -Tutf8 -ww >/dev/null 2>"$work/groff.log"
  [ ! -s "$work/groff.log" ] || fail "groff on $page.1: $(cat "$work/groff.log")"
done
echo "ok: manual pages"

# lintian: no error and no warning. Every tag let through is listed here with
# its reason; none is, so far.
lintian_suppress=()
suppress_args=()
[ ${#lintian_suppress[@]} -eq 0 ] || suppress_args=(--suppress-tags "$(IFS=,; echo "${lintian_suppress[*]}")")
lintian --fail-on error,warning --display-info "${suppress_args[@]}" "$deb" >"$work/lintian.log" 2>&1 \
  || { cat "$work/lintian.log"; fail "lintian reports errors or warnings"; }
grep -v '^running with root privileges' "$work/lintian.log" || true
if grep -Eq '^[EW]: ' "$work/lintian.log"; then fail "lintian reports errors or warnings"; fi
echo "ok: lintian"
