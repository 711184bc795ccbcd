// The store's main object: settings, the variable table with its kind
// conversions, the table file and the server's lifetime. TMain is created and
// destroyed on the host's thread; while the server runs, every table
// operation and every connection log line runs on the process's main thread
// (through platform::Synchronize), which must keep serving
// platform::CheckSynchronize. The table has no lock: before the server starts
// and after it has stopped only the host's thread touches it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "common/UnitLogHandler.h"
#include "store/UnitServerTCP.h"
#include "store/UnitVariableStore.h"

enum class TMain_VarKind { vkInteger, vkFloat, vkString, vkBit };

// One variable. Value holds the alternative of Kind (same order as the
// enumeration). Floats are doubles.
struct TMain_VarData {
  TMain_VarKind Kind = TMain_VarKind::vkInteger;
  std::variant<int64_t, double, std::string, bool> Value;
  uint16_t Quality = 0;
  int64_t TimeStamp = 0;
  std::string NameBase64;  // the name as listings send it, encoded once
};

struct TMain_Config {
  struct {
    std::string IP = "127.0.0.1";
    int32_t Port = 24488;
  } TCP;
  struct {
    bool Save = true;
  } Variables;
};

class TMain {
 public:
  // Reads "ZOMA_Store.INI" from AStoreDir (default: GetProgramDir()),
  // removes the temporary table files of saves that were killed, loads the
  // table (or deletes "ZOMA_Store.DAT" when saving is off) and starts the
  // server, waiting for a port that only connections hold (TServerTCP).
  // When the server cannot start it logs
  // "TMain.Create: Init TCP Server exception=" + message and calls
  // ARequestEnd, unless AStop was set (the host's stop request, which ends
  // the wait for the port and is the host's to carry out); the object then
  // has no server. A table file that exists but cannot be read raises (so
  // that the stop never overwrites it), and so do a settings or table file
  // that an account other than root and the one the store runs as can
  // change (platform::ReadSettingsFile), after a log line with the reason.
  TMain(TLogHandler* ALogHandler, std::function<void()> ARequestEnd, std::string AStoreDir = "",
        std::shared_ptr<platform::StopSignal> AStop = nullptr);
  // Shutdown, unless the host has called it; a failed save is then only
  // logged.
  ~TMain();
  TMain(const TMain&) = delete;
  TMain& operator=(const TMain&) = delete;

  // The store's end: stops the server (joining every connection thread),
  // saves the table or deletes its file, frees every variable. Without a
  // server (its start failed) the table file is left as it is. A failed save
  // is logged ("TMain.Destroy: SaveVarlist exception=") and raised, so that
  // the host ends as failed (the old table file then stays as it was); the
  // variables are freed either way. Runs once; later calls do nothing.
  void Shutdown();

  bool ServerRunning() const { return FServerTCP != nullptr; }
  // The running server (null when its start failed); harnesses feed it
  // request lines directly.
  TServerTCP* ServerTCP() const { return FServerTCP.get(); }
  // The port actually bound (port 0 in the settings picks a free one); 0
  // without server.
  uint16_t BoundPort() const;

  // Table operations (main thread while the server runs). None raises: a
  // failure is logged and reported through Result.
  TVarSetResult SetVar(const std::string& AVarName, const std::string& AKind,
                       const std::string& AQuality, const std::string& ATimestamp,
                       const std::string& AValue);
  TVarGetResult GetVar(const std::string& AVarName);
  // The whole table as records, in name order (the server lists through
  // GetAllVarPiece instead, which forms the same lines piece by piece).
  TVarGetAllResult GetAllVar();
  // A piece of GetAllVar's listing as the server sends it: the framed "VAR"
  // lines of the variables after ACursor, built straight from the table,
  // appended to AReply until it has grown by AMaxBytes or more (at least one
  // line) or the table ends; ACursor moves on (TVarListingCursor). On a
  // variable that cannot be read it logs as GetAllVar does and returns
  // false.
  bool GetAllVarPiece(TVarListingCursor& ACursor, size_t AMaxBytes, std::string& AReply);
  void DelVar(const std::string& AVarName);
  // Writes ALine to the log writer.
  void Meldung(const std::string& ALine);

  // "ZOMA_Store.DAT" in the store's folder; only the constructor and the
  // destructor call these. SaveVarlist raises when the file cannot be written
  // (the old file then stays as it was).
  void LoadVarlist();
  void SaveVarlist();

  std::filesystem::path TableFileName() const;

  TLogHandler* LogHandler;  // not owned
  TMain_Config Config;
  std::unique_ptr<TVariableStore> VariableStore;

 private:
  void DeleteTableFile() noexcept;
  void FreeVariables() noexcept;

  std::function<void()> FRequestEnd;
  std::filesystem::path FStoreDir;
  std::unique_ptr<TServerTCP> FServerTCP;
  bool FShutDown = false;
};
