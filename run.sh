#!/usr/bin/env bash
# Builds the programs, lays out the installation tree under build/root and
# runs the system: the store console in the foreground, and in the background
# the sample Modbus TCP device with an instance "Sample" of the Modbus TCP
# input that reads it into the store, an instance "Sample" of the script
# module that derives values from it, and the sample OPC UA server with an
# instance "Sample" of the OPC UA input that reads its plant folder. When the
# store ends, the background programs are stopped with SIGTERM.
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

# First run: an instance "Sample" of the Modbus TCP input that reads the
# sample device's moving values once a second (task files first, Config.INI
# last, as the configuration tool saves them).
device_port=5020
sample="$root/InputModbusTcp/Instances/Sample"
if [ ! -f "$sample/Config.INI" ]; then
  mkdir -p "$sample/Tasks"
  task() { printf '[Input]\r\nRegNo=%s\r\nKind=%s\r\n[Output]\r\nName=%s\r\n' "$2" "$3" "$4" > "$sample/Tasks/$1.INI"; }
  task 0 1 HOLDING_REGISTER Seconds
  task 1 2 HOLDING_REGISTER Wave
  task 2 1 INPUT_REGISTER Tens
  task 3 1 COIL Toggle
  task 4 1 DISCRETE_INPUT ToggleInverted
  task 5 101 HOLDING_REGISTER Fixed
  printf '[Connection]\r\nHost=127.0.0.1\r\nPort=%s\r\n[Query]\r\nIntervalMS=1000\r\nBaseRegister=1\r\n' \
    "$device_port" > "$sample/Config.INI"
fi

# First run: an instance "Sample" of the script module that reads the
# sample device's wave from the store once a second and writes values
# derived from it as Script.Sample.* (script first, Config.INI last).
script_sample="$root/Scripts/Instances/Sample"
if [ ! -f "$script_sample/Config.INI" ]; then
  mkdir -p "$script_sample"
  cat > "$script_sample/Script.TXT" <<'SCRIPT'
// Reads the triangle wave (0..100 and back in 20 s) that the Modbus TCP
// input "Sample" writes into the store, and writes Script.Sample.Passes,
// Script.Sample.WaveAverage and Script.Sample.Status: names written without
// the prefix "Script.Sample." get it in front.
var
  Passes: Integer;  // main-block variables keep their values between runs
  HaveAverage: Boolean;
  Average: Double;
  Wave, Last: Integer;
  Quality: Word;
  TimeStamp: Int64;
  Status: String;
begin
  Passes := Passes + 1;
  WriteInt('Passes', Passes);
  try
    Wave := ReadIntQuality('Input.ModbusTCP.Sample.Wave', Quality, TimeStamp);
    // A running average over about the last ten values.
    if HaveAverage then
      Average := Average + (Wave - Average) / 10
    else
      Average := Wave;
    HaveAverage := True;
    WriteFloat('WaveAverage', Average);
    if Quality <> 192 then
      Status := 'bad quality ' + IntToStr(Quality)
    else if Wave > Last then
      Status := 'rising, wave ' + IntToStr(Wave)
    else if Wave < Last then
      Status := 'falling, wave ' + IntToStr(Wave)
    else
      Status := 'steady, wave ' + IntToStr(Wave);
    Last := Wave;
  except
    // Not in the store yet: the Modbus input has not read the device.
    Status := 'waiting for Input.ModbusTCP.Sample.Wave';
  end;
  WriteStr('Status', Status);
end.
SCRIPT
  printf '[Script]\r\nIntervalMS=1000\r\nLanguage=PascalScript\r\n' > "$script_sample/Config.INI"
fi

# The background programs, stopped (SIGTERM) and waited for when the store ends.
children=()
stop_children() {
  for pid in "${children[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${children[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_children EXIT

"$root/Samples/ZOMA_ModbusSampleDevice" "$device_port" > "$root/Samples/ZOMA_ModbusSampleDevice.log" 2>&1 &
children+=($!)
"$root/InputModbusTcp/ZOMA_InputModbusTcpConsole" /name Sample > /dev/null 2>&1 &
children+=($!)
"$root/Scripts/ZOMA_ScriptsConsole" /name Sample > /dev/null 2>&1 &
children+=($!)
# The configuration tool on the same tree, when there is a screen to show it on.
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$root/Config/ZOMA_Config" > /dev/null 2>&1 &
  children+=($!)
fi

# The sample OPC UA server (the node-opcua server the tests use) on
# 127.0.0.1:4840, and on first run an instance "Sample" of the OPC UA input
# that reads the server's folder "Plant" (filter first, Config.INI last).
tools/install-opcua-server.sh >/dev/null
opcua_port=4840
opcua_sample="$root/InputOpcUA/Instances/Sample"
if [ ! -f "$opcua_sample/Config.INI" ]; then
  mkdir -p "$opcua_sample"
  printf 'ns=1;s=Plant.*\r\n' > "$opcua_sample/Filter.TXT"
  (umask 077 && printf '[Connection]\r\nURL=opc.tcp://127.0.0.1:%s\r\nUser=\r\nPassword=\r\n[Read]\r\nIntervalMS=1000\r\n' \
    "$opcua_port" > "$opcua_sample/Config.INI")
fi
# The server ends when its command input closes: a pipe this script holds.
mkdir -p "$root/Samples"
opcua_commands="$root/Samples/opcua-server.commands"
rm -f "$opcua_commands" && mkfifo "$opcua_commands" && exec 3<>"$opcua_commands"
node tests/support/opcua-server/server.js --port "$opcua_port" --pki "$root/Samples/opcua-pki" \
  --commands "$opcua_commands" > "$root/Samples/opcua-server.log" 2>&1 &
children+=($!)
"$root/InputOpcUA/ZOMA_InputOpcUaConsole" /name Sample > /dev/null 2>&1 &
children+=($!)

echo "Installation tree laid out in $root."
echo "Sample Modbus TCP device on 127.0.0.1:$device_port; the instance \"Sample\" of the Modbus TCP"
echo "input writes its values as Input.ModbusTCP.Sample.* (log: $root/InputModbusTcp/Log/current.log)."
echo "Sample OPC UA server on opc.tcp://127.0.0.1:$opcua_port; the instance \"Sample\" of the OPC UA"
echo "input writes its folder Plant as Input.OpcUA.Sample.* (log: $root/InputOpcUA/Log/current.log)."
echo "The instance \"Sample\" of the script module reads Input.ModbusTCP.Sample.Wave and writes"
echo "Script.Sample.* (script: $script_sample/Script.TXT; log: $root/Scripts/Log/current.log)."
echo "Starting the store on 127.0.0.1:24488 (Ctrl+C saves the table and ends everything)."
cd "$root/Store"
./ZOMA_StoreConsole
