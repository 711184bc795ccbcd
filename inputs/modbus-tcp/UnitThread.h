// The worker of one Modbus TCP input instance: each pass reads one coil,
// discrete input, holding register or input register per task from one
// device and writes the values into the store under
// "Input.ModbusTCP.<instance>.<name>". Threads as for every worker: the hooks
// run on the worker thread, which alone uses the Modbus and store clients;
// StopRequested runs on the stopping thread and only signals the client's
// stop, which ends a connect or reply wait at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/WorkerThread.h"
#include "inputs/modbus-tcp/ModbusClient.h"
#include "platform/TcpClient.h"

// One task file ("Tasks/<n>.INI").
struct TTargetModbusTcpThreadTask {
  int32_t RegNo = 0;  // before BaseRegister is subtracted; its low 16 bits are read
  std::string Kind;   // "DISCRETE_INPUT", "COIL", "HOLDING_REGISTER", "INPUT_REGISTER"
  std::string Name;   // last part of the store variable name
};

struct TInputModbusTcpThreadConfig {
  bool Init = false;
  struct {
    std::string Host;
    uint16_t Port = 502;  // 1 to 65535: another number is refused when read
  } Connection;
  struct {
    uint32_t IntervalMS = 1000;
    int32_t BaseRegister = 1;  // its low 16 bits are used
  } Query;
  // In the numeric order of the task file names. Part of the record, so that
  // a reload that fails half-way keeps the old list whole.
  std::vector<TTargetModbusTcpThreadTask> Tasks;
};

class TInputModbusTcpThread : public TWorkerThreadOf<TInputModbusTcpThreadConfig> {
 public:
  // The client's waits while a read is under way.
  static constexpr int32_t ClientConnectTimeOut = 10000;
  static constexpr int32_t ClientReadTimeout = 10000;

  TInputModbusTcpThread(std::string AInstanceName, TLogHandler* ALogHandler);
  ~TInputModbusTcpThread() override;

 protected:
  bool LoadConfig(TInputModbusTcpThreadConfig& AConfigNew) override;
  uint32_t IntervalMS() const override { return Config.Query.IntervalMS; }
  void DropConnection() override;
  void DoWork() override;
  void FreeClient() override;
  void StopRequested() noexcept override;

 private:
  void ReadTask(const TTargetModbusTcpThreadTask& ATask);

  // Created by the first work step of a configuration; none before. Every
  // read opens and closes its own connection, as the worker never connects it.
  std::unique_ptr<TModBusClient> modbusClient;
  // Set by a failing task: the client is replaced in the next pass.
  bool FResetClient = false;
  // Shared with every client this worker creates; signalled on stop.
  const std::shared_ptr<platform::StopSignal> FStop;
};

// The record of the programs ZOMA_InputModbusTcp and ZOMA_InputModbusTcpConsole.
const TModuleTraits& InputModbusTcp();
