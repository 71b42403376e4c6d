#!/usr/bin/env bash
# Installs everything the build, the tests, the benchmarks and the demo need on a Debian machine.
# Idempotent: when every package is already present it returns at once.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev python3
  # test and benchmark frameworks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # libraries the player links or loads
  zlib1g-dev libjpeg62-turbo-dev liblcms2-dev libmpg123-dev
  libavcodec-dev libavformat-dev libavutil-dev libswresample-dev libswscale-dev libavdevice-dev
  libavfilter-dev libpostproc-dev
  libfreetype-dev libharfbuzz-dev libfontconfig-dev libfribidi-dev
  libsdl2-dev libx11-dev libxfixes-dev libdbus-1-dev libgl-dev libegl-dev libgl1-mesa-dri libegl-mesa0 libepoxy-dev
  # references the benchmarks compare against
  libpng-dev libspng-dev libgif-dev libcairo2-dev libturbojpeg0-dev
  # headless display, fonts, test material; the demo show (demo/make_demo.sh) takes Pillow, NumPy,
  # SoX and the DejaVu fonts from here
  xvfb xauth xdotool xclip x11-utils dbus-daemon xcompmgr fonts-dejavu-core fonts-wqy-microhei sox
  fonts-liberation2 fonts-noto-core python3-fonttools
  imagemagick python3-pil python3-numpy ffmpeg libimage-exiftool-perl libjpeg-turbo-progs
  icc-profiles-free unicode-data mawk
  # the desktop file chooser behind the file dialogs
  zenity
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
