// The service host: what the service programs are built on. "/INSTALL" and
// "/UNINSTALL" write or remove a systemd unit and enable or disable it through
// systemctl; without them the program runs the service in the foreground, as
// systemd starts it.
//
// Threads while running: the main thread runs Create and Destroy and serves
// synchronized calls (platform/Thread.h) until the service has ended; a
// service thread runs GetServiceController, Start and Stop; a signal thread
// receives SIGTERM, SIGINT and SIGHUP and passes control code 1 (stop) to the
// service's control routine. During installation and removal every handler
// runs on the main thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

class SignalThread;

enum class ServiceMode { Run, Install, Uninstall };

// The control code of a stop request.
constexpr uint32_t ServiceControlStop = 1;

// What a service's unit says about it.
struct ServiceUnit {
  std::string ServiceName;
  std::string DisplayName;  // "Description=" (systemd shows it as the name)
  std::string Description;  // "X-ZOMA-Description="
  std::filesystem::path ProgramPath;
  // ExecStart passes " /name <service name>" (module services); the store's
  // service takes no switch.
  bool NameSwitch = false;
  // "User=" and "Group=": the account the service runs as; an empty field
  // writes no line.
  std::string User = {};
  std::string Group = {};
  // "LimitNOFILE=": the service's open-file limit; 0 writes no line (the
  // system's default).
  uint32_t LimitNOFILE = 0;
};

// The account a service runs as. It must be the account that can change
// the service's program and files: a service never gets more rights than
// the accounts that can change it, and the files it creates stay that
// account's (the configuration tool, run by it, edits and deletes them).
struct ServiceAccount {
  uint32_t Uid = 0;
  uint32_t Gid = 0;
  // For the unit: the account's and its group's names, or the numbers when
  // there is no plain name (see IsPlainAccountName in platform/Ownership.h).
  std::string User;
  std::string Group;
};

// What a service reads as code or settings, or writes its log into,
// besides its program.
struct ServiceFiles {
  // Counted as entries: a file, or a folder without what it holds.
  std::vector<std::filesystem::path> Entries;
  // Counted with every file and folder in them.
  std::vector<std::filesystem::path> Folders;
};

// The account for a service whose program is `program` and which reads
// `files`: the one account other than root that can change the program (by
// its real path) or any of the files (platform/Ownership.h), with its
// primary group from the account database (without an entry there, the
// group of the entry it owns); root when root alone can change all of them.
// The entries and folders of `files` themselves get no sticky exemption
// (anyone may create a missing name in such a folder), and one that does not
// exist yet counts by its nearest existing folder, whoever may create it
// there deciding what it holds. Raises platform::Exception with the reason
// when two or more accounts can, when a group or every account can, or when
// a path cannot be examined.
ServiceAccount ServiceAccountFor(const std::filesystem::path& program, const ServiceFiles& files);

// The unit file's text, escaped for systemd: "%" doubles everywhere (systemd
// expands specifiers in these settings), and in the quoted program path
// quotes and backslashes get a backslash ("$" stays: systemd expands
// variables in ExecStart's arguments, not in its program path). Raises
// platform::Exception for a service name that is not letters, digits and
// underscores (not starting with a digit), a relative program path, a control
// character or invalid UTF-8 in any field, and a display name or description
// that ends with a backslash (systemd would join the next line to it).
std::string ServiceUnitText(const ServiceUnit& unit);

// Raises platform::Exception unless `name` can be a service name (see above).
void CheckServiceName(std::string_view name);

// The root folder that systemd's files lie under instead of "/":
// $ZOMA_SYSTEMD_ROOT when set and not empty (made absolute), else none. Tests
// install into such a root with the real systemctl, whose "--root" works
// without a running systemd.
std::optional<std::filesystem::path> SystemdRoot();

// The folder of unit files: "<root>/etc/systemd/system" under SystemdRoot(),
// else "/etc/systemd/system".
std::filesystem::path ServiceUnitDir();

// How long one systemctl call may take (daemon-reload, enable, disable,
// start, stop): a systemd that does not answer must not hold an
// installation or a command forever, and a stop may take a unit's 30
// seconds before systemd kills it.
inline constexpr std::chrono::seconds SystemctlStepTimeout{60};

