#!/usr/bin/env bash
# Builds INTRO.COM and plays it in DOSBox, in a window, on the bundled pictures or on the
# kelu.dat and ra07.dat of the folder given as the one argument (relative to the folder this
# script was started from; the names are found in any case, as DOS and the player find them).
#   bash scripts/dosbox-play.sh [--anyway] [FOLDER]
# Both pictures are checked with the picture tool first; when the intro would not show them as
# they are meant (a JPEG renamed kelu.dat shows a black screen and ends), the script says what it
# would do and stops, unless --anyway asks to play them all the same.
# JOBS sets how many jobs the build uses (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage="usage: bash scripts/dosbox-play.sh [--anyway] [FOLDER]"
anyway=false
if [ "${1:-}" = --anyway ]; then
  anyway=true
  shift
fi
if [ $# -gt 1 ] || [[ ${1:-} == -* ]]; then
  echo "dosbox-play: one folder at most ($usage)" >&2
  exit 2
fi
pictures=${1:-$root/samples}
if [ ! -d "$pictures" ]; then
  echo "dosbox-play: no folder '$pictures'" >&2
  exit 2
fi

# The entry of "$pictures" that DOS would open for NAME: the exact spelling if there is one,
# else the first case-insensitive match in name order.
find_picture() {
  local name=$1
  if [ -f "$pictures/$name" ]; then
    printf '%s\n' "$pictures/$name"
    return
  fi
  local found
  found=$(find "$pictures" -mindepth 1 -maxdepth 1 -iname "$name" -type f -print 2>/dev/null | LC_ALL=C sort | head -n 1)
  [ -n "$found" ] && printf '%s\n' "$found"
}

declare -A picture
for name in kelu.dat ra07.dat; do
  picture[$name]=$(find_picture "$name" || true)
  if [ -z "${picture[$name]}" ]; then
    echo "dosbox-play: no $name (in any case) in '$pictures'" >&2
    exit 2
  fi
  if [ ! -r "${picture[$name]}" ]; then
    echo "dosbox-play: cannot read '${picture[$name]}'" >&2
    exit 2
  fi
done

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# INTRO.COM, and the picture tool and the player that check the pictures first.
cmake --build "$root/build" -j "${JOBS:-$(nproc)}" --target intro_com intro-picture intro
program=$root/build/platform/msdos/INTRO.COM

# Each picture as the intro's reader takes it: the tool's verdict, and its reasons when the intro
# would not show it as it is.
faults=0
for name in kelu.dat ra07.dat; do
  if ! report=$("$root/build/bin/intro-picture" info "${picture[$name]}" 2>&1); then
    faults=$((faults + 1))
    echo "dosbox-play: ${picture[$name]}:" >&2
    sed -n '/cannot show/,$p' <<<"$report" | sed 's/^/  /' >&2
  fi
done

# DOSBox gets a folder of its own as C:, holding nothing but the program and the two pictures.
stage=$(mktemp -d "${TMPDIR:-/tmp}/intro-dosbox-XXXXXX")
trap 'rm -rf -- "$stage"' EXIT
mkdir "$stage/c"
cp -- "$program" "$stage/c/INTRO.COM"
cp -- "${picture[kelu.dat]}" "$stage/c/KELU.DAT"
cp -- "${picture[ra07.dat]}" "$stage/c/RA07.DAT"

# What the intro would do with them: the software PC runs the same system, to which the DOSBox
# tests hold INTRO.COM.
if [ "$faults" -gt 0 ]; then
  status=0
  log=$("$root/build/bin/intro" -C "$stage/c" --headless --frame-log - 2>/dev/null) || status=$?
  frames=$(grep -c '"frame"' <<<"$log" || true)
  lit=$(grep -c '"visible":true' <<<"$log" || true)
  if [ "$status" -eq 0 ]; then
    verdict="the intro would play them, but not as they are meant to look"
  elif [ "$lit" -eq 0 ]; then
    verdict="the intro would show nothing: a black screen, then DOS again"
  else
    verdict="the intro would not show both pictures: $lit of the run's $frames frames show anything"
  fi
  echo "dosbox-play: $verdict ('intro-picture convert IMAGE kelu.dat' makes a picture of an image)" >&2
  if ! $anyway; then
    echo "dosbox-play: not started; --anyway plays them all the same ($usage)" >&2
    exit 1
  fi
fi

cat > "$stage/dosbox.conf" <<CONF
[sdl]
fullscreen=false
output=surface
[render]
scaler=none
aspect=false
[cpu]
core=normal
cputype=386
cycles=fixed 30000
[mixer]
nosound=true
[speaker]
pcspeaker=false
[autoexec]
mount c "$stage/c"
c:
INTRO.COM
exit
CONF

echo "dosbox-play: INTRO.COM is $(stat -c %s "$program") bytes; playing ${picture[kelu.dat]} and ${picture[ra07.dat]} in DOSBox"
SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy} dosbox -conf "$stage/dosbox.conf"
