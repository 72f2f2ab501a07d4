#!/usr/bin/env bash
# Installs what the build, the tests and the interop peers need (Debian packages).
set -euo pipefail
packages=(g++ cmake ninja-build git pkg-config libgtest-dev libgmock-dev libbenchmark-dev libcjson-dev libpng-dev
          zlib1g-dev libboost-context-dev ckermit gkermit dfu-util libarchive-tools tar gzip clang libclang-rt-14-dev
          imagemagick dosfstools exfatprogs mtools fdisk sigrok-cli libgif-dev libsdl2-dev xvfb parallel rsync
          gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib qemu-system-arm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi
