#!/usr/bin/env bash
# Makes the demo show from generated material and packs it:
#   demo/make_demo.sh [OUTDIR [QELPACK]]
# OUTDIR (default build/demo) receives show/ (Project.qel, pictures/, music.wav, clip.mp4, the
# navigation bar's skin in navbar/) and the packed show demo.qlshow; QELPACK defaults to
# build/release/bin/qelpack (`make tools`). What it needs (Pillow, NumPy, SoX, ffmpeg, the DejaVu
# fonts) is installed by tools/setup.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${1:-$root/build/demo}
qelpack=${2:-$root/build/release/bin/qelpack}
if [ ! -x "$qelpack" ]; then
  echo "make_demo: $qelpack is missing; run 'make tools' first" >&2
  exit 1
fi
rm -rf "$out/show"
mkdir -p "$out/show"
cp "$here/Project.qel" "$out/show/Project.qel"
# The system's Python, which has the Debian packages of Pillow and NumPy.
/usr/bin/python3 "$here/make_pictures.py" "$out/show/pictures"
bash "$here/make_music.sh" "$out/show/music.wav"
/usr/bin/python3 "$here/make_navbar.py" "$out/show/navbar"
# Four seconds of a moving test picture for the video on slide 6.
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=640x360:r=30:d=4 -c:v libx264 -preset veryfast -pix_fmt yuv420p \
  "$out/show/clip.mp4"
rm -f "$out/demo.qlshow"
"$qelpack" create "$out/demo.qlshow" "$out/show"
# Every picture and sound the description names must be in the package.
listing=$("$qelpack" list "$out/demo.qlshow" | cut -f1)
grep -E '^\s*(bfn|FileName|opt_nav_inifile)=' "$here/Project.qel" | sed -E 's/^\s*[A-Za-z_]+=//' | tr -d '\r' | while read -r entry; do
  if ! grep -qxF "$entry" <<<"$listing"; then
    echo "make_demo: $entry is named by Project.qel but missing from the show" >&2
    exit 1
  fi
done
echo "make_demo: $out/demo.qlshow"