// The root-only steps of an installation: writes `unit`'s file atomically
// to ServiceUnitDir() (refused when it exists), then "systemctl
// daemon-reload" and "systemctl enable <name>.service" -- under a
// SystemdRoot() only "systemctl --root=<root> enable ...", after the unit
// folder has been created there -- each systemctl within
// SystemctlStepTimeout. The file gets mode 0644 and the folders it creates
// 0755, whatever the caller's umask: nobody but root may change what a unit
// runs. When systemctl fails the unit is removed again. Raises
// platform::Exception with the reason.
void InstallServiceUnit(const ServiceUnit& unit);

// The root-only steps of a removal: "systemctl [--root=<root>] disable
// <name>.service", the unit file removed, "systemctl daemon-reload" (not
// under a SystemdRoot()), each systemctl within SystemctlStepTimeout.
// Raises platform::Exception with the reason, also when there is no unit.
void RemoveServiceUnit(const std::string& serviceName);

// The unit file of the service `serviceName` in ServiceUnitDir().
std::filesystem::path ServiceUnitFile(const std::string& serviceName);

// The names of the services whose unit files ("<name>.service", a file or a
// link to one) lie in ServiceUnitDir(), in name order; none when there is no
// such folder.
std::vector<std::string> InstalledServiceNames();

// The program the service's unit file runs: ExecStart's program path, read
// back as ServiceUnitText writes it (quoted, "\\" and "\"" escaped, "%"
// doubled) or unquoted up to the first blank. Raises platform::Exception
// with the reason when there is no unit file or no single ExecStart that
// reads so.
std::filesystem::path ServiceUnitProgram(const std::string& serviceName);

// The systemctl that starts and stops services: "systemctl" on PATH; under a
// SystemdRoot() R, whose units no running systemd manages, R's own
// "R/usr/bin/systemctl" (tests place a stand-in there).
std::string ServiceControlProgram();

// "systemctl start|stop <name>.service" (`verb` "start" or "stop") through
// ServiceControlProgram(), in "/" with standard input from /dev/null, waiting
// at most `timeout`. Raises platform::Exception with the reason: systemctl's
// exit code and output when it failed, or that it did not end in time (it is
// then killed; a job it queued may still run).
void ControlServiceUnit(std::string_view verb, const std::string& serviceName, std::chrono::milliseconds timeout);

// Runs `step`, an installation or removal (mode) of the service whose name
// `serviceName` holds when the step has ended, and reports it in one line on
// `out` unless `silent`: "Service X installed.", "Service X uninstalled.",
// "Service installation failed: <reason>" or "Service removal failed:
// <reason>". Returns 0 on success, 1 on failure.
int ReportServiceStep(ServiceMode mode, const std::string& serviceName, std::ostream& out, bool silent,
                      const std::function<void()>& step);

// `text` with every control character written as "\n", "\r", "\t" or
// "\xNN", so that it prints as one line.
std::string EscapeControlChars(std::string_view text);

// The fixed facts of a service program.
struct ServiceTraits {
  std::string Name;         // default service name; handlers may replace it
  std::string DisplayName;  // default display name; handlers may replace it
  std::string Description;
  bool NameSwitch = false;
  // The unit's "LimitNOFILE=" (ServiceUnit).
  uint32_t LimitNOFILE = 0;
};

// The routine the signal thread calls with each control code.
using ServiceController = std::function<void(uint32_t CtrlCode)>;

// Unset handlers do nothing. An exception from a handler fails the step it
// belongs to (see ServiceApplication::Run).
struct ServiceHandlers {
  // Main thread, first, in every mode.
  std::function<void(ServiceMode mode)> OnCreate;
  // Main thread, around the unit's installation and removal.
  std::function<void()> OnBeforeInstall;
  std::function<void()> OnAfterInstall;
  std::function<void()> OnBeforeUninstall;
  std::function<void()> OnAfterUninstall;
  // Service thread, once before OnStart: the control routine for the signal
  // thread. Unset or empty: control codes go to Controller directly. A
  // routine should hand the code on to ServiceApplication::Controller.
  std::function<ServiceController()> GetServiceController;
  // Service thread. OnStart may call RequestEnd to end the service at once.
  std::function<void()> OnStart;
  std::function<void()> OnStop;
  // Main thread, last, in every mode, also after a failed OnCreate (so it
  // must cope with a partly created service).
  std::function<void()> OnDestroy;
};

