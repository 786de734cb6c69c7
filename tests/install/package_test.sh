#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Check the Debian packages that dpkg-buildpackage made (scripts/package) as
# Debian would: what each carries and depends on, permissions, stripping,
# copyright, changelog, manual pages, the desktop entry and AppStream
# metadata, lintian; then install them into an empty root and run them there.
# Usage: package_test.sh DIR   (DIR holds the .debs and the .changes)
set -euo pipefail
debs_dir=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
for tool in lintian appstreamcli desktop-file-validate man groff col xmllint readelf dpkg-deb; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps installs it)"
done

version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
declare -A deb
for package in deckhand deckhand-cli deckhand-emulator; do
  deb[$package]=$debs_dir/${package}_${version}_$arch.deb
done
deb[deckhand-common]=$debs_dir/deckhand-common_${version}_all.deb
for package in "${!deb[@]}"; do
  [ -f "${deb[$package]}" ] || fail "no ${deb[$package]##*/} was made"
done

# Build-Depends: every package named is one scripts/deps installs.
build_depends=$(sed -n '/^Build-Depends:/,/^[A-Z]/p' "$source_dir/debian/control" \
  | sed -e 's/^Build-Depends://' -e '/^[A-Z]/d' | tr ',' '\n' | awk 'NF { print $1 }')
for name in $build_depends; do
  [ "$name" = debhelper-compat ] && name=debhelper
  grep -Eq "(^|[[:space:](])$name([[:space:])]|$)" "$source_dir/scripts/deps" \
    || fail "Build-Depends names $name, which scripts/deps does not install"
done
echo "ok: Build-Depends are in scripts/deps"

# What each package carries (dh_compress gzips documents larger than 4 kB).
expect_contents() {
  local package=$1; shift
  local contents
  contents=$(dpkg-deb -c "${deb[$package]}")
  for f in "$@"; do
    grep -q " \./$f\$" <<<"$contents" || fail "$package does not carry /$f"
  done
}
expect_contents deckhand usr/bin/deckhand usr/share/applications/io.deckhand.Deckhand.desktop \
  usr/share/icons/hicolor/scalable/apps/io.deckhand.Deckhand.svg \
  usr/share/metainfo/io.deckhand.Deckhand.metainfo.xml usr/share/man/man1/deckhand.1.gz \
  usr/share/doc/deckhand/README.md.gz
expect_contents deckhand-cli usr/bin/deckhand-cli usr/share/man/man1/deckhand-cli.1.gz \
  usr/lib/x86_64-linux-gnu/wireshark/plugins/deckhand-9pin.lua
expect_contents deckhand-emulator usr/bin/deckhand-emulator usr/share/man/man1/deckhand-emulator.1.gz \
  usr/share/doc/deckhand-emulator/README.md.gz usr/share/deckhand/profiles/reference.yaml
expect_contents deckhand-common usr/lib/udev/rules.d/99-deckhand-ftdi-latency.rules
expect_contents deckhand-cli lib/systemd/system/deckhand-monitor.service \
  usr/lib/sysusers.d/deckhand-monitor.conf etc/deckhand/monitor.yaml \
  usr/share/man/man5/deckhand-monitor.yaml.5.gz
# The monitor's configuration is the administrator's to edit: a conffile.
dpkg-deb --ctrl-tarfile "${deb[deckhand-cli]}" | tar -xOf - ./conffiles | grep -qx /etc/deckhand/monitor.yaml \
  || fail "deckhand-cli: /etc/deckhand/monitor.yaml is not a conffile"
for package in "${!deb[@]}"; do
  expect_contents "$package" "usr/share/doc/$package/copyright" "usr/share/doc/$package/changelog.gz"
done

# Dependencies: the window names Qt and its platform plugin; the command line
# and the emulator stay usable on a machine without any graphical library.
expect_depends() {
  local package=$1; shift
  local depends
  depends=$(dpkg-deb -f "${deb[$package]}" Depends)
  echo "$package Depends: $depends"
  for lib in "$@"; do
    grep -q "\b$lib\b" <<<"$depends" || fail "$package does not depend on $lib"
  done
}
expect_depends deckhand qt6-qpa-plugins libqt6widgets6 libqt6gui6 libqt6core6 libudev1 libc6 libstdc++6 \
  deckhand-common
