#!/bin/sh
# Makes the decoders' test clips in the folder given, all at once; the media tests run it once.
# One second of testsrc2 at 64 x 48 and 25 fps with a 440 Hz sine, unless a line says otherwise.
set -e
out=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
cd "$out"
ff() { ffmpeg -nostdin -v error -y "$@"; }
V="-f lavfi -i testsrc2=s=64x48:r=25:d=1"
A="-f lavfi -i sine=f=440:r=48000:d=1"
# The video codecs, each with B-frames or the like where the encoder has them.
ff $V $A -c:v libx264 -preset ultrafast -bf 2 -g 10 -pix_fmt yuv420p -c:a aac -shortest -movflags +faststart h264.mp4 &
ff $V $A -c:v mpeg2video -bf 2 -g 10 -c:a mp2 -shortest mpeg2.mpg &
ff $V $A -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a libopus -shortest vp9.webm &
ff $V $A -c:v libx265 -preset ultrafast -x265-params log-level=none -c:a aac -shortest -movflags +faststart hevc.mp4 &
ff $V $A -c:v libaom-av1 -cpu-used 8 -row-mt 1 -c:a libopus -shortest av1.mkv &
# The frame number in the luma: frame n is a flat grey of 16 + 4n, for exact seeks (2 s, 50 frames).
ff -f lavfi -i "testsrc2=s=64x48:r=25:d=2,geq=lum='16+4*N':cb=128:cr=128" -c:v libx264 -preset ultrafast \
  -bf 3 -g 12 -pix_fmt yuv420p counter.mp4 &
# Audio first, video second: the video stream is not the container's first.
ff $V $A -map 1:a -map 0:v -c:v libx264 -preset ultrafast -bf 2 -c:a aac -shortest audiofirst.mp4 &
# Interlaced MPEG-2 at 50 frames a second, which counts fields.
ff -f lavfi -i testsrc2=s=64x48:r=50:d=1 -c:v mpeg2video -flags +ildct+ilme -top 1 interlaced.mpg &
# For the rotation the test writes a display matrix into this one's track header.
ff $V -c:v libx264 -preset ultrafast upright.mp4 &
# A raw elementary stream: no duration.
ff $V -c:v libx264 -preset ultrafast -f h264 raw.h264 &
# Sizes whose rows the decoder pads: a width of no multiple of 16 (chroma 35 x 23), an odd size
# (chroma 23 x 14), and a raw stream whose pictures change size after its fifth frame.
ff -f lavfi -i testsrc2=s=70x46:r=25:d=0.4 -c:v libx264 -preset ultrafast -pix_fmt yuv420p narrow.mp4 &
ff -f lavfi -i testsrc2=s=64x48:r=25:d=0.4 -vf scale=45:27,format=yuv420p -c:v ffv1 odd.mkv &
(ff -f lavfi -i testsrc2=s=64x48:r=25:d=0.2 -c:v libx264 -preset ultrafast -f h264 resized-1.h264 &&
  ff -f lavfi -i testsrc2=s=48x32:r=25:d=0.2 -c:v libx264 -preset ultrafast -f h264 resized-2.h264 &&
  cat resized-1.h264 resized-2.h264 > resized.h264 && rm resized-1.h264 resized-2.h264) &
# Audio: the codecs, mono, float, 5.1 and a cover picture with tags in an MP3.
ff -f lavfi -i sine=f=440:r=48000:d=1 -ac 2 -c:a aac aac.m4a &
ff -f lavfi -i sine=f=440:r=44100:d=1 -ac 2 -c:a libvorbis vorbis.ogg &
ff -f lavfi -i sine=f=440:r=48000:d=1 -ac 2 -c:a libopus opus.opus &
ff -f lavfi -i sine=f=440:r=22050:d=1 -c:a flac mono.flac &
ff -f lavfi -i sine=f=440:r=32000:d=1 -ac 2 -c:a mp2 mp2.mp2 &
ff -f lavfi -i sine=f=440:r=44100:d=1 -ac 2 -c:a pcm_f32le float.wav &
ff -f lavfi -i sine=f=440:r=44100:d=1 -ac 2 -c:a pcm_s16le s16.wav &
ff -f lavfi -i sine=f=440:r=8000:d=1 -c:a pcm_s16le low.wav &
ff -f lavfi -i sine=f=440:r=48000:d=1 -af "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0" -c:a flac surround.flac &
ff -f lavfi -i sine=f=440:r=44100:d=1 -f lavfi -i testsrc2=s=32x32:d=1 -frames:v 1 -map 0 -map 1 -c:a libmp3lame \
  -c:v png -disposition:v attached_pic -id3v2_version 3 -metadata title=Sine -metadata track=3/12 \
  -metadata date=2021 -metadata album=Tests cover.mp3 &
ff -f lavfi -i sine=f=440:r=44100:d=1 -c:a libmp3lame -metadata track=7 -metadata genre=Tone plain.mp3 &
wait
# Two MP2 frames in every Matroska block: one packet the decoder makes two frames of.
python3 "$here/mp2_pairs.py" mp2.mp2 pairs.mka
