#!/usr/bin/env bash
# Builds INTRO.COM and plays it in DOSBox, in a window, on the bundled pictures or on the
# kelu.dat and ra07.dat of the folder given as the one argument (relative to the folder this
# script was started from; the names are found in any case, as DOS and the player find them).
#   bash scripts/dosbox-play.sh [FOLDER]
# JOBS sets how many jobs the build uses (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ $# -gt 1 ]; then
  echo "dosbox-play: one folder at most (usage: bash scripts/dosbox-play.sh [FOLDER])" >&2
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
cmake --build "$root/build" -j "${JOBS:-$(nproc)}" --target intro_com
program=$root/build/platform/msdos/INTRO.COM

# DOSBox gets a folder of its own as C:, holding nothing but the program and the two pictures.
stage=$(mktemp -d "${TMPDIR:-/tmp}/intro-dosbox-XXXXXX")
trap 'rm -rf -- "$stage"' EXIT
mkdir "$stage/c"
cp -- "$program" "$stage/c/INTRO.COM"
cp -- "${picture[kelu.dat]}" "$stage/c/KELU.DAT"
cp -- "${picture[ra07.dat]}" "$stage/c/RA07.DAT"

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
