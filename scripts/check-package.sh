#!/usr/bin/env bash
# Builds the relocatable package, unpacks it into a fresh temporary directory and proves that
# it runs from there: the layout is complete, no RPATH points into a build tree (nor, in the
# release package, any string), every library resolves, korvane-cli reports and writes its
# databases beside itself (also when started through a symbolic link), and the window starts
# on the offscreen platform.
#   scripts/check-package.sh             release preset: `--target package`, then the checks
#   scripts/check-package.sh BUILD_DIR   packs an existing build with cpack (the ctest test)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ $# -ge 1 ]; then
  build=$(cd "$1" && pwd)
  cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; exit 1; }
  archive=$(ls "$work"/out/korvane-*.tar.gz)
else
  cd "$root"
  cmake --preset release >/dev/null
  cmake --build --preset release --target package
  build=$root/build-release
  archive=$(ls -t "$build"/korvane-*.tar.gz | head -n 1)
fi

fail() { echo "package check: $*" >&2; exit 1; }

mkdir "$work/unpacked"
tar -xzf "$archive" -C "$work/unpacked"
top=$(find "$work/unpacked" -mindepth 1 -maxdepth 1 -type d)
[ "$(echo "$top" | wc -l)" = 1 ] || fail "the archive does not have exactly one top-level directory"
echo "package: $(basename "$archive") ($(du -k "$archive" | cut -f1) KiB packed, $(du -sk "$top" | cut -f1) KiB unpacked)"

have_gui=0
[ -e "$top/bin/korvane" ] && have_gui=1
expected=(bin/korvane-cli bin/assets/images/app_icon.png bin/assets/qss/monochrome.qss
  bin/data/storage/databases/seed.db share/bash-completion/completions/korvane-cli)
# The manual page is made when help2man was there at configure time.
have_man=1
grep -q '^KORVANE_HELP2MAN:FILEPATH=.*NOTFOUND' "$build/CMakeCache.txt" && have_man=0
if [ $have_man = 1 ]; then
  expected+=(share/man/man1/korvane-cli.1)
fi
if [ $have_gui = 1 ]; then
  expected+=(share/applications/korvane.desktop share/icons/hicolor/256x256/apps/korvane.png)
fi
for f in "${expected[@]}"; do
  [ -f "$top/$f" ] || fail "missing $f"
done

# A build that reads PDFs packs its PDF library module, loaded from bin/ as ../lib/korvane/.
have_pdf=0
[ -e "$build/bin/korvane_pdf.so" ] && have_pdf=1
if [ $have_pdf = 1 ]; then
  [ -f "$top/lib/korvane/korvane_pdf.so" ] || fail "missing lib/korvane/korvane_pdf.so"
fi

for exe in "$top"/bin/korvane* "$top"/lib/korvane/*.so; do
  [ -e "$exe" ] || continue
  # An RPATH may only name places relative to the executable itself.
  if readelf -d "$exe" | grep -E 'R(UN)?PATH' | grep -v '\[\$ORIGIN' >&2; then
    fail "$(basename "$exe") carries an RPATH outside the package"
  fi
  if ldd "$exe" | grep 'not found' >&2; then fail "$(basename "$exe") misses libraries"; fi
done
# The release package names no place on the build machine at all (other builds may keep source
# paths in assertion messages and sanitizer tables).
if [ $# -eq 0 ] && strings "$top"/bin/korvane* | grep -F -e "$root" -e "$build" >&2; then
  fail "an executable names the source or build tree"
fi
if [ $have_gui = 1 ]; then
  grep -qx 'Exec=korvane' "$top/share/applications/korvane.desktop" ||
    fail "the desktop entry does not start korvane"
  command -v desktop-file-validate >/dev/null ||
    fail "desktop-file-validate is missing (scripts/install-deps.sh test installs it)"
  desktop-file-validate "$top/share/applications/korvane.desktop" || fail "invalid desktop entry"
fi
if [ $have_man = 1 ]; then
  # man renders the page without a warning, and it describes every subcommand.
  page=$top/share/man/man1/korvane-cli.1
  command -v man >/dev/null || fail "man is missing (scripts/install-deps.sh test installs it)"
  rendered=$(MANWIDTH=80 man --warnings -E UTF-8 -P cat -l "$page" 2>"$work/man.log") ||
    fail "man could not render $page"
  [ ! -s "$work/man.log" ] || { cat "$work/man.log" >&2; fail "man warns about $page"; }
  subcommands=$("$top/bin/korvane-cli" --help | sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z-]*\).*/\1/p')
  [ -n "$subcommands" ] || fail "korvane-cli --help lists no subcommands"
  for sub in $subcommands; do
    grep -qE "^ *korvane-cli $sub( |\$)" <<<"$rendered" || fail "the manual page does not describe $sub"
  done
