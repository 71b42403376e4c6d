#!/usr/bin/env bash
# Plays a show with the player:
#   tools/play.sh PLAYER [SHOW]
# SHOW defaults to the demo show, build/demo/demo.qlshow (`make demo`). With a display the show
# plays in a window (or full screen, as it asks) until the player ends. Without one the player runs
# under Xvfb for the show's length and a screenshot of the screen is written every 2 s into
# build/play/ (shot-MS.png, MS the wall-clock time since start); the last line says where they are.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
player=${1:?usage: tools/play.sh PLAYER [SHOW]}
show=${2:-$root/build/demo/demo.qlshow}
if [ ! -x "$player" ]; then
  echo "play: $player is not built" >&2
  exit 1
fi
if [ ! -e "$show" ]; then
  echo "play: $show does not exist (make demo makes the demo show)" >&2
  exit 1
fi

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$player" "$show"
fi

out=$root/build/play
mkdir -p "$out"
rm -f "$out"/shot-*.png
# The show's length from the times of its slides (the last slide's end), else 30 s.
length_ms=$("$root/build/release/bin/qelpack" cat "$show" Project.qel 2>/dev/null |
  tr -d '\r' | sed -n 's/^opt_synchpos[0-9]*=\([0-9]*\)$/\1/p' | sort -n | tail -1 || true)
[ -z "$length_ms" ] && length_ms=30000
seconds=$(( (length_ms + 999) / 1000 + 2 ))

display=:$(( 90 + RANDOM % 400 ))
Xvfb "$display" -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
cleanup() { kill "$xvfb" 2>/dev/null || true; }
trap cleanup EXIT
for _ in $(seq 50); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
export DISPLAY=$display
# No sound card on a headless machine: the music's clock runs on a silent output.
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
"$player" "$show" &
pid=$!
start=$(date +%s%N)
while kill -0 "$pid" 2>/dev/null; do
  now=$(( ($(date +%s%N) - start) / 1000000 ))
  [ "$now" -ge $(( seconds * 1000 )) ] && break
  import -window root "$out/shot-$(printf '%06d' "$now").png" 2>/dev/null || true
  sleep 2
done
if kill -0 "$pid" 2>/dev/null; then
  DISPLAY=$display xdotool key Escape 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill "$pid" 2>/dev/null || true
fi
set +e
wait "$pid"
rc=$?
set -e
echo "play: $(ls "$out"/shot-*.png 2>/dev/null | wc -l) screenshots in $out (player exit code $rc)"
exit "$rc"
