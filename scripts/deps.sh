#!/usr/bin/env bash
# Installs every Debian package the project needs. Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libfmt-dev nlohmann-json3-dev zlib1g-dev libssl-dev libpng-dev libtbb-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  binutils-arm-none-eabi gcc-arm-none-eabi libnewlib-arm-none-eabi
  qt6-base-dev libqt6opengl6-dev libsdl2-dev
  # xdg-open, which the menus hand the game folder and the notices to
  xdg-utils
  xvfb x11-apps xdotool
  libvulkan-dev glslc mesa-vulkan-drivers vulkan-validationlayers
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