expect_depends deckhand-cli libudev1 libyaml-cpp0.7 libc6 libstdc++6 deckhand-common
expect_depends deckhand-emulator libyaml-cpp0.7 libc6 libstdc++6 deckhand-common
for package in deckhand-cli deckhand-emulator; do
  if dpkg-deb -f "${deb[$package]}" Depends | grep -Eq 'libqt|libgl|libx11|libxcb|qt6-'; then
    fail "$package depends on a graphical library"
  fi
done
echo "ok: contents and dependencies"

# Control fields: a real maintainer, a summary and an extended description.
for package in "${!deb[@]}"; do
  file=${deb[$package]}
  [ "$(dpkg-deb -f "$file" Version)" = "$version" ] || fail "$package is not version $version"
  maintainer=$(dpkg-deb -f "$file" Maintainer)
  grep -Eq '^[^<>]+ <[^@<>]+@[^@<>]+\.[a-z]+>$' <<<"$maintainer" || fail "$package: odd maintainer: $maintainer"
  grep -q localhost <<<"$maintainer" && fail "$package: the maintainer address is on localhost"
  [ "$(dpkg-deb -f "$file" Description | tail -n +2 | wc -l)" -ge 5 ] \
    || fail "$package has no extended description"
  [ "$(dpkg-deb -f "$file" Homepage)" = "https://github.com/deckhand-vtr/deckhand" ] \
    || fail "$package names no homepage"
done

