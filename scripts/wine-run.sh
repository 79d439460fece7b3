#!/usr/bin/env bash
# Runs a Windows program under Wine with the project's settings: a private prefix under the build directory, no
# Wine debug output, and a HOME whose ALSA default device is a null sink (DirectSound needs a device to open).
# Booting a prefix takes seconds, so each build directory keeps one booted template (wineprefix-template) and a
# program's prefix (KAVORIN_WINEPREFIX, default wineprefix) is a copy of it, made when missing or older than the
# template; programs given prefixes of their own stay independent of each other.
# KAVORIN_FIXTURES and KAVORIN_BUILD_DIR are handed to the program as Windows paths (Z:\...).
# KAVORIN_WINE_LOCALE (say ja_JP or ko_KR) runs the program under that locale, which decides Wine's ANSI and OEM
# code pages: the locale is compiled once into the build directory, so the machine's own locales stay untouched.
# Every prefix draws the faces the runtime asks for with the fonts the set-up installs (font replacements in the
# template's registry), so a font package added to the machine cannot change what a program draws.
# KAVORIN_WINE_EXTRA_FONTS (font files, ':' between them) are installed into the program's own prefix (its Fonts
# folder and the system's font list) before it starts: a test's own fonts, never the machine's.
# `scripts/wine-run.sh --template` (with KAVORIN_BUILD_DIR) only boots the build's template, and runs nothing: the
# test command does it beside the builds, so that the first test programs do not wait a minute for it.
set -euo pipefail
template_only=0
if [ "${1:-}" = --template ]; then
  template_only=1
  exe=/dev/null
  [ -n "${KAVORIN_BUILD_DIR:-}" ] || { echo "wine-run: --template needs KAVORIN_BUILD_DIR" >&2; exit 2; }
else
  exe=$1
fi
shift
exe_abs=$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")

build=${KAVORIN_BUILD_DIR:-}
if [ -z "$build" ]; then
  d=$(dirname "$exe_abs")
  while [ "$d" != "/" ] && [ ! -f "$d/CMakeCache.txt" ]; do d=$(dirname "$d"); done
  build=$d
fi
[ "$build" != "/" ] || build=$(dirname "$exe_abs")

prefix=${KAVORIN_WINEPREFIX:-$build/wineprefix}
template=$build/wineprefix-template
# Wine's error messages are on, but kept out of the program's output: they are said only when the program ends
# before it has finished (below), where they are often all there is to tell why.
export WINEDEBUG=${WINEDEBUG:--all,err+all}
# Each prefix's server boots Wine's services anew; its HID and USB bus drivers (pads, which no test machine has)
# scanned for devices at every start, and its menu builder wrote desktop entries: a quarter of a small program's
# processor time. Those are left out (the game's pads still go through DirectInput, which then finds none); the
# play command (scripts/run.sh) keeps them.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe,winebus.sys,wineusb.sys=d}
# One HOME per build directory, shared by its programs (GStreamer keeps its plug-in registry there). Programs start
# side by side, so its files are replaced whole, never rewritten where another program may be reading them.
export HOME=$build/winehome
mkdir -p "$HOME"
asoundrc='pcm.!default { type null }
ctl.!default { type hw card 0 }'
if [ "$(cat "$HOME/.asoundrc" 2>/dev/null)" != "$asoundrc" ]; then
  printf '%s\n' "$asoundrc" > "$HOME/.asoundrc.$$"
  mv -f "$HOME/.asoundrc.$$" "$HOME/.asoundrc"
fi

to_windows() { printf 'Z:%s' "$(printf '%s' "$1" | tr '/' '\\')"; }
export KAVORIN_BUILD_DIR_WIN
KAVORIN_BUILD_DIR_WIN=$(to_windows "$build")
if [ -n "${KAVORIN_FIXTURES:-}" ]; then
  mkdir -p "$KAVORIN_FIXTURES"
  KAVORIN_FIXTURES=$(to_windows "$KAVORIN_FIXTURES")
  export KAVORIN_FIXTURES
fi

locale_env=()
if [ -n "${KAVORIN_WINE_LOCALE:-}" ]; then
  locales=$build/locale
  name=$KAVORIN_WINE_LOCALE.UTF-8
  mkdir -p "$locales"
  (
    flock 9
    [ -d "$locales/$name" ] || localedef -i "$KAVORIN_WINE_LOCALE" -f UTF-8 "$locales/$name" >/dev/null
  ) 9>"$build/.locale.lock"
  # Only Wine gets the locale; this shell keeps its own.
  locale_env=(LOCPATH="$locales" LANG="$name" LC_ALL="$name")
