#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and runs with, when
# any is missing. Source it or run it; it is quiet when all are there.
set -euo pipefail

packages=(
  cmake ninja-build pkg-config g++
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev libqt6opengl6-dev
  libjpeg62-turbo-dev libturbojpeg0-dev libpng-dev libtiff-dev libgif-dev
  libwebp-dev libheif-dev libimagequant-dev liblcms2-dev libexiv2-dev libexpat1-dev
  icc-profiles-free libimage-exiftool-perl
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils
  clang libclang-rt-14-dev
  libjpeg-turbo-progs imagemagick hyperfine
  libjxl-dev
  nlohmann-json3-dev parallel
  dpkg-dev fakeroot file desktop-file-utils appstream
  mmdebstrap skopeo
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}" >&2
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
