// The worker-thread skeleton that every module worker derives from: the pass
// loop (configuration check and reload, work step, interval wait with the
// status variables), the store address and client, and the hooks a module
// fills in. Threads: the host thread constructs, starts, stops and frees the
// worker; Execute and every hook except StopRequested run on the worker
// thread; Log hands each line to the main thread with a blocking Synchronize.
// Terminated is the only signal into the worker, Done the only one out of it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/UnitLogHandler.h"
#include "common/UnitStoreClient.h"
#include "platform/Thread.h"

// What tells the module workers apart in the common frame.
struct TWorkerTraits {
  std::string_view ClassName;     // log label, e.g. "TInputOpcThread"
  std::string_view StatusPrefix;  // e.g. "Status.Input.OPC."
  bool WritesConnected;           // also writes ".CONNECTED"
  bool StatusWhileWaiting;        // writes the status while waiting for a configuration
  bool ClientBeforeStore;         // frees its own client before the store client
  bool StoreClientLogs;           // hands Log to its store client
  std::string_view WaitText;      // tail logged while no configuration is loaded
};

enum class TWorkerClass {
  InputOpc,
  InputOpcUa,
  InputMySql,
  InputModbusTcp,
  InputWeihenstephan,
  Script,
  TargetOpc,
  TargetMySql,
};

// The row of the module worker class (one table for all eight).
const TWorkerTraits& WorkerTraits(TWorkerClass AClass);

class TWorkerThread : public platform::Thread {
 public:
  TWorkerThread(const TWorkerThread&) = delete;
  TWorkerThread& operator=(const TWorkerThread&) = delete;
  // Stops the thread if its owner has not (a last resort: by now the derived
  // parts are gone, so owners stop through TWorkerDeleter or Stop()).
  ~TWorkerThread() override;

  const TWorkerTraits& Traits;
  // The host's log writer; not owned, may be null (then the worker is silent).
  TLogHandler* const LogHandler;
  // The instance name without service prefix.
  const std::string InstanceName;
  // The folder the worker treats as its program folder ("Instances" and
  // "../Store" are found from it). GetProgramDir() by default; may be changed
  // before Start.
  std::filesystem::path ProgramDir;
  // Created and freed by Execute; the client serialises its own calls. The
  // worker sets and resets the pointer under StoreClientMutex, so another
  // thread that uses the client (the OPC inputs' data-change handler on the
  // main thread) holds the mutex for its call and checks for null.
  std::unique_ptr<TStoreClient> StoreClient;
  std::mutex StoreClientMutex;
  // False until Execute has finished its clean-up; set as its very last step.
  std::atomic<bool> Done{false};

  // Hands the line to the main thread and waits until it was written.
  void Log(const std::string& ALine);
  // "<class>.<method>[<instance>" - the start of every line of a worker
  // method; the caller appends "]" or "]: " and the text.
  std::string Label(std::string_view AMethod) const;
  // Log(Label("Execute") + ATail), ATail starting with "]".
  void LogExecute(std::string_view ATail);
  // StoreClient->WriteStr with quality 192 and the current time. The workers'
  // clients have no log callback, so a text the client refuses before
  // sending (one holding CR LF, one too long for a line) is logged here as
  // Label(AMethod) + "]: Value not written; Variable=" + name + "; " + reason,
  // and false returned; otherwise the client's result.
  bool WriteStoreStr(std::string_view AMethod, const std::string& AVarName, const std::string& AValue);

  std::filesystem::path InstanceDir() const;
  std::filesystem::path ConfigIniPath() const;

  // Terminate and wait. The owner calls it before freeing the worker.
  void Stop();

 protected:
  // Writes the "Create[" line directly on the calling thread. The thread is
  // not started: the owner calls Start() once the object is complete.
  TWorkerThread(const TWorkerTraits& ATraits, std::string AInstanceName, TLogHandler* ALogHandler);

  // --- Hooks; all run on the worker thread unless said otherwise. ---

