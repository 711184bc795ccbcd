// The in-process store, instance files and log capture of the MySQL worker
// tests. Main thread, except CapturedLog, which any thread may feed.
#include "tests/inputs/mysql/WorkerHarness.h"

#include "common/UnitTools.h"
#include "platform/Files.h"
#include "tests/inputs/mysql/MariaDbServer.h"

namespace mariadbtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The handler keeps a callback bound to this object, so the object must stay at its address and
// outlive every thread that logs through it. The callback runs on the logging thread, hence the
// lock.
CapturedLog::CapturedLog() {
  FLog.FilesCount = 0;
  FLog.OnLine = [this](const std::string& ALine) {
    std::lock_guard<std::mutex> lock(FMutex);
    FLines.push_back(ALine);
  };
}

// Returns a copy made under the lock, so a test can walk the lines while the worker goes on
// logging.
std::vector<std::string> CapturedLog::Lines() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FLines;
}

size_t CapturedLog::Size() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FLines.size();
}

std::vector<std::string> CapturedLog::Since(size_t AMark) const {
  std::lock_guard<std::mutex> lock(FMutex);
  if (AMark >= FLines.size()) return {};
  return std::vector<std::string>(FLines.begin() + static_cast<long>(AMark), FLines.end());
}

// Counts lines, not occurrences: a line holding the text twice counts once.
size_t CountContaining(const std::vector<std::string>& ALines, const std::string& AText) {
  size_t count = 0;
  for (const auto& line : ALines) {
    if (line.find(AText) != std::string::npos) ++count;
  }
  return count;
}

// The store starts with Port=0 and picks a free port; only then can the file be rewritten with the
// real one for the workers. FMTime starts an hour back, so the one-second steps of WriteConfig
// stay in the past for the first 3600 writes.
InProcessStore::InProcessStore(const std::string& AKindFolder)
    : FKindFolder(AKindFolder), FMTime(fs::file_time_type::clock::now() - 1h) {
  FStoreLog.FilesCount = 0;
  FTree.Write("Store/ZOMA_Store.INI", "[TCP]\r\nIP=127.0.0.1\r\nPort=0\r\n[Variables]\r\nSave=0\r\n");
  FMain = std::make_unique<TMain>(
      &FStoreLog, [] {}, (FTree.Path() / "Store").string());
  if (!FMain->ServerRunning()) throw std::runtime_error("the store did not start");
  // The workers read the address from section "Connect".
  FTree.Write("Store/ZOMA_Store.INI",
              "[TCP]\r\nIP=127.0.0.1\r\nPort=0\r\n[Variables]\r\nSave=0\r\n"
              "[Connect]\r\nIP=127.0.0.1\r\nPort=" +
                  std::to_string(Port()) + "\r\n");
  fs::create_directories(ProgramDir() / "Instances");
}

// The store stops first, while its log handler and directory still exist.
InProcessStore::~InProcessStore() { FMain.reset(); }

fs::path InProcessStore::InstanceDir(const std::string& AInstance) const {
  return ProgramDir() / "Instances" / AInstance;
}

void InProcessStore::WriteConfig(const std::string& AInstance, const std::string& AText) {
  const fs::path file = InstanceDir(AInstance) / "Config.INI";
  fs::create_directories(file.parent_path());
  platform::WriteFileAtomic(file, AText, true);
  // Two quick writes could otherwise share a timestamp, and a reader that compares modification
  // times would miss the second.
  FMTime += 1s;
  fs::last_write_time(file, FMTime);
}

void InProcessStore::WriteTask(const std::string& AInstance, const std::string& AName,
                               const std::string& AText) {
  const fs::path file = InstanceDir(AInstance) / "Tasks" / AName;
  fs::create_directories(file.parent_path());
  platform::WriteFileAtomic(file, AText);
}

std::optional<TVarGetResult> InProcessStore::Get(const std::string& AName) {
  TVarGetResult result = FMain->GetVar(AName);
  if (!result.Result) return std::nullopt;
  return result;
}

bool InProcessStore::Set(const std::string& AName, const std::string& AKind, const std::string& AValue) {
  // 192 is the quality of a good value, and the time stamp is the current Unix time as text.
  return FMain->SetVar(AName, AKind, "192", std::to_string(GetUnixTime()), AValue).Result;
}

std::vector<std::string> InProcessStore::Names(const std::string& APrefix) {
  std::vector<std::string> names;
  for (const auto& variable : FMain->GetAllVar().Variables) {
    // Searching backwards from position 0 can only match at the start, so this is a prefix test;
    // an empty prefix matches every name.
    if (variable.Name.rfind(APrefix, 0) == 0) names.push_back(variable.Name);
  }
  return names;
}

std::string ConnectionSectionWithPassword(const std::string& ADatabase, const std::string& APassword) {
  return "[Connection]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(Server().Port()) +
         "\r\nUser=" + TestUser +
         "\r\nPassword=" + Encrypt(PasswordKeyText(), APassword, TEncryptMode::tools_emXor) +
         "\r\nDatabase=" + ADatabase + "\r\n";
}

// AExtra directly follows the Database line, so its lines belong to "Connection" until it opens a
// section of its own.
std::string ConnectionSection(const std::string& ADatabase, const std::string& AExtra) {
  return ConnectionSectionWithPassword(ADatabase, TestPassword) + AExtra;
}

}  // namespace mariadbtest
