#!/usr/bin/env bash
# Builds the programs, lays out the installation tree under build/root and
# runs the system in the foreground: the store console.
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

# First run: the store's settings with their defaults (loopback, port 24488,
# the table kept across restarts).
if [ ! -f "$root/Store/ZOMA_Store.INI" ]; then
  printf '[TCP]\r\nIP=127.0.0.1\r\nPort=24488\r\n[Variables]\r\nSave=1\r\n[Connect]\r\nIP=127.0.0.1\r\nPort=24488\r\n' \
    > "$root/Store/ZOMA_Store.INI"
fi

echo "Installation tree laid out in $root."
echo "Starting the store on 127.0.0.1:24488 (Ctrl+C saves the table and ends)."
cd "$root/Store"
exec ./ZOMA_StoreConsole
