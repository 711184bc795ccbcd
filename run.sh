#!/usr/bin/env bash
# Builds the programs and lays out the installation tree under build/root.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOMA_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
root="$PWD/build/root"
cmake --install build/release --prefix "$root" >/dev/null
for kind in InputMySql InputOpc InputOpcUA InputModbusTcp InputCsv InputWeihenstephan \
            Scripts TargetMySql TargetOpc TargetOpcUa; do
  mkdir -p "$root/$kind/Instances"
done
mkdir -p "$root/Store" "$root/Launcher" "$root/Config"

echo "Installation tree laid out in $root."
echo "The store program is not built yet; nothing to start."
