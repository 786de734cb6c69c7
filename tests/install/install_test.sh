#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Install a build tree into a temporary prefix and check what lands where.
# The Debian packages made from the same install rules are checked by
# tests/install/package_test.sh (scripts/package).
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
for tool in desktop-file-validate xmllint; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps installs it)"
done

# Stripped as a package's programs are, whatever the build type of BUILD_DIR.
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
         share/deckhand/profiles/reference.yaml share/deckhand/profiles/slow-server.yaml \
         share/deckhand/profiles/short-status.yaml share/deckhand/profiles/subset-recorder.yaml \
         share/deckhand/profiles/late.yaml share/deckhand/profiles/drop-frame.yaml \
         share/deckhand/profiles/local.yaml \
         lib/x86_64-linux-gnu/wireshark/plugins/deckhand-9pin.lua \
         lib/systemd/system/deckhand-monitor.service lib/sysusers.d/deckhand-monitor.conf \
         etc/deckhand/monitor.yaml share/man/man5/deckhand-monitor.yaml.5.gz; do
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
# The installed emulator reads its profiles from the installed data folder.
"$work/prefix/bin/deckhand-emulator" --show-profile slow-server | grep -q "name: slow-server" \
  || fail "installed deckhand-emulator does not find its profiles"
"$work/prefix/bin/deckhand-cli" --help | grep -q "Usage: deckhand-cli" \
  || fail "installed deckhand-cli does not run"
echo "ok: installed files in place"
