// The script worker, its host-function callback and its module record.
// Everything but the constructor, the destructor and StopRequested runs on
// the worker thread.
#include "scripts/UnitThread.h"

#include <chrono>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "common/ModuleKinds.h"
#include "common/UnitTools.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "script-engine/ScriptEngine.h"
#include "script-engine/libraries/fs_isysrtti.h"
#include "script-engine/support/EngineFileAccess.h"
#include "scripts/UnitScriptFunctions.h"

namespace {

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

// How long a stop waits for a run that is about to start, so that it can
// stop it once it runs.
constexpr auto RunStartWait = std::chrono::seconds(1);

enum class THostOp { UnixTime, Log, Write, WriteQuality, Read, ReadQuality };
enum class THostType { None, Int, Float, Str, Bool };

struct THostFunction {
  std::string_view Name;  // upper case, as the engine passes it
  THostOp Op;
  THostType Type;
};

// In the order of the declarations (UnitScriptFunctions).
constexpr THostFunction HostFunctions[] = {
    {"GETUNIXTIME", THostOp::UnixTime, THostType::None},
    {"LOG", THostOp::Log, THostType::None},
    {"WRITEINT", THostOp::Write, THostType::Int},
    {"WRITEINTQUALITY", THostOp::WriteQuality, THostType::Int},
    {"WRITEFLOAT", THostOp::Write, THostType::Float},
    {"WRITEFLOATQUALITY", THostOp::WriteQuality, THostType::Float},
    {"WRITESTR", THostOp::Write, THostType::Str},
    {"WRITESTRQUALITY", THostOp::WriteQuality, THostType::Str},
    {"WRITEBOOL", THostOp::Write, THostType::Bool},
    {"WRITEBOOLQUALITY", THostOp::WriteQuality, THostType::Bool},
    {"READINT", THostOp::Read, THostType::Int},
    {"READINTQUALITY", THostOp::ReadQuality, THostType::Int},
    {"READFLOAT", THostOp::Read, THostType::Float},
    {"READFLOATQUALITY", THostOp::ReadQuality, THostType::Float},
    {"READSTR", THostOp::Read, THostType::Str},
    {"READSTRQUALITY", THostOp::ReadQuality, THostType::Str},
    {"READBOOL", THostOp::Read, THostType::Bool},
    {"READBOOLQUALITY", THostOp::ReadQuality, THostType::Bool},
};

const THostFunction* FindHostFunction(const std::u16string& AMethodName) {
  const std::string upper = platform::UpperAscii(Utf16ToUtf8(AMethodName));
  for (const THostFunction& f : HostFunctions) {
    if (f.Name == upper) return &f;
  }
  return nullptr;
}

Variant Arg(const Variant& AParams, int32_t AIndex) {
  const int32_t index[] = {AIndex};
  return AParams.GetElement(index);
}

void SetArg(Variant& AParams, int32_t AIndex, const Variant& AValue) {
  const int32_t index[] = {AIndex};
  AParams.SetElement(index, AValue);
}

std::string TextArg(const Variant& AParams, int32_t AIndex) { return Utf16ToUtf8(Arg(AParams, AIndex).AsString()); }

// The short forms write with quality 192 and the current time; the Quality
// forms with AQuality and ATimeStamp.
bool WriteValue(TStoreClient& AClient, THostType AType, const std::string& AName, const Variant& AValue,
                bool AWithQuality, uint16_t AQuality, int64_t ATimeStamp) {
  switch (AType) {
    case THostType::Int:
      return AWithQuality ? AClient.WriteInt(AName, AValue.AsInt64(), AQuality, ATimeStamp)
                          : AClient.WriteInt(AName, AValue.AsInt64());
    case THostType::Float:
      return AWithQuality ? AClient.WriteFloat(AName, AValue.AsDouble(), AQuality, ATimeStamp)
                          : AClient.WriteFloat(AName, AValue.AsDouble());
    case THostType::Str: {
      const std::string text = Utf16ToUtf8(AValue.AsString());
      return AWithQuality ? AClient.WriteStr(AName, text, AQuality, ATimeStamp) : AClient.WriteStr(AName, text);
    }
    case THostType::Bool:
      return AWithQuality ? AClient.WriteBit(AName, AValue.AsBoolean(), AQuality, ATimeStamp)
                          : AClient.WriteBit(AName, AValue.AsBoolean());
    case THostType::None:
      break;
  }
  return false;
}

// The typed read; raises the store client's exception when it fails.
Variant ReadValue(TStoreClient& AClient, THostType AType, const std::string& AName, uint16_t& AQuality,
                  int64_t& ATimeStamp) {
  switch (AType) {
    case THostType::Int:
      return Variant(AClient.ReadInt(AName, AQuality, ATimeStamp));
    case THostType::Float:
      return Variant(AClient.ReadFloat(AName, AQuality, ATimeStamp));
    case THostType::Str:
      return Variant(Utf8ToUtf16(AClient.ReadStr(AName, AQuality, ATimeStamp)));
    case THostType::Bool:
      return Variant(AClient.ReadBit(AName, AQuality, ATimeStamp));
    case THostType::None:
      break;
  }
  return Variant();
}

}  // namespace