fi

# Everything below runs from a directory that is neither the package nor the build tree.
mkdir "$work/elsewhere"
cd "$work/elsewhere"

report=$(printf 'Hello, world' | "$top/bin/korvane-cli" report -)
grep -qx 'Total characters: 12' <<<"$report" || fail "korvane-cli report gave: $report"
grep -qx 'Unique variations: 39,916,800' <<<"$report" || fail "korvane-cli report gave: $report"

# Without --into, ingest-dir writes into the database directory beside the executable, here
# reached through a symbolic link as from a directory on PATH.
databases=$top/bin/data/storage/databases
rm -rf "$databases"
mkdir docs links
printf 'The cat sat on the mat.\n' >docs/package_check.txt
ln -s "$top/bin/korvane-cli" links/korvane-cli
links/korvane-cli ingest-dir docs >/dev/null
[ -f "$databases/package_check.db" ] || fail "ingest-dir did not write beside the executable"
"$top/bin/korvane-cli" import "$databases/package_check.db" >/dev/null ||
  fail "the ingested database does not validate"
if [ $have_pdf = 1 ]; then
  # The smallest PDF with one line of text (its cross-reference table left for the reader to
  # rebuild): read through the module that the package carries.
  printf '%s\n' '%PDF-1.4' '1 0 obj <</Type/Catalog/Pages 2 0 R>> endobj' \
    '2 0 obj <</Type/Pages/Kids[3 0 R]/Count 1>> endobj' \
    '3 0 obj <</Type/Page/Parent 2 0 R/MediaBox[0 0 300 100]/Contents 4 0 R/Resources <</Font <</F1 5 0 R>>>>>> endobj' \
    '4 0 obj <</Length 47>> stream' 'BT /F1 12 Tf 10 50 Td (Hello from a PDF) Tj ET' \
    'endstream endobj' '5 0 obj <</Type/Font/Subtype/Type1/BaseFont/Helvetica>> endobj' \
    'trailer <</Root 1 0 R>>' '%%EOF' >docs/package_pdf.pdf
  links/korvane-cli ingest docs/package_pdf.pdf "$work/pdf.db" >/dev/null ||
    fail "korvane-cli could not read a PDF through its library module"
  found=$("$top/bin/korvane-cli" kwic PDF "$work/pdf.db")
  grep -qF "$(printf '\t13\tHello from a \tPDF\t')" <<<"$found" ||
    fail "the PDF read as: $found"
fi

if [ $have_gui = 1 ]; then
  # The window must still be up when timeout stops it (status 124): it found its libraries,
  # its platform plugin and its assets, and did not fail at start-up.
  status=0
  QT_QPA_PLATFORM=offscreen timeout 3 "$top/bin/korvane" >"$work/gui.log" 2>&1 || status=$?
  if [ $status != 124 ]; then
    cat "$work/gui.log" >&2
    fail "korvane ended with status $status within 3 s instead of running"
  fi
fi
echo "package check passed: $top"
