#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and
# is not on this machine yet. Quick when everything is present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libspdlog-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libtinyxml-dev libexpat1-dev libjsoncpp-dev
  libcairo2-dev libpango1.0-dev fonts-wqy-microhei
  libjpeg-dev libpng-dev libwebp-dev
  libcurl4-openssl-dev libssl-dev libcpp-httplib-dev
  libsdl2-dev libx11-dev xvfb xdg-utils
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils
  libglib2.0-bin gsettings-desktop-schemas
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
