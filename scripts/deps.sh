#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
# The CUDA toolkit is optional: without nvcc the engine builds for the CPU only.
# clang checks that every source compiles with it too (the fuzz build's compiler).
# Arguments name further packages that a script needs besides these.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev libglm-dev libcurl4-openssl-dev libpng-dev libjpeg62-turbo-dev libtiff-dev libfreetype-dev libxxhash-dev libhwy-dev fonts-dejavu-core openssl python3 python3-venv clang "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