TScriptThread::TScriptThread(std::string AInstanceName, TLogHandler* ALogHandler)
    : TWorkerThreadOf(WorkerTraits(TWorkerClass::Script), std::move(AInstanceName), ALogHandler) {
  fsInitEngine();
  // Before the owner starts the thread; the process runs no other script.
  platform::SetDefaultThreadStackSize(StackSize);
}

TScriptThread::~TScriptThread() {
  // Owners stop the worker before freeing it; this only guards the members
  // below against a thread left running.
  try {
    Stop();
  } catch (...) {
  }
}

std::string TScriptThread::WritePrefix() const { return "Script." + InstanceName + "."; }

void TScriptThread::ThreadStart() {
  auto program = std::make_unique<TfsScript>(nullptr);
  program->Clear();
  {
    std::lock_guard<std::mutex> lock(FProgramMutex);
    FProgram = std::move(program);
  }
  // Whatever roots a script is given, the programs and settings of the
  // installation tree, which enforce those roots, and the other instances'
  // folders stay out of its reach: only its own instance folder's data
  // files may change.
  fsSetInstallTree((ProgramDir / "..").lexically_normal());
  // A service has no desktop: message boxes of scripts become log lines,
  // as do the roots and units the file gate leaves out.
  fsSetMessageSink([this](const std::u16string& AText) { LogExecute("]: " + Utf16ToUtf8(AText)); });
  fsSetFileLog([this](const std::string& ALine) { LogExecute("]: " + ALine); });
}

bool TScriptThread::LoadConfig(TScriptThreadConfig& AConfigNew) {
  const std::filesystem::path scriptFile = InstanceDir() / "Script.TXT";
  if (std::filesystem::exists(scriptFile)) {
    const std::optional<std::string> bytes = platform::ReadSettingsFile(scriptFile);
    // Unreadable is not missing: keep the running script and try again.
    if (!bytes) throw platform::Exception("Cannot read file " + scriptFile.string());
    AConfigNew.Script.Source = platform::DecodeText(*bytes);
  } else {
    LogExecute("]: Script file not found=" + scriptFile.string());
    AConfigNew.Script.Source.clear();
    AConfigNew.Init = false;
  }
  const platform::IniFile ini = platform::ReadSettingsIni(ConfigIniPath());
  // A negative interval would wrap to weeks of sleep: it counts as 0.
  const int32_t interval = ini.ReadInteger("Script", "IntervalMS", 1000);
  AConfigNew.Script.IntervalMS = interval < 0 ? 0 : static_cast<uint32_t>(interval);
  AConfigNew.Script.Language = ini.ReadString("Script", "Language", "PascalScript");
  // From the settings as read and checked here, not read once more.
  AConfigNew.Script.FileRoots = fsInstanceFileRoots(InstanceDir(), ini);
  return true;
}

bool TScriptThread::ReloadConfig() {
  TScriptThreadConfig configNew;
  configNew.Init = true;
  LoadConfig(configNew);
  // Preparing the program clears the one that ran so far: until a compile
  // succeeds there is nothing to run, and a heartbeat would report a
  // working script that does not exist.
  Config.Init = false;
  // Before the compile: units are read through the same roots.
  fsSetFileRoots(configNew.Script.FileRoots);
  if (!Compile(configNew)) return false;
  Config = std::move(configNew);
  return true;
}

bool TScriptThread::Compile(const TScriptThreadConfig& AConfig) {
  TfsScript& program = *FProgram;
  program.Clear();
  program.SetParent(fsGlobalUnit());
  program.SetSyntaxType(Utf8ToUtf16(AConfig.Script.Language));
  program.Lines().SetText(Utf8ToUtf16(AConfig.Script.Source));
  // Units come from the instance folder, never from the working folder.
  program.IncludePath().Clear();
  program.IncludePath().Add(Utf8ToUtf16(InstanceDir().string()));
  // Clear removed the host functions with everything else.
  AddMethods(program, [this](TObject* AInstance, TClass AClassType, const std::u16string& AMethodName,
                             Variant& AParams) { return FS_CallMethod(AInstance, AClassType, AMethodName, AParams); });
  AddVariablesMain(program);
  if (program.Compile()) return true;
  LogExecute("]: Compile error=" + Utf16ToUtf8(program.ErrorMsg()) + "; Line=" + Utf16ToUtf8(program.ErrorPos()));
  program.Clear();
  return false;
}

