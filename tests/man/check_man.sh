#!/bin/sh
# Checks of the manual page: it formats without warnings, renders through
# man(1) with its main sections, its option entries match the letters the
# command's own help lists (and the command accepts every letter and long
# option the page lists), and the alias pages resolve in an installed man1
# layout.
#
# Usage: check_man.sh lint|render|options|aliases DOC_DIR [VOSSEL_BINARY]
# Exit status 77 means skipped (a formatter is missing).
set -u

check=$1
doc=$2
binary=${3:-}
page=$doc/vossel.1

skip() {
  echo "SKIPPED: $1" >&2
  exit 77
}
fail() {
  echo "FAIL: $1" >&2
  exit 1
}
need() {
  command -v "$1" >/dev/null 2>&1 || skip "$1 is not installed (Debian: apt-get install $2)"
}

[ -r "$page" ] || fail "no page at $page"
case $check in
  lint) need groff groff-base ;;
  render | aliases) need groff groff-base; need man man-db ;;
esac

tmp=$(mktemp -d) || fail "mktemp"
trap 'rm -rf "$tmp"' EXIT

# man(1) to plain text, 80 columns, whatever the caller's settings are.
render() {
  unset MAN_KEEP_FORMATTING MANOPT MANROFFOPT GROFF_SGR
  if command -v col >/dev/null 2>&1; then
    LC_ALL=C MANWIDTH=80 MANPAGER=cat PAGER=cat man -l "$1" 2>"$tmp/man.err" | col -b
  else
    LC_ALL=C MANWIDTH=80 MANPAGER=cat PAGER=cat man -l "$1" 2>"$tmp/man.err"
  fi
}

# The section headings a rendered page must have (each alone on its line).
check_headings() {
  for heading in NAME SYNOPSIS OPTIONS "EXIT STATUS"; do
    grep -qx "$heading" "$1" || fail "$2: no $heading section in the rendered page"
  done
}

