// The service host on systemd. Installation writes one unit file (atomically)
// and enables it with systemctl, run as an argument vector; running waits for
// stop signals on a signal thread while the main thread serves synchronized
// calls and a service thread runs start and stop. FMutex guards the request
// flags that the three threads share; the main thread learns of the end
// through FServiceDone and a wake of its queue.
#include "platform/Service.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <system_error>

#include "platform/CommandLine.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Ownership.h"
#include "platform/Process.h"
#include "platform/Signals.h"
#include "platform/Text.h"
#include "platform/Thread.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

constexpr const char* DefaultUnitDir = "/etc/systemd/system";

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

void CheckUnitField(std::string_view what, std::string_view value, bool mayEndInBackslash) {
  for (char c : value) {
    if (IsControl(static_cast<unsigned char>(c))) {
      throw Exception(std::string(what) + " contains a control character: \"" + EscapeControlChars(value) +
                      "\"");
    }
  }
  if (!IsValidUtf8(value)) throw Exception(std::string(what) + " is not valid UTF-8");
  if (!mayEndInBackslash && !value.empty() && value.back() == '\\') {
    throw Exception(std::string(what) + " ends with a backslash: \"" + std::string(value) + "\"");
  }
}

// Settings whose value systemd expands specifiers in.
std::string EscapeSpecifiers(std::string_view value) {
  std::string result;
  for (char c : value) {
    if (c == '%') result += '%';
    result += c;
  }
  return result;
}

// The program path inside ExecStart's double quotes: systemd unquotes it with
// C escapes and expands specifiers there, but no environment variables: a
// doubled "$" would stay doubled and name a program that is not there.
std::string EscapeQuotedPath(std::string_view path) {
  std::string result;
  for (char c : path) {
    if (c == '\\' || c == '"') result += '\\';
    if (c == '%') result += c;
    result += c;
  }
  return result;
}

std::string OneLine(std::string_view text) { return EscapeControlChars(Trim(text)); }