  // Once, after the store client was created and before the loop (the OPC
  // modules create their client, the script module its program object).
  // An exception here, like one of the clean-up hooks, is logged as
  // "]: Exception.1="; the worker then cleans up and ends.
  virtual void ThreadStart() {}
  // A configuration is loaded (the Init flag of Config).
  virtual bool ConfigInit() const = 0;
  // The pause after each work step while a configuration is loaded.
  virtual uint32_t IntervalMS() const = 0;
  // Drops the device or database connection before a reload.
  virtual void DropConnection() {}
  // Reads the instance files into a new configuration and takes it over.
  // Returns false to decline without an error: the old configuration and
  // file time stay, so the reload is tried again at the next check. An
  // exception is logged as "]: Exception.2=" and declines the same way.
  virtual bool ReloadConfig() = 0;
  // The module's work of one pass; guards and logs its own failures. An
  // exception that still escapes is logged as "]: Exception.3=".
  virtual void DoWork() = 0;
  // Whether the module's client exists and reports itself connected.
  virtual bool ClientConnected() { return false; }
  // Clean-up at the end of Execute: the module's task objects, then (in the
  // order ClientBeforeStore gives) its own client and the store client.
  virtual void FreeTasks() {}
  virtual void FreeClient() {}
  // Runs on the thread that asks the worker to stop, right after the
  // terminated flag was set (e.g. to end a running script). Must not throw
  // and must only touch what is safe from another thread.
  virtual void StopRequested() noexcept {}

  // The tick counter (milliseconds, wrapping at 2^32) and the wait of the
  // pass; replaceable so that the pass logic can be tested without real
  // time. WaitTicks returns true when the thread was terminated.
  virtual uint32_t GetTickCount();
  virtual bool WaitTicks(uint32_t AMilliseconds);

 private:
  friend struct TWorkerDeleter;

  void Execute() final;
  void TerminateRequested() noexcept final;
  void RunPasses();
  void CheckConfig();
  void WriteStatus();
  void WriteStatusIfDue();
  void WaitInterval();
  void CleanUp();
  void LogDestroy();

  // Pass state of the one run of Execute.
  int64_t FIniTimestamp = 0;  // time of the Config.INI last loaded; 0 = none
  uint32_t FIniTimestampLastChecked = 0;
  uint32_t FLastStatus = 0;
  bool FStatusWritten = false;  // the first wait step always writes
  bool FDestroyLogged = false;
  // Signalled on Terminate so that a connect to the store cannot hold up a stop.
  const std::shared_ptr<platform::StopSignal> FStoreStop;
};

// Owner-side deleter: writes the "Destroy[" line, stops the thread (serving
// synchronized calls when on the main thread) and frees the worker.
struct TWorkerDeleter {
  void operator()(TWorkerThread* AWorker) const noexcept;
};
using TWorkerHandle = std::unique_ptr<TWorkerThread, TWorkerDeleter>;

// A worker with its module's configuration record. TConfig has a first
// field `Init`; a reload fills a fresh record (Init set) and takes it over
// only when the whole reading succeeded. TBase is TWorkerThread or a class
// derived from it that several modules share (the OPC workers' part).
template <typename TConfig, typename TBase = TWorkerThread>
class TWorkerThreadOf : public TBase {
 public:
  // Read and written on the worker thread only.
  TConfig Config{};

  // The thread uses Config; it must end before Config goes. A module with
  // members of its own stops it in its own destructor as well.
  ~TWorkerThreadOf() override {
    try {
      this->Stop();
    } catch (...) {
      // A destructor must not throw; the thread is as stopped as it gets.
    }
  }

 protected:
  using TBase::TBase;

  // Fills AConfigNew from the instance files (Init is already True; a module
  // may clear it). Returns false to keep the old configuration.
  virtual bool LoadConfig(TConfig& AConfigNew) = 0;

  bool ConfigInit() const override { return Config.Init; }

  bool ReloadConfig() override {
    TConfig ConfigNew{};
    ConfigNew.Init = true;
    if (!LoadConfig(ConfigNew)) return false;
    Config = std::move(ConfigNew);
    return true;
  }
};

// One module kind as its two programs need it: the texts of its service host
// and the factory of its worker. The factory builds an unstarted worker; the
// host starts it.
struct TModuleTraits {
  std::string ClassName;           // service class for log labels, "TZOMA_InputOpcSvc"
  std::string ServicePrefix;       // "ZOMA_InputOpcSvc_"
  std::string Description;         // the module's description in the service unit
  std::string DefaultDisplayName;  // "ZOMA Input OPC"
  std::function<TWorkerHandle(const std::string& AInstanceName, TLogHandler* ALogHandler)>
      CreateWorker;
};

// The CreateWorker of a module whose worker is built from the instance name
// and the log handler alone (every module's is).
template <class TWorker>
TWorkerHandle CreateWorkerOf(const std::string& AInstanceName, TLogHandler* ALogHandler) {
  return TWorkerHandle(new TWorker(AInstanceName, ALogHandler));
}