case $check in
  lint)
    # -z formats without output; warnings about the output itself (line
    # breaking, fonts) appear only when a device gets output.
    groff -man -ww -z "$page" 2>"$tmp/z.err" || fail "groff -z failed"
    [ -s "$tmp/z.err" ] && { cat "$tmp/z.err" >&2; fail "groff -man -ww -z warned"; }
    groff -man -ww -Tutf8 "$page" >/dev/null 2>"$tmp/utf8.err" || fail "groff -Tutf8 failed"
    [ -s "$tmp/utf8.err" ] && { cat "$tmp/utf8.err" >&2; fail "groff -man -ww -Tutf8 warned"; }
    ;;

  render)
    render "$page" >"$tmp/page.txt" || { cat "$tmp/man.err" >&2; fail "man -l failed"; }
    check_headings "$tmp/page.txt" vossel.1
    ;;

  aliases)
    # As installed: all three pages side by side in a man1 folder.
    mkdir "$tmp/man1" && cp "$doc/vossel.1" "$doc/unvossel.1" "$doc/vout.1" "$tmp/man1/" ||
      fail "cannot copy the pages"
    for alias in unvossel vout; do
      [ "$(cat "$doc/$alias.1")" = ".so man1/vossel.1" ] || fail "$alias.1 is not the one line .so man1/vossel.1"
      # man(1) reads an installed page from the root of its tree, where
      # the .so name is resolved.
      (cd "$tmp" && render "man1/$alias.1") >"$tmp/$alias.txt" ||
        { cat "$tmp/man.err" >&2; fail "man -l $alias.1 failed"; }
      check_headings "$tmp/$alias.txt" "$alias.1"
    done
    ;;

  options)
    [ -x "$binary" ] || fail "no command at $binary"
    # The letters of the help: the usage line's groups and the "-X" entries.
    "$binary" -h 2>"$tmp/help.txt" >/dev/null
    status=$?
    [ $status -eq 0 ] || fail "vossel -h exited with $status"
    sed -n '1s/^Usage: [^ ]* //p' "$tmp/help.txt" | tr -d '[]' | sed 's/filenames\.\.\.//' |
      sed 's/-b maxbits/-b/; s/-Iinpath/-I/; s/-Ooutpath/-O/' | tr -d ' -' | fold -w1 >"$tmp/help.letters"
    sed -n '2,$p' "$tmp/help.txt" | grep -o '^ *-. \(-. \)*' | tr -d ' -' | fold -w1 >>"$tmp/help.letters"
    sort -u "$tmp/help.letters" | grep . >"$tmp/help.sorted"
    [ "$(wc -l <"$tmp/help.sorted")" -ge 10 ] || fail "could not read the letters of the help: $(cat "$tmp/help.txt")"

    # The option entries of the page: the tag line after each .TP of the
    # OPTIONS section. A tag such as "-b maxbits" or "-Iinpath" marks a
    # letter that takes a value; a long option ("--name", "--name= value",
    # "--name value") is kept with 1 as its value, to be tried below.
    awk '
      /^\.SH / { in_options = ($2 == "OPTIONS") ; next }
      in_options && tag { print; tag = 0; next }
      in_options && /^\.TP/ { tag = 1 }
    ' "$page" |
      sed 's/^\.[A-Z]* *//; s/\\f[BIRP]//g; s/\\-/-/g; s/"//g; s/,/ /g' >"$tmp/tags"
    : >"$tmp/page.letters"
    : >"$tmp/page.values"
    : >"$tmp/page.long"
    while read -r tag; do
      set -- $tag
      while [ $# -gt 0 ]; do
        letter=
        case $1 in
          --) echo "--" >>"$tmp/page.long" ;;
          --*=) echo "${1}1" >>"$tmp/page.long"; [ $# -gt 1 ] && shift ;;
          --*)
            if [ $# -gt 1 ] && [ "${2#-}" = "$2" ]; then echo "$1 1" >>"$tmp/page.long"; shift
            else echo "$1" >>"$tmp/page.long"; fi ;;
          -?) letter=${1#-}
              if [ $# -gt 1 ] && [ "${2#-}" = "$2" ]; then echo "$letter" >>"$tmp/page.values"; shift; fi ;;
          -??*) letter=$(printf '%s' "$1" | cut -c2); echo "$letter" >>"$tmp/page.values" ;;
          *) fail "option tag not understood: $tag" ;;
        esac
        [ -z "$letter" ] || echo "$letter" >>"$tmp/page.letters"
        shift
      done
    done <"$tmp/tags"
    sort -u "$tmp/page.letters" >"$tmp/page.sorted"

    missing=$(comm -23 "$tmp/help.sorted" "$tmp/page.sorted" | tr '\n' ' ')
    [ -z "$missing" ] || fail "letters in the help without an entry in OPTIONS: $missing"

    # And every entry is a letter the command takes: ahead of -h, a known
    # letter lets the help run (exit 0), an unknown one is refused.
    while read -r letter; do
      if grep -qxF "$letter" "$tmp/page.values"; then
        "$binary" "-$letter" 12 -h </dev/null >/dev/null 2>"$tmp/try.err"
      else
        "$binary" "-$letter" -h </dev/null >/dev/null 2>"$tmp/try.err"
      fi
      status=$?
      [ $status -eq 0 ] || fail "the page lists -$letter, but vossel -$letter ... -h exits with $status: $(head -1 "$tmp/try.err")"
    done <"$tmp/page.sorted"

    # So is every long option: ahead of -h it lets the help (or the
    # version) end the run with 0. "--" makes -h a file name, so it is
    # tried alone, on empty standard input, which compresses to a header.
    while read -r long; do
      if [ "$long" = "--" ]; then
        "$binary" -- </dev/null >/dev/null 2>"$tmp/try.err"
      else
        # shellcheck disable=SC2086 # "--name 1" is two arguments
        "$binary" $long -h </dev/null >/dev/null 2>"$tmp/try.err"
      fi
      status=$?
      [ $status -eq 0 ] || fail "the page lists $long, but vossel $long ... exits with $status: $(head -1 "$tmp/try.err")"
    done <"$tmp/page.long"
    ;;

  *)
    fail "unknown check $check"
    ;;
esac
exit 0