fi

# wine64 starts 32-bit programs too: it hands them to the 32-bit loader itself. KAVORIN_WINE_LOADER puts another
# loader in its place (the check of this script's reports uses one that fails to start a program on purpose).
wine=${KAVORIN_WINE_LOADER:-/usr/lib/wine/wine64}
scripts=$(cd "$(dirname "$0")" && pwd)
# Where 32-bit programs run through CPU emulation (scripts/runs-32bit.sh), the 32-bit loader maps its shared user data
# just under 2 GB: the emulator keeps that room only when given a guest address space of its own. Every process
# start reserves, in 64 KB steps under the emulator, all of that space above 2 GB, so it is kept small: 128 MB
# above 2 GB (room for the emulator's stack and the libraries it loads first). Nothing else reads the variable.
export QEMU_RESERVED_VA=${QEMU_RESERVED_VA:-0x88000000}
# Wine has reserved all of that space by the time a thread ends, so the C library's late load of libgcc_s (for
# pthread_exit's unwinding) found no room and every emulated program died at its end; loaded up front it is there.
# The emulator hands this to the programs it runs only.
# With it goes the library of scripts/emulated-traps.c and scripts/emulated-threads.c, which mends two faults of the
# emulator: a fault's signal reaches Wine without its trap number (every fault Wine should deal with, a stack growing
# or a program's own exception, ended the process), and the threads of a process share one descriptor table (a thread
# that loaded %gs or %fs again ran with another thread's C library area or Windows thread block: stack-smashing aborts,
# exception frames outside their stack, programs that died or hung as their threads started).
# It is built once per build directory where an emulator is registered for 32-bit programs
# (scripts/emulation-library.sh), and named through $LIB, so Wine's 64-bit programs (its server) find an empty one.
if [ -z "${QEMU_SET_ENV:-}" ]; then
  preload=libgcc_s.so.1
  if grep -qs '^interpreter .*qemu-i386' /proc/sys/fs/binfmt_misc/*; then
    # shellcheck disable=SC2016 # $LIB is the dynamic loader's, expanded by each program's own
    if "$scripts/emulation-library.sh" "$build/emulation"; then
      preload+=":$build/emulation/\$LIB/libkavorin-emulation.so"
    else
      echo "wine-run: so 32-bit programs run under emulation unmended" >&2
    fi
  fi
  export QEMU_SET_ENV=LD_PRELOAD=$preload
fi

# The faces the runtime asks for (its default face, by its Japanese and its Latin name, and the faces it falls back
# to for Latin letters) and the fonts that draw them: without these, Wine takes whichever installed font covers the
# face's code page, and one more font package (a CJK face without Latin letters, say) turned every letter into a box.
font_replacements='ＭＳ ゴシック=IPAGothic
MS Gothic=IPAGothic
Courier New=DejaVu Sans Mono
Arial=DejaVu Sans'
# Wine's X11 driver hands a window to the display's window manager and, as it unmaps one (every window's end), waits
# for that manager to say it is gone: two seconds on the tests' private displays, where no manager runs, at every
# game's end. Windows there stay Wine's own. The play command, on a player's display, gives them to its manager
# (KAVORIN_WINDOW_MANAGER, below).
unmanaged_windows='Managed=N'
# What the template's registry is given; a template given anything else is given this and its copies remade.
template_settings="$font_replacements
$unmanaged_windows"
# Written as a registry file in UTF-16 (the only form in which Wine reads the Japanese face name whatever the locale).
write_template_settings() {
  {
    printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
    while IFS='=' read -r face font; do printf '"%s"="%s"\r\n' "$face" "$font"; done <<< "$font_replacements"
    printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\r\n'
    IFS='=' read -r name value <<< "$unmanaged_windows"
    printf '"%s"="%s"\r\n' "$name" "$value"
  } | { printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE; } > "$1"
}

# PE machine field: 014c for a 32-bit program.
pe_machine=
if [ "$template_only" -eq 0 ]; then
  pe_offset=$(od -An -tu4 -j60 -N4 "$exe_abs" | tr -d ' ')
  pe_machine=$(od -An -tx2 -j$((pe_offset + 4)) -N2 "$exe_abs" | tr -d ' ')
fi

# The template is (re)made when it was never finished, or when a 32-bit program is to run from one made while 32-bit
# Wine was missing or could not run: that prefix's syswow64 is empty and no 32-bit program starts in it.
template_unfit() {
  [ -f "$template/.kavorin-ready" ] || return 0
  [ "$(cat "$template/.kavorin-settings" 2>/dev/null)" = "$template_settings" ] || return 0
  [ "$pe_machine" = 014c ] && [ ! -f "$template/drive_c/windows/syswow64/kernel32.dll" ] \
    && runs_32bit
}
# Whether 32-bit programs run here, natively or through CPU emulation.
runs_32bit() {
  local rc=0
  "$scripts/runs-32bit.sh" >/dev/null || rc=$?
  [ $rc -eq 0 ] || [ $rc -eq 3 ]
}
# Made under a lock, so that programs starting side by side boot it once.
if template_unfit; then
  mkdir -p "$template"
  (
    flock 9
    if template_unfit; then
      # Only a template this script finished (it bears the stamp) is ever removed.
      if [ -f "$template/.kavorin-ready" ] && [ "$(cat "$template/.kavorin-settings" 2>/dev/null)" = "$template_settings" ]
      then
        echo "wine-run: remaking $template, made without 32-bit Wine" >&2
        WINEPREFIX=$template /usr/lib/wine/wineserver -k 2>/dev/null || true
        rm -rf "$template"
        mkdir -p "$template"
      fi
      if [ ! -f "$template/.kavorin-ready" ]; then
        WINEPREFIX=$template "$wine" wineboot -i >/dev/null 2>&1 || true
      fi
      # A template booted before these settings gets them; its copies are remade (the stamp changes).
      write_template_settings "$template/kavorin-settings.reg"
      WINEPREFIX=$template "$wine" reg delete 'HKCU\Software\Wine\Fonts\Replacements' /f >/dev/null 2>&1 || true
      if ! WINEPREFIX=$template "$wine" reg import "Z:$(printf '%s' "$template/kavorin-settings.reg" | tr '/' '\\')" \
           >/dev/null 2>&1; then
        echo "wine-run: the font replacements and window settings could not be put into $template" >&2
        exit 1
      fi
      WINEPREFIX=$template /usr/lib/wine/wineserver -w || true
      printf '%s' "$template_settings" > "$template/.kavorin-settings"
      # The stamp names this boot, so that copies of an older template are known and remade.
      echo "$(date +%s.%N) $$" > "$template/.kavorin-ready"
    fi
  ) 9>"$template.lock"
fi

[ "$template_only" -eq 0 ] || exit 0

# The program's own prefix: a fresh copy of the template when it has none of this template's copies yet. Only a
# copy this script made (it bears the template's stamp) is ever removed.
if [ "$prefix" != "$template" ] && ! cmp -s "$template/.kavorin-ready" "$prefix/.kavorin-ready"; then
  (
    flock 9
    if ! cmp -s "$template/.kavorin-ready" "$prefix/.kavorin-ready"; then
      if [ -f "$prefix/.kavorin-ready" ]; then
        WINEPREFIX=$prefix /usr/lib/wine/wineserver -k 2>/dev/null || true
        rm -rf "$prefix"
      elif [ -e "$prefix" ] && [ -n "$(ls -A "$prefix" 2>/dev/null)" ]; then
        echo "wine-run: $prefix exists but was not made here; not replacing it" >&2
        exit 1
      fi
      rm -rf "$prefix.part"
      # The program files (most of a prefix's 700 MB) are never written after the boot: they are shared as hard
      # links. Everything else (the registry, settings, stamps) is a copy of the prefix's own.
      # (One copy for them all: a copy and a move per file took seconds of processor time at every entry's start.)
      cp -al "$template" "$prefix.part"
      rm -f "$prefix.part/wineserver"
      part=$(cd "$prefix.part" && pwd)
      (cd "$template" && find . -type f ! -path ./wineserver \
         ! -regex '.*\.\(dll\|exe\|nls\|sys\|drv\|ocx\|cpl\|acm\|tlb\|ds\|manifest\)' -print0 \
         | xargs -0 -r cp -p --remove-destination --parents -t "$part")
      rm -rf "$prefix"
      mv "$prefix.part" "$prefix"
    fi
  ) 9>"$prefix.lock"
fi
export WINEPREFIX=$prefix

# KAVORIN_WINDOW_MANAGER=1 (the play command on a player's own display): the program's windows go to the display's
# window manager; 0: they stay Wine's own, as in the template (above).
case ${KAVORIN_WINDOW_MANAGER:-} in
  1|0)
    managed=N
    [ "$KAVORIN_WINDOW_MANAGER" = 0 ] || managed=Y
    "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d "$managed" /f >/dev/null 2>&1 \
      || echo "wine-run: could not set Managed=$managed for the program's windows in $prefix" >&2
    ;;
esac

if [ -n "${KAVORIN_WINE_EXTRA_FONTS:-}" ]; then
  fonts_dir=$prefix/drive_c/windows/Fonts
  mkdir -p "$fonts_dir"
  IFS=: read -r -a extra_fonts <<< "$KAVORIN_WINE_EXTRA_FONTS"
  for font in "${extra_fonts[@]}"; do
    name=$(basename "$font")
    cmp -s "$font" "$fonts_dir/$name" && continue
    cp -f "$font" "$fonts_dir/$name"
    "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\Fonts' /v "${name%.*} (TrueType)" /d "$name" \
      /f >/dev/null 2>&1
  done
  # The font list is read when the prefix's server starts: the program starts with a server of its own.
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  /usr/lib/wine/wineserver -w 2>/dev/null || true
fi

# The program's standard output is kept as well, for the cases below. Its standard error passes as it comes but for
# Wine's own messages ("0024:err:channel:function ..."), whose last 60 are kept aside. A message Wine gives before a
# new process has its first thread ("err:virtual:...", no thread number) passes and is kept as well.
out=$(mktemp "${TMPDIR:-/tmp}/kavorin-wine-run.XXXXXX")
wine_said=$out.wine
# The CPU emulator's own lines ("qemu: uncaught target signal 11 ...", also after the start of a line of Wine's
# that the crash cut short), where 32-bit programs run through one.
emulator_said=$out.emulator
trap 'rm -f "$out" "$wine_said" "$emulator_said"' EXIT
# Debian's awk (mawk) reads a pipe in large blocks unless told to read it line by line: a program's standard error
# (a game's "network:" lines) would otherwise reach the terminal or log only when the program ends.
# Its version read whole: piped to `grep -q`, which leaves at the first line, mawk's later lines met a closed pipe
# now and then on a busy machine (3 tries in 100), the pipeline failed, and that program's lines came only at its end.
awk_lines=()
case "$(awk -W version 2>&1 < /dev/null)" in *mawk*) awk_lines=(-W interactive) ;; esac
keep_wine_messages() {
  # The bus drivers left out above (WINEDLLOVERRIDES) are said to have failed to load: not the program's story.
  awk ${awk_lines[@]+"${awk_lines[@]}"} -v kept="$wine_said" -v emulator="$emulator_said" '
    /:err:ntoskrnl:ZwLoadDriver failed to create driver .*Services\\\\(winebus|wineusb)"/ { next }
    /^[0-9a-f][0-9a-f][0-9a-f][0-9a-f]:(err|fixme|warn|trace):/ { said[n++ % 60] = $0; next }
    /^(err|fixme|warn|trace):/ { said[n++ % 60] = $0 }
    /(^|: )qemu(-i386)?(-static)?: / { if (e++ < 20) { print > emulator; fflush(emulator) } }
    { print; fflush() }
    END { for (i = (n > 60 ? n - 60 : 0); i < n; i++) print said[i % 60] > kept }'
}
# Now and then a new process finds the page that Wine puts at one fixed address in every process (the shared user
# data) taken already, by what the system placed there first (this Wine starts without a preloader to keep that
# address free): Wine then ends it with status 1 before the program has run a line, and says so only among its own
# messages. Such a start is tried again, twice at most, and said; a program that printed anything is never run again.
start=1
while :; do
  : > "$out"
  rm -f "$wine_said" "$emulator_said"
  set +e
  { env "${locale_env[@]}" "$wine" "$exe_abs" "$@" 2>&3 | tee "$out"; rc=${PIPESTATUS[0]}; } 3> >(keep_wine_messages >&2)
  # The prefix's server and its desktop and service processes keep Wine's messages open until they leave, seconds
  # after the program: a test's are ended now (as below, where the run is over), so that its slot is free sooner.
  # The play command's leave in their own time, as Wine has them do.
  [ "${KAVORIN_RUN_SAYS_STATUS:-}" = 1 ] || /usr/lib/wine/wineserver -k 2>/dev/null || true
  wait $!
  set -e
  if [ "$rc" = 1 ] && [ "$start" -lt 3 ] && [ ! -s "$out" ] \
     && grep -q 'failed to map the shared user data' "$wine_said" 2>/dev/null; then
    start=$((start + 1))
    echo "wine-run: Wine could not start $(basename "$exe") (the shared user data page was taken in the new" \
         "process); starting it again ($start of 3)" >&2
    # What the failed start left of the prefix's processes ends before the next.
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    /usr/lib/wine/wineserver -w 2>/dev/null || true
    continue
  fi
  break
done
# End this prefix's server and desktop process now, so nothing outlives the run or holds the X display.
/usr/lib/wine/wineserver -k 2>/dev/null || true
# Wine gives a process whose threads have all ended a moment to leave and then kills it (SIGKILL). On a starved
# machine the Unix side of the exit (the graphics libraries' teardown) can take longer than that, and a test program
# that had finished would count as failed. One killed so after GoogleTest reported every test passed has passed.
if [ "$rc" = 137 ] && grep -q '^\[  PASSED  \]' "$out" && ! grep -q '^\[  FAILED  \]' "$out"; then
  echo "wine-run: $(basename "$exe") was killed while leaving after every test passed; counted as passed" >&2
  rc=0
fi
# A program that dies before it writes anything leaves no other trace in a test log. A caller that says what the
# status means (KAVORIN_RUN_SAYS_STATUS=1: the run command) says it instead.
if [ "$rc" != 0 ] && [ "${KAVORIN_RUN_SAYS_STATUS:-}" != 1 ]; then
  echo "wine-run: $(basename "$exe") ended with exit status $rc" >&2
fi
# A program the CPU emulator ended (a crash of the emulation itself, or a signal it could not hand to the program) is
# that program's failure, said with the emulator's own words.
# Wine's starter may hand on status 0 for a process the emulator ended: that is never a pass, but for one ended while
# leaving after GoogleTest reported every test passed (as the kill while leaving above): the emulator often faults in
# the process's teardown.
if [ -s "$emulator_said" ]; then
  echo "wine-run: $(basename "$exe") ended with status $rc under CPU emulation; the emulator said:" >&2
  sed 's/^/wine-run:   /' "$emulator_said" >&2
  if grep -q '^\[  PASSED  \]' "$out" && ! grep -q '^\[  FAILED  \]' "$out"; then
    echo "wine-run: $(basename "$exe") was ended by the emulator while leaving after every test passed; counted as" \
         "passed" >&2
    rc=0
  elif [ "$rc" = 0 ]; then
    rc=1
  fi
fi
# A program that ended on an error before it finished (a test program before GoogleTest's summary; any other with a
# non-zero status) has what Wine said about it shown: a process Wine ended itself (say, one whose connection to the X
# display failed: status 1) says nothing of its own.
if [ "$rc" != 0 ] && ! grep -q '^\[  \(PASSED\|FAILED\)  \]' "$out"; then
  if [ -s "$wine_said" ]; then
    echo "wine-run: $(basename "$exe") ended before it finished; what Wine said last:" >&2
    sed 's/^/wine-run:   /' "$wine_said" >&2
  else
    echo "wine-run: $(basename "$exe") ended before it finished; Wine said nothing of it" >&2
  fi
fi
# Status 53 with nothing printed is Wine's loader giving up on a DLL it cannot find (STATUS_DLL_NOT_FOUND), whose
# name Wine's silenced messages would have said: name the imports that neither the program's folder, this prefix
# nor Wine has.
if [ "$rc" = 53 ] && [ ! -s "$out" ]; then
  if [ "$pe_machine" = 014c ]; then
    objdump=i686-w64-mingw32-objdump system=syswow64 builtins=/usr/lib/wine/i386-windows
  else
    objdump=x86_64-w64-mingw32-objdump system=system32 builtins=/usr/lib/wine/x86_64-windows
  fi
  missing=()
  while IFS= read -r dll; do
    found=
    for d in "$(dirname "$exe_abs")" "$WINEPREFIX/drive_c/windows/$system" "$builtins"; do
      if [ -n "$(find "$d" -maxdepth 1 -iname "$dll" -print -quit 2>/dev/null)" ]; then found=1; break; fi
    done
    [ -n "$found" ] || missing+=("$dll")
  done < <("$objdump" -p "$exe_abs" 2>/dev/null | sed -n 's/^[[:space:]]*DLL Name: //p')
  if [ ${#missing[@]} -gt 0 ]; then
    echo "wine-run: $(basename "$exe") could not start: it imports ${missing[*]}, which neither its folder," \
         "the Wine prefix nor Wine has" >&2
  else
    echo "wine-run: $(basename "$exe") could not start: a DLL it imports (or one of theirs) is missing" >&2
  fi
fi
exit $rc
