#!/usr/bin/env bash
# Builds INTRO.COM and plays it in DOSBox, in a window, on the bundled pictures or on the
# kelu.dat and ra07.dat of the folder given as the one argument.
#   bash scripts/dosbox-play.sh [FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."

pictures=${1:-samples}
for name in kelu.dat ra07.dat; do
  if [ ! -f "$pictures/$name" ]; then
    echo "dosbox-play: no $name in '$pictures'" >&2
    exit 2
  fi
done

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target intro_com

# DOSBox gets a folder of its own as C:, holding nothing but the program and the two pictures.
stage=$(mktemp -d "${TMPDIR:-/tmp}/intro-dosbox-XXXXXX")
trap 'rm -rf -- "$stage"' EXIT
mkdir "$stage/c"
cp -- build/platform/msdos/INTRO.COM "$stage/c/INTRO.COM"
cp -- "$pictures/kelu.dat" "$stage/c/KELU.DAT"
cp -- "$pictures/ra07.dat" "$stage/c/RA07.DAT"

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

echo "dosbox-play: INTRO.COM is $(stat -c %s build/platform/msdos/INTRO.COM) bytes; playing in DOSBox"
SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy} dosbox -conf "$stage/dosbox.conf"
