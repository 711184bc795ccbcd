#!/usr/bin/env bash
# Renders the configuration tool's windows to PNG files under Xvfb, on a
# sample installation tree, so that a person can look at them:
#   tools/screenshots.sh [output folder]     (default: build/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh

out="${1:-$PWD/build/screenshots}"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOMA_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target zoma_config_screenshots

# A sample tree: the kinds with programs present, a few instances each.
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
for kind in InputModbusTcp InputMySql InputCsv Scripts TargetMySql InputWeihenstephan InputOpc InputOpcUA \
  TargetOpc TargetOpcUa; do
  mkdir -p "$tree/$kind/Instances"
done
mkdir -p "$tree/Config" "$tree/Launcher" \
  "$tree/InputModbusTcp/Instances/Sample" "$tree/InputModbusTcp/Instances/Line4" \
  "$tree/InputMySql/Instances/Orders" "$tree/Scripts/Instances/Totals" \
  "$tree/TargetMySql/Instances/Archive" "$tree/InputWeihenstephan/Instances/Filler2" \
  "$tree/InputCsv/Instances/Daily/Log" "$tree/Store" \
  "$tree/InputOpc/Instances/Hall2" "$tree/InputOpcUA/Instances/Gateway" "$tree/TargetOpc/Instances/Plc" \
  "$tree/TargetOpcUa/Instances/Historian"
daily="$tree/InputCsv/Instances/Daily"
printf 'Daily export of the filler counters.\r\nPicked up at 06:00.\r\n' > "$daily/Notes.TXT"
printf '[Service]\r\nCreated=2026-12-01 08:00:00\r\n[Import]\r\nDir=/srv/export/filler\r\nMask=counters_*.csv\r\nDelimiter=;\r\nQuote="\r\nIntervalMS=60000\r\nNotFirstLine=1\r\n' > "$daily/Config.INI"
printf 'Filler2.Count\r\nFiller2.Rejects\r\nFiller2.Speed\r\n' > "$daily/VariableNames.DAT"
for i in $(seq 0 59); do
  printf '2026-12-17 06:%02d:00 TInputCsvThread.Execute[Daily]: Sleep=60000ms\r\n' "$i"
done > "$daily/Log/current.log"

mkdir -p "$out"
xvfb-run -a -s "-screen 0 1600x1000x24" \
  build/release/bin/zoma_config_screenshots "$tree/Config" "$out"
