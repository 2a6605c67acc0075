#!/usr/bin/env bash
# Runs a Windows program of the build under Wine with the project's prefix and test locale.
# Used by CTest as the cross-compiling emulator and by the run entry point.
#
# QV_LOCALE picks another locale for a run, e.g. QV_LOCALE=ja_JP.UTF-8 for Japanese with the
# double-byte ANSI code page 932. Wine takes the locale from LANG/LC_ALL, and it need not be
# installed on the host. Wine also writes the locale's settings into the prefix's registry when
# a program starts, so each other locale gets a prefix of its own beside the default one (made
# on first use), and runs under different locales never see each other's settings.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
locale="${QV_LOCALE:-en_US.UTF-8}"
prefix="$here/../build/wineprefix"
[ "$locale" = "en_US.UTF-8" ] || prefix="$prefix-${locale%%.*}"
export WINEPREFIX="${QV_WINEPREFIX:-$prefix}"
export WINEARCH=win32
# Quiet unless the caller asks for debug channels (WINEDEBUG=+loaddll,+seh, say).
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  # One maker at a time when several runs find the prefix missing.
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      env LANG="$locale" LC_ALL="$locale" wineboot --init >/dev/null 2>&1
      wineserver -w
    fi
  ) 9>"$WINEPREFIX.lock"
fi
# Wine maps a host locale it cannot load to its own tables for the code page, but then stores
# file names in the host's default encoding, where double-byte names do not survive. The set-up
# compiles the host locales the other runs need into build/locale; point the C library at them.
locales="$here/../build/locale"
[ -d "$locales/$locale" ] && export LOCPATH="$locales"
# The locale is passed through env so that this shell does not try to switch its own locale to
# one the host may not have installed.
exec env LANG="$locale" LC_ALL="$locale" wine "$@"
