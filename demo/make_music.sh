#!/usr/bin/env bash
# Writes the demo show's music (OUT, a 31 s 44.1 kHz 16-bit stereo WAV): a chord progression of
# plucked strings over a soft sine pad, eight chords of 3.875 s, fading out over the last 2 s.
set -euo pipefail
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
i=0
parts=()
for chord in "C3 E4 G4 C5" "A2 E4 A4 C5" "F2 F4 A4 C5" "G2 D4 G4 B4" \
             "C3 E4 G4 C5" "A2 E4 A4 C5" "F2 F4 A4 C5" "G2 B3 D4 G4"; do
  set -- $chord
  sox -V1 -n -r 44100 -b 16 -c 2 "$work/p$i.wav" synth 3.875 pluck "$1" pluck "$2" pluck "$3" pluck "$4" \
    remix 1,3 2,4 vol 0.4
  sox -V1 -n -r 44100 -b 16 -c 2 "$work/s$i.wav" synth 3.875 sine "$1" sine "$2" sine "$3" sine "$4" \
    remix 1,3 2,4 fade t 0.4 3.875 0.4 vol 0.12
  sox -V1 -m "$work/p$i.wav" "$work/s$i.wav" "$work/c$i.wav"
  parts+=("$work/c$i.wav")
  i=$((i + 1))
done
sox -V1 "${parts[@]}" "$out" fade t 0.02 31 2 norm -3