void TScriptThread::DoWork() {
  std::exception_ptr error;
  FInRun.store(true);
  // A stop that came after the pass began need not start another run.
  if (!Terminated()) {
    try {
      FProgram->Execute();
    } catch (...) {
      error = std::current_exception();
    }
  }
  // Cleared before the log line: a stop on the main thread must not wait
  // for a worker that waits for the main thread.
  FInRun.store(false);
  // A stop ends the store client's reads too: a run it cut short is no
  // error of the script.
  if (!error || Terminated()) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    LogExecute(std::string("]: Execute exception=") + e.what());
  } catch (...) {
    LogExecute("]: Execute exception=Unknown exception");
  }
}

void TScriptThread::FreeClient() {
  fsSetMessageSink(nullptr);
  fsSetFileLog(nullptr);
  std::unique_ptr<TfsScript> program;
  {
    std::lock_guard<std::mutex> lock(FProgramMutex);
    program = std::move(FProgram);
  }
}

void TScriptThread::StopRequested() noexcept {
  try {
    std::lock_guard<std::mutex> lock(FProgramMutex);
    if (!FProgram) return;
    FProgram->Terminate();
    // Execute clears the stop flag as it starts: a run that was about to
    // start is stopped again once it runs (or it ends by itself).
    const auto end = std::chrono::steady_clock::now() + RunStartWait;
    while (FInRun.load() && !FProgram->IsRunning() && std::chrono::steady_clock::now() < end) {
      std::this_thread::yield();
    }
    FProgram->Terminate();
  } catch (...) {
    // Only the mutex can fail here; the stop then waits for the run.
  }
}

std::string TScriptThread::WriteName(Variant& Params) {
  std::string name = TextArg(Params, 0);
  const std::string prefix = WritePrefix();
  // Case-sensitive: "script.A.x" is not below "Script.A.".
  if (name.compare(0, prefix.size(), prefix) != 0) {
    name = prefix + name;
    SetArg(Params, 0, Variant(Utf8ToUtf16(name)));
  }
  return name;
}

Variant TScriptThread::FS_CallMethod(TObject* /*Instance*/, TClass /*ClassType*/, const std::u16string& MethodName,
                                     Variant& Params) {
  const THostFunction* function = FindHostFunction(MethodName);
  if (function == nullptr) {
    throw platform::Exception(Label("FS_CallMethod") + "]: Unknown function call=" + Utf16ToUtf8(MethodName));
  }
  TStoreClient& client = *StoreClient;
  switch (function->Op) {
    case THostOp::UnixTime:
      return Variant(GetUnixTime());
    case THostOp::Log:
      Log(Label("FS_CallMethod") + "]: " + TextArg(Params, 0));
      return Variant();
    case THostOp::Write:
    case THostOp::WriteQuality: {
      const std::string name = WriteName(Params);
      const bool withQuality = function->Op == THostOp::WriteQuality;
      // Inputs only: the script's variables keep their values. A quality
      // outside 0..65535 keeps its low 16 bits.
      const uint16_t quality = withQuality ? static_cast<uint16_t>(Arg(Params, 2).AsInt64()) : 0;
      const int64_t timeStamp = withQuality ? Arg(Params, 3).AsInt64() : 0;
      return Variant(WriteValue(client, function->Type, name, Arg(Params, 1), withQuality, quality, timeStamp));
    }
    case THostOp::Read:
    case THostOp::ReadQuality: {
      // Scripts read any variable of the store, by its full name.
      uint16_t quality = 0;
      int64_t timeStamp = 0;
      Variant value = ReadValue(client, function->Type, TextArg(Params, 0), quality, timeStamp);
      if (function->Op == THostOp::ReadQuality) {
        SetArg(Params, 1, Variant::FromWord(quality));
        SetArg(Params, 2, Variant(timeStamp));
      }
      return value;
    }
  }
  return Variant();
}

const TModuleTraits& Scripts() {
  static const TModuleTraits traits = {
      "TZOMA_ScriptsSvc", "ZOMA_ScriptsSvc_",
      std::string(InstanceKind("Script").Description),
      "ZOMA Script", CreateWorkerOf<TScriptThread>};
  return traits;
}
