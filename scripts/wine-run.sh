#!/usr/bin/env bash
# Runs a Windows program of the build under Wine with the project's prefix and test locale.
# Used by CTest as the cross-compiling emulator and by the run entry point.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export WINEPREFIX="${QV_WINEPREFIX:-$here/../build/wineprefix}"
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# The fixed test locale (Wine maps it to 0x409); passed through env so that this shell does not
# try to switch its own locale to one the host may not have installed.
exec env LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 wine "$@"