# Owner root, directories and programs 0755, everything else 0644 (symbolic
# links aside).
for package in "${!deb[@]}"; do
  while read -r mode owner _size _date _time path _rest; do
    [ "$owner" = root/root ] || fail "$package: $path belongs to $owner"
    case "$mode:$path" in
      l*) continue ;;
      d*) want=drwxr-xr-x ;;
      *:./usr/bin/*) want=-rwxr-xr-x ;;
      *) want=-rw-r--r-- ;;
    esac
    [ "$mode" = "$want" ] || fail "$package: $path is $mode, not $want"
  done < <(dpkg-deb -c "${deb[$package]}")
done
echo "ok: owners and permissions"

extracted=$work/extracted
for package in "${!deb[@]}"; do
  dpkg-deb -x "${deb[$package]}" "$extracted"
done
for program in "$extracted"/usr/bin/*; do
  if readelf -S --wide "$program" | grep -Eq '\.(symtab|debug_[a-z]+)\b'; then
    fail "$program is not stripped"
  fi
done

# Copyright: machine-readable, and its MIT text is the one in LICENSE.
# Changelog: gzipped, Debian format, its latest version the package's.
words() { tr -s ' \n' '\n\n' | grep -v '^\.\?$'; }
# The stand-alone "License: MIT" paragraph is the one whose lines are indented.
mit_text() { awk '/^License: MIT$/ { keep = 1; next } keep && /^ / { print; next } { keep = 0 }' "$1"; }
for package in "${!deb[@]}"; do
  doc=$extracted/usr/share/doc/$package
  head -n 1 "$doc/copyright" \
    | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    || fail "$package: the copyright file is not in the machine-readable format"
  grep -qx 'License: MIT' "$doc/copyright" || fail "$package: the copyright file does not give the MIT licence"
  diff <(sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE" | words) \
       <(mit_text "$doc/copyright" | words) >/dev/null \
    || fail "$package: the MIT text in the copyright file differs from LICENSE"
  gzip -t "$doc/changelog.gz" || fail "$package: changelog.gz is not gzip"
  zcat "$doc/changelog.gz" >"$work/changelog"
  [ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] \
    || fail "$package: the changelog's latest entry is not version $version"
done
metainfo=$extracted/usr/share/metainfo/io.deckhand.Deckhand.metainfo.xml
[ "$(xmllint --xpath 'string(//releases/release[1]/@version)' "$metainfo")" = "$version" ] \
  || fail "the metainfo's latest release is not version $version"
echo "ok: copyright and changelog"

# Desktop entry: valid without a single hint, and matched to the window.
desktop=$extracted/usr/share/applications/io.deckhand.Deckhand.desktop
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

# lintian: no error and no warning. Every tag let through is listed here with
# its reason; none is, so far.
lintian_suppress=()
suppress_args=()
[ ${#lintian_suppress[@]} -eq 0 ] || suppress_args=(--suppress-tags "$(IFS=,; echo "${lintian_suppress[*]}")")
changes=$(find "$debs_dir" -maxdepth 1 -name "deckhand_${version}_*.changes" | head -n 1)
[ -n "$changes" ] || fail "no .changes file was made"
lintian --fail-on error,warning --display-info "${suppress_args[@]}" "$changes" >"$work/lintian.log" 2>&1 \
  || { cat "$work/lintian.log"; fail "lintian reports errors or warnings"; }
grep -v '^running with root privileges' "$work/lintian.log" || true
if grep -Eq '^[EW]: ' "$work/lintian.log"; then fail "lintian reports errors or warnings"; fi
echo "ok: lintian"

# Installed with dpkg into an empty root: the shared libraries the programs
# need come from this machine (dpkg is told not to look for them there), and
# the packages must install without a maintainer script needing a shell.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
force=(--force-depends --force-script-chrootless)
[ "$(id -u)" -eq 0 ] || force+=(--force-not-root)
dpkg --root="$root" "${force[@]}" --log=/dev/null -i "${deb[@]}" >"$work/dpkg.log" 2>&1 \
  || { cat "$work/dpkg.log"; fail "dpkg could not install the packages"; }
status=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f '${Package} ${db:Status-Abbrev}\n' | sort)
[ "$(grep -c ' ii $' <<<"$status")" = 4 ] || fail "not all four packages are installed: $status"
for program in deckhand deckhand-emulator deckhand-cli; do
  QT_QPA_PLATFORM=offscreen "$root/usr/bin/$program" --help | grep -q "Usage: $program" \
    || fail "installed $program does not run"
done
"$root/usr/bin/deckhand-emulator" --show-profile slow-server | grep -q "name: slow-server" \
  || fail "the installed deckhand-emulator does not find its profiles"
rule=$(grep -v '^#' "$root/usr/lib/udev/rules.d/99-deckhand-ftdi-latency.rules")
[ "$(grep -c . <<<"$rule")" = 1 ] || fail "the installed latency rule is not one rule"
for part in 'ACTION=="add"' 'SUBSYSTEM=="usb-serial"' 'ATTRS{idVendor}=="0403"' 'ATTR{latency_timer}="1"'; do
  grep -qF "$part" <<<"$rule" || fail "the installed latency rule lacks $part"
done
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
# The monitor's configuration file has a page of its own in section 5.
file=$root/usr/share/man/man5/deckhand-monitor.yaml.5.gz
text=$(MANPATH=$root/usr/share/man MANWIDTH=80 MANPAGER=cat LC_ALL=C.UTF-8 man 5 deckhand-monitor.yaml 2>/dev/null | col -b) \
  || fail "man 5 deckhand-monitor.yaml does not find the page"
grep -Eq "^ *deckhand-monitor\.yaml +-[[:space:]]" <<<"$text" || fail "deckhand-monitor.yaml(5) has no NAME line"
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$file" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man deckhand-monitor.yaml: $warnings"
zcat "$file" | groff -man -Tutf8 -ww >/dev/null 2>"$work/groff.log"
[ ! -s "$work/groff.log" ] || fail "groff on deckhand-monitor.yaml.5: $(cat "$work/groff.log")"
echo "ok: installed into an empty root: programs run, manual pages and the udev rule in place"

# What each package carries for its users beyond the programs: the README and
# the JSON Schemas with deckhand-cli, the bash completions, and what the
# plugin's package suggests to read its captures with.
expect_contents deckhand-cli usr/share/doc/deckhand-cli/README.md.gz \
  usr/share/deckhand/schemas/exchange-record-1.schema.json \
  usr/share/deckhand/schemas/monitor-event-1.schema.json \
  usr/share/deckhand/schemas/qualify-report-1.schema.json \
  usr/share/deckhand/schemas/status-report-1.schema.json \
  usr/share/bash-completion/completions/deckhand-cli
expect_contents deckhand-emulator usr/share/bash-completion/completions/deckhand-emulator
suggests=$(dpkg-deb -f "${deb[deckhand-cli]}" Suggests)
grep -Eq '(^|, *)tshark \| wireshark(,|$)' <<<"$suggests" \
  || fail "deckhand-cli does not suggest tshark | wireshark: $suggests"
echo "ok: README, schemas, completions and suggestions in place"

# --version on every installed program: its name and the package's version.
upstream=${version%%-*}
for program in deckhand deckhand-emulator deckhand-cli; do
  said=$(QT_QPA_PLATFORM=offscreen "$root/usr/bin/$program" --version)
  [ "$said" = "$program $upstream" ] || fail "$program --version says '$said', not '$program $upstream'"
done

# The manual pages as man -l shows them: deckhand-cli's documents every
# subcommand the installed program lists, and every option of each; every
# page lists every option of its program's --help and an exit status for
# each code the program's help names.
page_text() {
  MANWIDTH=200 MANPAGER=cat LC_ALL=C.UTF-8 man -l "$root/usr/share/man/man1/$1.1.gz" 2>/dev/null | col -b
}
cli_page=$(page_text deckhand-cli)
subcommands=$("$root/usr/bin/deckhand-cli" --help | sed -n '/^Subcommands:/,$p' | awk 'NR > 1 && NF { print $1 }')
[ "$(wc -w <<<"$subcommands")" -ge 8 ] || fail "deckhand-cli --help lists too few subcommands: $subcommands"
for sub in $subcommands; do
  grep -Eq "^   $sub\$" <<<"$cli_page" || fail "man deckhand-cli has no section for $sub"
  grep -q "deckhand-cli $sub \[OPTIONS\]" <<<"$cli_page" || fail "man deckhand-cli gives no usage of $sub"
  # (Each part read whole into a variable: grep -q ending a pipe early is a
  # failure under pipefail.)
  section=$(sed -n "/^   $sub\$/,/^   [a-z]/p" <<<"$cli_page")
  for option in $("$root/usr/bin/deckhand-cli" "$sub" --help | grep -oE '(^|[ ,])--[a-z][a-z-]*' | tr -d ' ,' | sort -u); do
    grep -q -- "$option" <<<"$section" || fail "man deckhand-cli does not document $sub $option"
  done
done
for program in deckhand deckhand-emulator; do
  text=$(page_text "$program")
  for option in $(QT_QPA_PLATFORM=offscreen "$root/usr/bin/$program" --help | grep -oE '^ +--[a-z][a-z-]*' | tr -d ' ' | sort -u); do
    grep -q -- "$option" <<<"$text" || fail "man $program does not document $option"
  done
done
emulator_page=$(page_text deckhand-emulator)
emulator_status=$(sed -n '/^EXIT STATUS/,/^[A-Z]/p' <<<"$emulator_page")
for code in 0 1 2 64; do
  grep -qw "$code" <<<"$emulator_status" || fail "man deckhand-emulator gives no exit status $code"
done
cli_status=$(sed -n '/^EXIT STATUS/,/^[A-Z]/p' <<<"$cli_page")
for code in 0 1 2 64 70 74; do
  grep -qw "$code" <<<"$cli_status" || fail "man deckhand-cli gives no exit status $code"
done
echo "ok: the manual pages document every subcommand, option and exit status"

# Every path a page's FILES and SEE ALSO name is in an empty root holding that
# page's package alone.
for package in deckhand deckhand-emulator deckhand-cli; do
  alone=$work/alone-$package
  mkdir -p "$alone/var/lib/dpkg/info" "$alone/var/lib/dpkg/updates"
  touch "$alone/var/lib/dpkg/status" "$alone/var/lib/dpkg/available"
  dpkg --root="$alone" "${force[@]}" --log=/dev/null -i "${deb[$package]}" >"$work/dpkg-alone.log" 2>&1 \
    || { cat "$work/dpkg-alone.log"; fail "dpkg could not install $package alone"; }
  text=$(MANWIDTH=400 MANPAGER=cat LC_ALL=C.UTF-8 man -l "$alone/usr/share/man/man1/$package.1.gz" 2>/dev/null | col -b)
  paths=$(awk '/^[A-Z]/ { keep = $0 == "FILES" || $0 == "SEE ALSO"; next } keep' <<<"$text" \
    | grep -oE '/usr/[^ ,;)]*[^ ,;).]' | sort -u)
  [ -n "$paths" ] || fail "man $package names no file in FILES or SEE ALSO"
  for path in $paths; do
    [ -e "$alone$path" ] || fail "man $package names $path, which its package alone does not install"
  done
  echo "man $package names, and $package alone installs: $(echo $paths)"
done
echo "ok: every file the manual pages name is in their own package"

# The JSON the installed deckhand-cli writes against the installed schemas,
# and the installed completions in bash.
/usr/bin/python3 "$source_dir/tests/cli/schema_test.py" "$root/usr/bin" "$root/usr/share/deckhand/schemas" \
  || fail "the installed deckhand-cli's records do not validate against the installed schemas"
/usr/bin/python3 "$source_dir/tests/install/completion_test.py" --prefix "$root/usr" \
  || fail "the installed bash completion does not complete"
echo "ok: installed schemas validate real records; installed completions complete"