class ServiceApplication {
 public:
  ServiceApplication(ServiceTraits traits, ServiceHandlers handlers);
  ~ServiceApplication();
  ServiceApplication(const ServiceApplication&) = delete;
  ServiceApplication& operator=(const ServiceApplication&) = delete;

  // Runs the program on the main thread and returns its exit code. `args`
  // are the command-line arguments without the program name.
  // - "/INSTALL" (wins over "/UNINSTALL"): OnCreate, OnBeforeInstall,
  //   InstallServiceUnit with "User="/"Group=" the ServiceAccountFor() this
  //   program and the files set (SetServiceFiles), then OnAfterInstall and
  //   OnDestroy.
  // - "/UNINSTALL": OnCreate, OnBeforeUninstall, RemoveServiceUnit,
  //   OnAfterUninstall, OnDestroy.
  //   In both, when the program runs as root and the service's account is
  //   another (by the files known before OnCreate), the handlers (OnCreate
  //   to OnDestroy) run under that account's effective user and group, so
  //   that what they create in the tree (the store's log) is that account's
  //   as well; only the unit and systemctl are root's.
  //   Both report as ReportServiceStep does, silent with "/SILENT".
  // - Otherwise the service runs: OnCreate; on the service thread
  //   GetServiceController and OnStart; then it runs until a stop signal
  //   (Controller with code 1) or RequestEnd; OnStop on the service thread;
  //   OnDestroy. Returns 0 after a requested stop, 1 when the service ended on
  //   its own (RequestEnd) or a handler failed; failures are reported on
  //   standard error. RequestEnd during OnStart, or a failing OnStart, ends
  //   the service without OnStop.
  int Run(const std::vector<std::string>& args);
  int Run(const std::vector<std::string>& args, std::ostream& out);

  // The service and display name: the traits' values until a handler
  // replaces them. Set them in OnCreate or the install handlers only.
  const std::string& Name() const { return FName; }
  void SetName(const std::string& name) { FName = name; }
  const std::string& DisplayName() const { return FDisplayName; }
  void SetDisplayName(const std::string& name) { FDisplayName = name; }
  // What the service reads besides its program, which the service account
  // must be able to change as well (see ServiceAccountFor). Set it before
  // Run or in the handlers up to OnBeforeInstall.
  void SetServiceFiles(ServiceFiles files) { FFiles = std::move(files); }
  const ServiceTraits& Traits() const { return FTraits; }
  ServiceMode Mode() const { return FMode; }
  const std::vector<std::string>& Args() const { return FArgs; }

  // The framework's handling of a control code, any thread:
  // ServiceControlStop asks the service thread to run OnStop; other codes are
  // ignored.
  void Controller(uint32_t CtrlCode);
  // Ends the service on its own, any thread: during OnStart the service ends
  // right after it without OnStop; later it stops as on a stop request. Either
  // way the exit code is 1.
  void RequestEnd();

 private:
  int Install(std::ostream& out, bool silent);
  int Uninstall(std::ostream& out, bool silent);
  int RunService();
  void ServiceThread();
  void ReportFailure(const std::string& step, const std::string& message) const;

  ServiceTraits FTraits;
  ServiceHandlers FHandlers;
  std::string FName;
  std::string FDisplayName;
  ServiceFiles FFiles;
  ServiceMode FMode = ServiceMode::Run;
  std::vector<std::string> FArgs;
  // Installation and removal: the service's account, when known; the
  // handlers run as it.
  std::optional<ServiceAccount> FAccount;

  // Run mode. FMutex guards the request flags and FController.
  std::mutex FMutex;
  std::condition_variable FRequest;
  bool FStopRequested = false;
  bool FEndRequested = false;
  bool FStarting = false;
  bool FEndedWhileStarting = false;
  bool FServiceDone = false;
  int FServiceExitCode = 0;
  ServiceController FController;
  std::unique_ptr<SignalThread> FSignals;
};

}  // namespace platform
