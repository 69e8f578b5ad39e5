#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the benchmarks need.
# Idempotent: asks apt only for what is missing, and only then updates its lists.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git
    libcurl4-openssl-dev libssl-dev openssl
    libzip-dev zlib1g-dev libdeflate-dev libzstd-dev zip unzip
    libpugixml-dev nlohmann-json3-dev libfmt-dev
    libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
    liblua5.4-dev
    libspng-dev libjpeg62-turbo-dev
    libcpp-httplib-dev libcli11-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    curl libarchive-tools ffmpeg
    nginx
    clang libclang-rt-14-dev lld clang-format-14
    libsdl2-dev libsdl2-ttf-dev libfontconfig-dev fonts-wqy-microhei xvfb xauth
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps: all ${#packages[@]} packages present"
    exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

echo "install-deps: installing ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