// Runs the systemctl `program` with `args` in "/" with standard input from
// /dev/null, waiting at most `timeout`: systemd that does not answer holds
// no step forever. Its output goes to a memory file, which never blocks it.
// Raises with the reason: its exit code and output (its lines as one) when
// it failed, or that it did not end in time (it is then killed; a job it
// queued may still run).
void RunSystemctl(const std::string& program, const std::vector<std::string>& args,
                  std::chrono::milliseconds timeout) {
  std::string command = "systemctl";
  for (const std::string& arg : args) command += " " + arg;
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.OutputToMemoryFile = true;
  options.StdInFromNull = true;
  options.WorkingDir = "/";
  Process process(argv, options);
  const std::optional<ProcessExit> exit = process.WaitFor(timeout);
  if (!exit) {
    process.Signal(SIGKILL);
    process.Wait();
    const auto ms = timeout.count();
    throw Exception(command + " did not end within " +
                    (ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds" : std::to_string(ms) + " ms"));
  }
  if (exit->Exited() && exit->ExitCode == 0) return;
  std::string output;
  for (const std::string& untrimmed : SplitLines(process.OutputText(4096))) {
    const std::string line = Trim(untrimmed);
    if (!line.empty()) output += (output.empty() ? "" : " ") + line;
  }
  throw Exception(command + " failed (" + exit->Text() + ")" + (output.empty() ? "" : ": " + OneLine(output)));
}

// The installation's and removal's systemctl: "systemctl" on PATH, under a
// SystemdRoot() with "--root=<root>" before `args`.
void Systemctl(const std::optional<fs::path>& root, const std::vector<std::string>& args) {
  std::vector<std::string> all;
  if (root) all.push_back("--root=" + root->string());
  all.insert(all.end(), args.begin(), args.end());
  RunSystemctl("systemctl", all, SystemctlStepTimeout);
}

// While it lives, the process acts under the service account's effective
// user and group, when it runs as root and the account is another. The
// supplementary groups stay: this is about who owns what the handlers
// create, not a boundary against them (an administrator runs the program as
// root on purpose; the launcher never runs it).
class AccountScope {
 public:
  explicit AccountScope(const std::optional<ServiceAccount>& account) {
    if (!account || account->Uid == 0 || ::geteuid() != 0) return;
    FGid = ::getegid();
    if (::setegid(account->Gid) != 0) {
      throw Exception(std::string("cannot take the service account's group: ") + std::strerror(errno));
    }
    if (::seteuid(account->Uid) != 0) {
      const int error = errno;
      Restore();
      throw Exception(std::string("cannot act as the service account: ") + std::strerror(error));
    }
    FSwitched = true;
  }
  ~AccountScope() {
    if (FSwitched) Restore();
  }
  AccountScope(const AccountScope&) = delete;
  AccountScope& operator=(const AccountScope&) = delete;

 private:
  void Restore() const {
    // The saved user id is still root, so this cannot fail; if it did, the
    // unit would be written under the wrong account.
    if (::seteuid(0) != 0 || ::setegid(FGid) != 0) std::abort();
  }

  gid_t FGid = 0;
  bool FSwitched = false;
};

std::string MessageOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

std::string EscapeControlChars(std::string_view text) {
  static const char* const Hex = "0123456789ABCDEF";
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (!IsControl(byte)) {
      result += c;
    } else if (c == '\n') {
      result += "\\n";
    } else if (c == '\r') {
      result += "\\r";
    } else if (c == '\t') {
      result += "\\t";
    } else {
      result += "\\x";
      result += Hex[byte >> 4];
      result += Hex[byte & 0x0F];
    }
  }
  return result;
}

void CheckServiceName(std::string_view name) {
  if (name.empty()) throw Exception("The service has no name");
  bool valid = !(name.front() >= '0' && name.front() <= '9');
  for (char c : name) {
    valid = valid && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
  }
  if (!valid) {
    throw Exception("Invalid service name \"" + EscapeControlChars(name) +
                    "\": letters, digits and underscores only, not starting with a digit");
  }
}

std::string ServiceUnitText(const ServiceUnit& unit) {
  CheckServiceName(unit.ServiceName);
  CheckUnitField("The display name", unit.DisplayName, false);
  CheckUnitField("The description", unit.Description, false);
  const std::string path = unit.ProgramPath.string();
  CheckUnitField("The program path", path, true);
  if (!unit.ProgramPath.is_absolute()) throw Exception("The program path is not absolute: \"" + path + "\"");
  // A number or a plain name: nothing that systemd would expand or split.
  for (const auto& [what, value] :
       {std::pair<const char*, const std::string&>{"user", unit.User}, {"group", unit.Group}}) {
    const bool number = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
    if (!value.empty() && !number && !IsPlainAccountName(value)) {
      throw Exception(std::string("The ") + what + " is not a plain account name: \"" + EscapeControlChars(value) +
                      "\"");
    }
  }

  std::string text;
  text += "[Unit]\n";
  text += "Description=" + EscapeSpecifiers(unit.DisplayName) + "\n";
  text += "X-ZOMA-Description=" + EscapeSpecifiers(unit.Description) + "\n";
  // A service that keeps failing is no longer restarted (and "systemctl
  // status" shows why) once it has started five times within two minutes;
  // with the restart delay below, a crash loop gets there in half a minute.
  text += "StartLimitIntervalSec=120\n";
  text += "StartLimitBurst=5\n";
  text += "\n[Service]\n";
  text += "Type=exec\n";
  text += "ExecStart=\"" + EscapeQuotedPath(path) + "\"";
  if (unit.NameSwitch) text += " /name " + unit.ServiceName;
  text += "\n";
  if (!unit.User.empty()) text += "User=" + unit.User + "\n";
  if (!unit.Group.empty()) text += "Group=" + unit.Group + "\n";
  if (unit.LimitNOFILE > 0) text += "LimitNOFILE=" + std::to_string(unit.LimitNOFILE) + "\n";
  text += "KillSignal=SIGTERM\n";
  text += "TimeoutStopSec=30\n";
  // A crash, a kill or an exit code other than 0 (a failed save, a port
  // that stayed taken) brings the service back; a stop does not.
  text += "Restart=on-failure\n";
  text += "RestartSec=5\n";
  text += "\n[Install]\n";
  text += "WantedBy=multi-user.target\n";
  return text;
}

ServiceAccount ServiceAccountFor(const fs::path& program, const ServiceFiles& files) {
  std::vector<PathChanger> changers = AccountsThatCanChange(program);
  const auto add = [&changers](const std::vector<PathChanger>& more) {
    for (const PathChanger& changer : more) {
      bool known = false;
      for (const PathChanger& other : changers) known = known || other.Uid == changer.Uid;
      if (!known) changers.push_back(changer);
    }
  };
  for (const fs::path& entry : files.Entries) add(AccountsThatCanChangeOrCreate(entry));
  for (const fs::path& folder : files.Folders) {
    const fs::path existing = ExistingOrNearest(folder);
    add(existing == fs::absolute(folder).lexically_normal() ? AccountsThatCanChangeAnythingIn(existing)
                                                            : AccountsThatCanChange(existing, StickyEnd::Writable));
  }
  if (changers.empty()) return ServiceAccount{0, 0, "root", AccountGroupName(0)};
  if (changers.size() > 1) {
    throw Exception("the program and its files can be changed by " + ChangersText(changers) +
                    "; a service runs as the one account that can change them");
  }
  const PathChanger& only = changers.front();
  const uint32_t gid = AccountPrimaryGroup(only.Uid, only.Gid);
  return ServiceAccount{only.Uid, gid, AccountName(only.Uid), AccountGroupName(gid)};
}

std::optional<fs::path> SystemdRoot() {
  const char* root = std::getenv("ZOMA_SYSTEMD_ROOT");
  if (root == nullptr || *root == '\0') return std::nullopt;
  return fs::absolute(root).lexically_normal();
}

fs::path ServiceUnitDir() {
  if (const auto root = SystemdRoot()) return *root / "etc" / "systemd" / "system";
  return fs::path(DefaultUnitDir);
}

void InstallServiceUnit(const ServiceUnit& unit) {
  const std::string text = ServiceUnitText(unit);
  const std::optional<fs::path> root = SystemdRoot();
  const fs::path unitFile = ServiceUnitFile(unit.ServiceName);
  std::error_code error;
  // A fresh root has no unit folder yet; the system's always exists.
  if (root) CreateFolders(unitFile.parent_path(), 0755);
  // As with any service manager, an existing service is not replaced.
  if (fs::exists(fs::symlink_status(unitFile, error))) {
    throw Exception("the unit file " + unitFile.string() + " exists already");
  }
  WriteFileAtomicWithMode(unitFile, text, 0644);
  try {
    if (!root) Systemctl(root, {"daemon-reload"});
    Systemctl(root, {"enable", unit.ServiceName + ".service"});
  } catch (...) {
    // Not enabled, not installed: take the unit back so that a new attempt
    // does not find it in the way.
    fs::remove(unitFile, error);
    if (!root) {
      try {
        Systemctl(root, {"daemon-reload"});
      } catch (...) {
      }
    }
    throw;
  }
}

void RemoveServiceUnit(const std::string& serviceName) {
  CheckServiceName(serviceName);
  const std::optional<fs::path> root = SystemdRoot();
  const fs::path unitFile = ServiceUnitFile(serviceName);
  std::error_code error;
  if (!fs::exists(fs::symlink_status(unitFile, error))) {
    throw Exception("the service " + serviceName + " is not installed (no unit file " + unitFile.string() + ")");
  }
  Systemctl(root, {"disable", serviceName + ".service"});
  if (!fs::remove(unitFile, error) && error) {
    throw Exception("cannot remove " + unitFile.string() + ": " + error.message());
  }
  if (!root) Systemctl(root, {"daemon-reload"});
}

fs::path ServiceUnitFile(const std::string& serviceName) { return ServiceUnitDir() / (serviceName + ".service"); }

std::vector<std::string> InstalledServiceNames() {
  constexpr std::string_view Suffix = ".service";
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(ServiceUnitDir(), error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    const std::string file = it->path().filename().string();
    std::error_code statusError;
    if (file.size() > Suffix.size() && file.ends_with(Suffix) && fs::is_regular_file(it->path(), statusError)) {
      names.push_back(file.substr(0, file.size() - Suffix.size()));
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

fs::path ServiceUnitProgram(const std::string& serviceName) {
  CheckServiceName(serviceName);
  const fs::path file = ServiceUnitFile(serviceName);
  const std::optional<std::string> text = ReadFileBytes(file);
  if (!text) {
    throw Exception("the service " + serviceName + " is not installed (no unit file " + file.string() + ")");
  }
  const auto unreadable = [&file](const std::string& AWhy) {
    return Exception("cannot read the program of " + file.string() + ": " + AWhy);
  };
  std::optional<std::string> value;
  for (const std::string& untrimmed : SplitLines(*text)) {
    const std::string line = Trim(untrimmed);
    if (!line.starts_with("ExecStart=")) continue;
    if (value) throw unreadable("more than one ExecStart");
    value = line.substr(std::string_view("ExecStart=").size());
  }
  if (!value || value->empty()) throw unreadable("no ExecStart");
  std::string program;
  if (value->front() == '"') {
    size_t i = 1;
    for (; i < value->size() && (*value)[i] != '"'; ++i) {
      char c = (*value)[i];
      if (c == '\\') {
        if (++i == value->size() || ((*value)[i] != '\\' && (*value)[i] != '"')) throw unreadable("an escape");
        c = (*value)[i];
      } else if (c == '%') {
        if (++i == value->size() || (*value)[i] != '%') throw unreadable("a specifier");
      }
      program += c;
    }
    if (i == value->size()) throw unreadable("no closing quote");
  } else {
    program = value->substr(0, value->find(' '));
    if (program.find('%') != std::string::npos) throw unreadable("a specifier");
  }
  if (!fs::path(program).is_absolute()) throw unreadable("the program path is not absolute");
  return fs::path(program).lexically_normal();
}

std::string ServiceControlProgram() {
  if (const auto root = SystemdRoot()) return (*root / "usr" / "bin" / "systemctl").string();
  return "systemctl";
}

void ControlServiceUnit(std::string_view verb, const std::string& serviceName, std::chrono::milliseconds timeout) {
  CheckServiceName(serviceName);
  RunSystemctl(ServiceControlProgram(), {std::string(verb), serviceName + ".service"}, timeout);
}

int ReportServiceStep(ServiceMode mode, const std::string& serviceName, std::ostream& out, bool silent,
                      const std::function<void()>& step) {
  const bool install = mode == ServiceMode::Install;
  try {
    step();
  } catch (const std::exception& e) {
    if (!silent) out << (install ? "Service installation failed: " : "Service removal failed: ") << OneLine(e.what())
                     << std::endl;
    return 1;
  }
  if (!silent) out << "Service " << serviceName << (install ? " installed." : " uninstalled.") << std::endl;
  return 0;
}

ServiceApplication::ServiceApplication(ServiceTraits traits, ServiceHandlers handlers)
    : FTraits(std::move(traits)),
      FHandlers(std::move(handlers)),
      FName(FTraits.Name),
      FDisplayName(FTraits.DisplayName) {}

ServiceApplication::~ServiceApplication() = default;

int ServiceApplication::Run(const std::vector<std::string>& args) { return Run(args, std::cout); }

int ServiceApplication::Run(const std::vector<std::string>& args, std::ostream& out) {
  FArgs = args;
  const bool silent = HasSwitch(args, "SILENT");
  if (HasSwitch(args, "INSTALL")) {
    FMode = ServiceMode::Install;
  } else if (HasSwitch(args, "UNINSTALL")) {
    FMode = ServiceMode::Uninstall;
  } else {
    FMode = ServiceMode::Run;
  }

  int exitCode = 0;
  switch (FMode) {
    case ServiceMode::Install:
      exitCode = Install(out, silent);
      break;
    case ServiceMode::Uninstall:
      exitCode = Uninstall(out, silent);
      break;
    case ServiceMode::Run:
      exitCode = RunService();
      break;
  }

  try {
    // FAccount is only known while installing or removing.
    AccountScope account(FAccount);
    if (FHandlers.OnDestroy) FHandlers.OnDestroy();
  } catch (const std::exception& e) {
    ReportFailure("destroy", e.what());
    exitCode = 1;
  }
  return exitCode;
}

void ServiceApplication::ReportFailure(const std::string& step, const std::string& message) const {
  std::cerr << "Service " << EscapeControlChars(FName) << ": " << step << " failed: " << OneLine(message)
            << std::endl;
}

int ServiceApplication::Install(std::ostream& out, bool silent) {
  return ReportServiceStep(ServiceMode::Install, FName, out, silent, [this] {
    const fs::path program = ProgramPath();
    // The handlers act as the account the files known so far give (a
    // module's instance comes with its name, in the handlers).
    FAccount = ServiceAccountFor(program, FFiles);
    {
      AccountScope account(FAccount);
      if (FHandlers.OnCreate) FHandlers.OnCreate(ServiceMode::Install);
      if (FHandlers.OnBeforeInstall) FHandlers.OnBeforeInstall();
    }
    FAccount = ServiceAccountFor(program, FFiles);
    InstallServiceUnit(ServiceUnit{FName, FDisplayName, FTraits.Description, program, FTraits.NameSwitch,
                                   FAccount->User, FAccount->Group, FTraits.LimitNOFILE});
    AccountScope account(FAccount);
    if (FHandlers.OnAfterInstall) FHandlers.OnAfterInstall();
  });
}

int ServiceApplication::Uninstall(std::ostream& out, bool silent) {
  return ReportServiceStep(ServiceMode::Uninstall, FName, out, silent, [this] {
    // Best effort: a service whose account is unclear is still removed; the
    // handlers then run as the program does.
    try {
      FAccount = ServiceAccountFor(ProgramPath(), FFiles);
    } catch (const Exception&) {
      FAccount.reset();
    }
    {
      AccountScope account(FAccount);
      if (FHandlers.OnCreate) FHandlers.OnCreate(ServiceMode::Uninstall);
      if (FHandlers.OnBeforeUninstall) FHandlers.OnBeforeUninstall();
    }
    RemoveServiceUnit(FName);
    AccountScope account(FAccount);
    if (FHandlers.OnAfterUninstall) FHandlers.OnAfterUninstall();
  });
}

void ServiceApplication::Controller(uint32_t CtrlCode) {
  if (CtrlCode != ServiceControlStop) return;
  std::lock_guard<std::mutex> lock(FMutex);
  FStopRequested = true;
  FRequest.notify_all();
}

void ServiceApplication::RequestEnd() {
  std::lock_guard<std::mutex> lock(FMutex);
  FEndRequested = true;
  if (FStarting) FEndedWhileStarting = true;
  FRequest.notify_all();
}

int ServiceApplication::RunService() {
  // Normally main did this already; a thread started before would not share it.
  BlockStopSignals();
  try {
    if (FHandlers.OnCreate) FHandlers.OnCreate(ServiceMode::Run);
  } catch (const std::exception& e) {
    ReportFailure("create", e.what());
    return 1;
  }

  std::thread service;
  try {
    service = std::thread(&ServiceApplication::ServiceThread, this);
  } catch (const std::system_error& e) {
    ReportFailure("start", std::string("cannot create the service thread: ") + e.what());
    return 1;
  }
  // Serve the calls the service's threads hand to the main thread until the
  // service thread is done; it wakes the wait when it ends.
  std::exception_ptr mainError;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      if (FServiceDone) break;
    }
    try {
      CheckSynchronize(std::chrono::milliseconds(1000));
    } catch (...) {
      // Not the main thread: nothing can be served here. Keep waiting for the
      // service thread, which still ends on a stop signal.
      mainError = std::current_exception();
      std::unique_lock<std::mutex> lock(FMutex);
      FRequest.wait(lock, [this] { return FServiceDone; });
    }
  }
  service.join();
  FSignals.reset();

  std::lock_guard<std::mutex> lock(FMutex);
  if (mainError) {
    ReportFailure("run", MessageOf(mainError));
    return 1;
  }
  return FServiceExitCode;
}

void ServiceApplication::ServiceThread() {
  int exitCode = 0;
  bool started = false;
  try {
    ServiceController controller;
    if (FHandlers.GetServiceController) controller = FHandlers.GetServiceController();
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FController = controller ? controller : [this](uint32_t code) { Controller(code); };
      FStarting = true;
    }
    // Signals that came before now were blocked and are pending: none is lost.
    FSignals = std::make_unique<SignalThread>([this](int) {
      ServiceController routine;
      {
        std::lock_guard<std::mutex> lock(FMutex);
        routine = FController;
      }
      routine(ServiceControlStop);
    });
    if (FHandlers.OnStart) FHandlers.OnStart();
    started = true;
  } catch (const std::exception& e) {
    ReportFailure("start", e.what());
    exitCode = 1;
  }

  bool runStop = false;
  {
    std::unique_lock<std::mutex> lock(FMutex);
    FStarting = false;
    if (started && FEndedWhileStarting) {
      exitCode = 1;  // the start handler asked to end: ended on its own, no stop
    } else if (started) {
      FRequest.wait(lock, [this] { return FStopRequested || FEndRequested; });
      runStop = true;
      if (FEndRequested) exitCode = 1;
    }
  }
  if (runStop) {
    try {
      if (FHandlers.OnStop) FHandlers.OnStop();
    } catch (const std::exception& e) {
      ReportFailure("stop", e.what());
      exitCode = 1;
    }
  }

  {
    std::lock_guard<std::mutex> lock(FMutex);
    FServiceExitCode = exitCode;
    FServiceDone = true;
    FRequest.notify_all();
  }
  WakeMainThread();
}

}  // namespace platform
