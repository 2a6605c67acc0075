#!/usr/bin/env bash
# Prepares a Debian machine for building and testing: i386 architecture, Wine, the i686 MinGW
# cross toolchain and the x86_64 MinGW C compiler (for a 64-bit fixture library), CMake, Ninja,
# the GoogleTest sources, and the gates' tools (clang-format, cppcheck). Safe to run again: it
# installs only what is missing and leaves an existing Wine prefix as it is but for the
# crash-dialog setting.
set -euo pipefail

packages=(wine wine32:i386 g++-mingw-w64-i686 gcc-mingw-w64-i686 binutils-mingw-w64-i686
          gcc-mingw-w64-x86-64 binutils-mingw-w64-x86-64 cmake ninja-build googletest
          clang-format-19 cppcheck locales)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The project's own Wine prefix: 32-bit, without the Mono and Gecko installers.
prefix="${1:-}"
[ -n "$prefix" ] && prefix=$(realpath -m "$prefix")  # Wine takes absolute prefixes only
if [ -n "$prefix" ] && [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    LANG=en_US.UTF-8 wineboot --init >/dev/null 2>&1
  WINEPREFIX="$prefix" wineserver -w
fi

# A program that crashes (an undefined-behaviour trap, say) gets winedbg's backtrace on the
# console and ends; with a display, the crash dialog would wait for a click instead.
if [ -n "$prefix" ] && ! grep -q '"ShowCrashDialog"=dword:00000000' "$prefix/user.reg"; then
  WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
    >/dev/null 2>&1
  WINEPREFIX="$prefix" wineserver -w
fi

# Host locales for the runs under another code page (scripts/wine-run.sh, QV_LOCALE), compiled
# into the build folder so the machine's own locale set stays as it is.
if [ -n "$prefix" ]; then
  locales="$(dirname "$prefix")/locale"
  if [ ! -d "$locales/ja_JP.UTF-8" ]; then
    mkdir -p "$locales"
    localedef -i ja_JP -f UTF-8 "$locales/ja_JP.UTF-8" >/dev/null 2>&1 || true
  fi
fi
