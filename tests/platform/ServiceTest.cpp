// The service host: unit text byte for byte and its refusals, /INSTALL and
// /UNINSTALL into a temporary systemd root with the real systemctl, and the
// run mode with real stop signals sent to this test process.
#include "platform/Service.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/CommandLine.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Thread.h"
#include "tests/support/Systemd.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ServiceApplication;
using platform::ServiceHandlers;
using platform::ServiceMode;
using platform::ServiceTraits;
using platform::ServiceUnit;

// The first case below repeats this sentence literally in its expected text instead of building it
// from the constant, so a change here has to be made there as well.
const char* const StoreDescription =
    "Stores the retrieved and processed data. ZOMA is based on this service and cannot be executed without it.";

// The whole text is compared as one string, so the order of the lines, the blank lines between
// sections and the last line end all count. A setting added to ServiceUnitText has to be added to
// the expected text of the cases it applies to.
TEST(ServiceUnitTest, TextIsExactAndEscaped) {
  struct Case {
    const char* Label;
    // Filled by position: service name, display name, description, program path, whether to pass
    // /name, then user, group and open-file limit. The last three may be left out, and the
    // expected text then has no User, Group or LimitNOFILE line. A new member in the middle would
    // shift the values of these cases.
    ServiceUnit Unit;
    std::string Expected;
  };
  // Worked example for the quoting, from the "specials" case: the path /opt/a%b/$x/"q"\z/prog
  // becomes /opt/a%%b/$x/\"q\"\\z/prog, so the percent sign is doubled, quotes and backslashes get
  // a backslash, and the dollar sign stays. In the display name of the same case only the percent
  // sign changes.
  const Case cases[] = {
      {"store: no name switch",
       {"ZOMA_StoreSvc", "ZOMA Data Store", StoreDescription, "/opt/zoma/Store/ZOMA_Store", false},
       "[Unit]\n"
       "Description=ZOMA Data Store\n"
       "X-ZOMA-Description=Stores the retrieved and processed data. ZOMA is based on this service and "
       "cannot be executed without it.\n"
       "StartLimitIntervalSec=120\n"
       "StartLimitBurst=5\n"
       "\n[Service]\n"
       "Type=exec\n"
       "ExecStart=\"/opt/zoma/Store/ZOMA_Store\"\n"
       "KillSignal=SIGTERM\n"
       "TimeoutStopSec=30\n"
       "Restart=on-failure\n"
       "RestartSec=5\n"
       "\n[Install]\n"
       "WantedBy=multi-user.target\n"},
      {"module: blank in the path, name switch",
       {"ZOMA_InputMySqlSvc_Line1", "ZOMA Input MySQL Line1", "Fetch data from MySQL source",
        "/opt/my zoma/InputMySql/ZOMA_InputMySql", true},
       "[Unit]\n"
       "Description=ZOMA Input MySQL Line1\n"
       "X-ZOMA-Description=Fetch data from MySQL source\n"
       "StartLimitIntervalSec=120\n"
       "StartLimitBurst=5\n"
       "\n[Service]\n"
       "Type=exec\n"
       "ExecStart=\"/opt/my zoma/InputMySql/ZOMA_InputMySql\" /name ZOMA_InputMySqlSvc_Line1\n"
       "KillSignal=SIGTERM\n"
       "TimeoutStopSec=30\n"
       "Restart=on-failure\n"
       "RestartSec=5\n"
       "\n[Install]\n"
       "WantedBy=multi-user.target\n"},
      // Specifiers ("%") are expanded in Description and ExecStart, C
      // escapes only in ExecStart, environment variables ("$") only in
      // ExecStart's arguments: the program path keeps its "$".
      {"specials",
       {"S_1", "100% $HOME \"q\" a\\b", "50% off $X", "/opt/a%b/$x/\"q\"\\z/prog", true},
       "[Unit]\n"
       "Description=100%% $HOME \"q\" a\\b\n"
       "X-ZOMA-Description=50%% off $X\n"
       "StartLimitIntervalSec=120\n"
       "StartLimitBurst=5\n"
       "\n[Service]\n"
       "Type=exec\n"
       "ExecStart=\"/opt/a%%b/$x/\\\"q\\\"\\\\z/prog\" /name S_1\n"
       "KillSignal=SIGTERM\n"
       "TimeoutStopSec=30\n"
       "Restart=on-failure\n"
       "RestartSec=5\n"
       "\n[Install]\n"
       "WantedBy=multi-user.target\n"},
      {"the account of the installation's owner",
       {"S_1", "D", "T", "/opt/zoma/Scripts/ZOMA_Scripts", true, "zoma-data", "65534"},
       "[Unit]\n"
       "Description=D\n"
       "X-ZOMA-Description=T\n"
       "StartLimitIntervalSec=120\n"
       "StartLimitBurst=5\n"
       "\n[Service]\n"
       "Type=exec\n"
       "ExecStart=\"/opt/zoma/Scripts/ZOMA_Scripts\" /name S_1\n"
       "User=zoma-data\n"
       "Group=65534\n"
       "KillSignal=SIGTERM\n"
       "TimeoutStopSec=30\n"
       "Restart=on-failure\n"
       "RestartSec=5\n"
       "\n[Install]\n"
       "WantedBy=multi-user.target\n"},
      {"an open-file limit",
       {"S_1", "D", "T", "/opt/zoma/Store/ZOMA_Store", false, "zoma", "zoma", 4096},
       "[Unit]\n"
       "Description=D\n"
       "X-ZOMA-Description=T\n"
       "StartLimitIntervalSec=120\n"
       "StartLimitBurst=5\n"
       "\n[Service]\n"
       "Type=exec\n"
       "ExecStart=\"/opt/zoma/Store/ZOMA_Store\"\n"
       "User=zoma\n"
       "Group=zoma\n"
       "LimitNOFILE=4096\n"
       "KillSignal=SIGTERM\n"
       "TimeoutStopSec=30\n"
       "Restart=on-failure\n"
       "RestartSec=5\n"
       "\n[Install]\n"
       "WantedBy=multi-user.target\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    EXPECT_EQ(platform::ServiceUnitText(c.Unit), c.Expected);
  }
}

// A line break in a value could add a directive of its own to the unit, here an ExecStartPre, and
// a backslash at the end of a line makes systemd join the next line to it. Such values are refused
// with an exception, not escaped.
TEST(ServiceUnitTest, RefusesWhatWouldBreakTheUnit) {
  // The unit the cases start from. It must be accepted as it stands, otherwise a refusal below
  // would not prove that the changed field caused it.
  const ServiceUnit good{"ZOMA_StoreSvc", "ZOMA Data Store", "text", "/opt/zoma/Store/ZOMA_Store", false};
  ASSERT_NO_THROW(platform::ServiceUnitText(good));
  struct Case {
    const char* Label;
    std::function<void(ServiceUnit&)> Change;
    std::string Message;
  };
  // The messages show control characters as escapes, so they stay on one line: a line break
  // appears as \n, byte 0x1b as \x1B with upper-case digits, and 0x7f counts as a control
  // character too. The byte 0xe9 at the end of "caf" opens a three-byte UTF-8 sequence that never
  // continues, and that message leaves the text out.
  const Case cases[] = {
      {"line break in the display name", [](ServiceUnit& u) { u.DisplayName = "A\nExecStartPre=/bin/evil"; },
       "The display name contains a control character: \"A\\nExecStartPre=/bin/evil\""},
      {"tab in the description", [](ServiceUnit& u) { u.Description = "a\tb"; },
       "The description contains a control character: \"a\\tb\""},
      {"escape in the path", [](ServiceUnit& u) { u.ProgramPath = "/opt/\x1b/prog"; },
       "The program path contains a control character: \"/opt/\\x1B/prog\""},
      {"DEL in the display name", [](ServiceUnit& u) { u.DisplayName = "a\x7f"; },
       "The display name contains a control character: \"a\\x7F\""},
      {"invalid UTF-8", [](ServiceUnit& u) { u.DisplayName = "caf\xe9"; }, "The display name is not valid UTF-8"},
      {"trailing backslash", [](ServiceUnit& u) { u.Description = "dir\\"; },
       "The description ends with a backslash: \"dir\\\""},
      {"relative path", [](ServiceUnit& u) { u.ProgramPath = "Store/ZOMA_Store"; },
       "The program path is not absolute: \"Store/ZOMA_Store\""},
      {"path in the name", [](ServiceUnit& u) { u.ServiceName = "../evil"; },
       "Invalid service name \"../evil\": letters, digits and underscores only, not starting with a digit"},
      {"leading digit", [](ServiceUnit& u) { u.ServiceName = "1Svc"; },
       "Invalid service name \"1Svc\": letters, digits and underscores only, not starting with a digit"},
      {"line break in the name", [](ServiceUnit& u) { u.ServiceName = "A\nB"; },
       "Invalid service name \"A\\nB\": letters, digits and underscores only, not starting with a digit"},
      {"empty name", [](ServiceUnit& u) { u.ServiceName = ""; }, "The service has no name"},
      {"line in the user", [](ServiceUnit& u) { u.User = "a\nExecStartPre=/bin/evil"; },
       "The user is not a plain account name: \"a\\nExecStartPre=/bin/evil\""},
      {"specifier in the group", [](ServiceUnit& u) { u.Group = "%u"; },
       "The group is not a plain account name: \"%u\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    // A fresh copy per case, so the changes do not add up and a message can be traced to one
    // field.
    ServiceUnit unit = good;
    c.Change(unit);
    try {
      platform::ServiceUnitText(unit);
      ADD_FAILURE() << "accepted";
    } catch (const platform::Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.Message);
    }
  }
}

// Records handler calls with the thread they ran on.
struct Recorder {
  // Guards both vectors. In run mode the handlers are called from the main, the service and the
  // signal thread.
  std::mutex Mutex;
  std::vector<std::string> Events;
  // Runs parallel to Events: Threads[i] is the thread that recorded Events[i]. This holds because
  // Add appends to both under one lock.
  std::vector<std::thread::id> Threads;

  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(Mutex);
    Events.push_back(event);
    Threads.push_back(std::this_thread::get_id());
  }
  // Returns a copy, so the caller can compare it without holding the lock.
  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> lock(Mutex);
    return Events;
  }
  // The first event of that name counts. If there is none, the result is a default id that equals
  // no running thread, and a check for "another thread" would then pass. Compare Names() first to
  // be sure that the event happened.
  std::thread::id ThreadOf(const std::string& event) {
    std::lock_guard<std::mutex> lock(Mutex);
    for (size_t i = 0; i < Events.size(); ++i) {
      if (Events[i] == event) return Threads[i];
    }
    return {};
  }
};

// There is no default branch, so a compiler that checks enum switches can point out a new mode.
// The last return is reached only by a value outside the three listed.
const char* ModeName(ServiceMode mode) {
  switch (mode) {
    case ServiceMode::Run:
      return "Create:Run";
    case ServiceMode::Install:
      return "Create:Install";
    case ServiceMode::Uninstall:
      return "Create:Uninstall";
  }
  return "?";
}

// A module-like service: name and display name from "/name" and "/display".
ServiceHandlers RecordingHandlers(Recorder& rec, ServiceApplication*& app) {
  // The handlers hold references to the recorder and to the caller's pointer, not to an
  // application, because the application is constructed from these handlers and does not exist
  // yet. The caller must set the pointer before Run and keep both variables alive until Run has
  // returned.
  ServiceHandlers h;
  h.OnCreate = [&rec](ServiceMode mode) { rec.Add(ModeName(mode)); };
  h.OnBeforeInstall = [&rec, &app] {
    // Recorded before the switch is checked, so the event list shows that the handler was reached
    // even when it then refuses.
    rec.Add("BeforeInstall");
    const auto name = platform::SwitchValue(app->Args(), "name");
    if (!name) throw platform::Exception("Please specify the service name with /name switch");
    app->SetName(*name);
    app->SetDisplayName(platform::SwitchValue(app->Args(), "display").value_or(""));
  };
  h.OnAfterInstall = [&rec] { rec.Add("AfterInstall"); };
  h.OnBeforeUninstall = [&rec, &app] {
    rec.Add("BeforeUninstall");
    // A missing name raises nothing here, unlike in the install handler; the application itself
    // has to deal with the name it is given.
    app->SetName(platform::SwitchValue(app->Args(), "name").value_or(""));
  };
  h.OnAfterUninstall = [&rec] { rec.Add("AfterUninstall"); };
  h.OnDestroy = [&rec] { rec.Add("Destroy"); };
  return h;
}

// Changes the environment for one test; no other thread runs meanwhile.
class ScopedEnv {
 public:
  // The old value is copied into a string before setenv, which may invalidate the pointer that
  // getenv returned. The name is kept as a bare pointer and must outlive the object; the tests
  // pass literals.
  ScopedEnv(const char* name, const std::string& value) : FName(name) {
    if (const char* old = std::getenv(name)) FOld = old;
    ::setenv(name, value.c_str(), 1);
  }
  // A variable that was not set before is removed again, not left behind empty. Nested objects for
  // one variable restore correctly because they are destroyed in reverse order.
  ~ScopedEnv() {
    if (FOld) {
      ::setenv(FName, FOld->c_str(), 1);
    } else {
      ::unsetenv(FName);
    }
  }
  // A copy would restore the variable a second time, possibly after another test step has changed
  // it.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* FName;
  std::optional<std::string> FOld;
};

// Runs whole installations and removals against a temporary systemd root. Every test has a folder
// of its own, and ZOMA_SYSTEMD_ROOT points to it as long as the fixture lives, so the units of the
// machine are not touched.
class ServiceInstallTest : public ::testing::Test {
 protected:
  ServiceInstallTest() : FUnitDir(testsupport::UnitDir(Root())), FRootEnv("ZOMA_SYSTEMD_ROOT", Root().string()) {}

  // A subfolder, not the temporary folder itself, so that a test can put other things beside the
  // root, such as the empty program folder used below.
  fs::path Root() const { return FTemp.Path() / "root"; }
  fs::path UnitFile() const { return FUnitDir / "ZOMA_InputTestSvc_A.service"; }
  // The link that "systemctl enable" creates because the unit says WantedBy=multi-user.target. Its
  // presence tells an enabled unit from one that was merely written.
  fs::path WantsLink() const { return FUnitDir / "multi-user.target.wants" / "ZOMA_InputTestSvc_A.service"; }
  std::string State() const { return testsupport::UnitFileState(Root(), "ZOMA_InputTestSvc_A.service"); }

  struct Outcome {
    int ExitCode;
    std::string Output;
    std::vector<std::string> Events;
  };
  // Plays one complete program run with a recorder and an application of its own. The result is
  // built while the application still exists, so a "Destroy" among the events was caused by Run
  // and not by the destructor.
  Outcome RunApp(const std::vector<std::string>& args, bool throwInBeforeInstall = false) {
    Recorder rec;
    ServiceApplication* app = nullptr;
    ServiceHandlers handlers = RecordingHandlers(rec, app);
    if (throwInBeforeInstall) {
      // The handler has to be replaced before the application is constructed with the handlers.
      handlers.OnBeforeInstall = [&rec] {
        rec.Add("BeforeInstall");
        throw platform::Exception("Please specify the service name with /name switch");
      };
    }
    ServiceApplication application(
        ServiceTraits{"ZOMA_InputTestSvc", "ZOMA Input Test", "Fetch data from test source", true}, handlers);
    // The handlers reach the application through this pointer, so it must be set before Run calls
    // them.
    app = &application;
    std::ostringstream out;
    const int rc = application.Run(args, out);
    return {rc, out.str(), rec.Names()};
  }

  testsupport::TempDir FTemp;
  // The order of these members matters: Root() reads FTemp while FUnitDir and FRootEnv are
  // initialised, so FTemp has to come first. On the way out the environment is restored before the
  // folder goes.
  fs::path FUnitDir;
  ScopedEnv FRootEnv;
};

// The two argument lists use different spellings on purpose of coverage: slash and dash, upper and
// lower case, and a value given as the next argument or after a colon. Both name the unit that
// UnitFile() expects.
const std::vector<std::string> InstallArgs = {"/INSTALL", "/name", "ZOMA_InputTestSvc_A", "/display",
                                              "ZOMA Input Test A"};
const std::vector<std::string> UninstallArgs = {"-uninstall", "-name:ZOMA_InputTestSvc_A"};

// The real systemctl enables and disables the unit in the root folder, which
// does not exist before the first installation.
TEST_F(ServiceInstallTest, InstallWritesAndEnablesTheUnitAndUninstallReversesIt) {
  const Outcome installed = RunApp(InstallArgs);
  EXPECT_EQ(installed.ExitCode, 0);
  EXPECT_EQ(installed.Output, "Service ZOMA_InputTestSvc_A installed.\n");
  EXPECT_EQ(installed.Events,
            (std::vector<std::string>{"Create:Install", "BeforeInstall", "AfterInstall", "Destroy"}));
  // The installed unit has to start the program that installed it, which here is the test binary
  // itself.
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  // The account is the one other than root that owns the program or a
  // folder on its way (this test sets no instance folder); root when none.
  std::set<uid_t> owners;
  // Goes from the file up to the root folder: for /a/b/prog it looks at /a/b/prog, /a/b, /a and /.
  // The end is tested after the owner is read, so / is included; without that test the loop would
  // not end, as the parent of / is / again.
  for (fs::path entry = exe;; entry = entry.parent_path()) {
    struct stat info {};
    ASSERT_EQ(::stat(entry.c_str(), &info), 0) << entry;
    if (info.st_uid != 0) owners.insert(info.st_uid);
    if (entry == entry.root_path()) break;
  }
  // With two accounts other than root on the way, the expected owner would be ambiguous, so the
  // test stops here instead of guessing.
  ASSERT_LE(owners.size(), 1u) << "the build lies in folders of several accounts";
  const passwd* account = ::getpwuid(owners.empty() ? 0 : *owners.begin());
  ASSERT_NE(account, nullptr);
  // Copied at once, because getpwuid returns a pointer to storage that a later lookup may
  // overwrite.
  const std::string user = account->pw_name;
  const std::string group = ::getgrgid(account->pw_gid)->gr_name;
  EXPECT_EQ(platform::ReadFileBytes(UnitFile()).value_or("missing"),
            platform::ServiceUnitText({"ZOMA_InputTestSvc_A", "ZOMA Input Test A", "Fetch data from test source",
                                       exe, true, user, group}));
  EXPECT_EQ(State(), "enabled");
  // Only the unit and systemctl's wants folder: no temporary file is left.
  EXPECT_EQ(std::distance(fs::directory_iterator(FUnitDir), fs::directory_iterator()), 2);

  const Outcome removed = RunApp(UninstallArgs);
  EXPECT_EQ(removed.ExitCode, 0);
  EXPECT_EQ(removed.Output, "Service ZOMA_InputTestSvc_A uninstalled.\n");
  EXPECT_EQ(removed.Events,
            (std::vector<std::string>{"Create:Uninstall", "BeforeUninstall", "AfterUninstall", "Destroy"}));
  // symlink_status looks at the entry itself. A plain exists() follows links and would report a
  // link left dangling as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(UnitFile())));
  EXPECT_FALSE(fs::exists(fs::symlink_status(WantsLink())));
}

// The scenes share one root and run in order. Each one clears away what it had put in the way, so
// that the next fails for its own reason and the count at the end can be zero.
TEST_F(ServiceInstallTest, FailedInstallationsSayWhyAndLeaveNoUnit) {
  // An existing unit is not replaced, and not enabled.
  FTemp.Write("root/etc/systemd/system/ZOMA_InputTestSvc_A.service", "old");
  Outcome outcome = RunApp(InstallArgs);
  EXPECT_EQ(outcome.ExitCode, 1);
  EXPECT_EQ(outcome.Output,
            "Service installation failed: the unit file " + UnitFile().string() + " exists already\n");
  EXPECT_EQ(platform::ReadFileBytes(UnitFile()), "old");
  EXPECT_FALSE(fs::exists(fs::symlink_status(WantsLink())));
  fs::remove(UnitFile());

  // A missing switch, raised by the handler: nothing written, Destroy runs.
  outcome = RunApp({"/INSTALL"}, true);
  EXPECT_EQ(outcome.ExitCode, 1);
  EXPECT_EQ(outcome.Output, "Service installation failed: Please specify the service name with /name switch\n");
  // A failure before the unit is written skips AfterInstall but still runs Destroy, so the cleanup
  // handler cannot assume that the installation went through.
  EXPECT_EQ(outcome.Events, (std::vector<std::string>{"Create:Install", "BeforeInstall", "Destroy"}));
  EXPECT_FALSE(fs::exists(UnitFile()));

  // systemctl cannot enable (its wants folder is a file): its message is
  // passed on as one line, the unit taken back.
  FTemp.Write("root/etc/systemd/system/multi-user.target.wants", "");
  outcome = RunApp(InstallArgs);
  EXPECT_EQ(outcome.ExitCode, 1);
  const std::string enableFailed =
      "Service installation failed: systemctl --root=" + Root().string() +
      " enable ZOMA_InputTestSvc_A.service failed (exit code 1): Failed to enable unit";
  // rfind from position 0 gives 0 exactly when the text starts with the prefix. What follows is
  // systemctl's own wording, which is not pinned down here.
  EXPECT_EQ(outcome.Output.rfind(enableFailed, 0), 0u) << outcome.Output;
  EXPECT_EQ(std::count(outcome.Output.begin(), outcome.Output.end(), '\n'), 1) << outcome.Output;
  EXPECT_EQ(outcome.Events, (std::vector<std::string>{"Create:Install", "BeforeInstall", "Destroy"}));
  EXPECT_FALSE(fs::exists(UnitFile()));
  fs::remove(FUnitDir / "multi-user.target.wants");

  // No systemctl at all.
  {
    const fs::path emptyBin = FTemp.Path() / "bin";
    fs::create_directories(emptyBin);
    // With an empty folder as the search path systemctl cannot be found. The block ends right
    // after the run, so the old PATH is back before the checks.
    ScopedEnv noPath("PATH", emptyBin.string());
    outcome = RunApp(InstallArgs);
  }
  EXPECT_EQ(outcome.ExitCode, 1);
  EXPECT_EQ(outcome.Output, "Service installation failed: Cannot start \"systemctl\": No such file or directory\n");
  // Zero entries: the unit was taken back after the failed start of systemctl, and neither a
  // temporary file nor a wants folder is left.
  EXPECT_EQ(std::distance(fs::directory_iterator(FUnitDir), fs::directory_iterator()), 0);
}

TEST_F(ServiceInstallTest, FailedRemovalsSayWhy) {
  Outcome outcome = RunApp(UninstallArgs);
  EXPECT_EQ(outcome.ExitCode, 1);
  EXPECT_EQ(outcome.Output, "Service removal failed: the service ZOMA_InputTestSvc_A is not installed (no unit file " +
                                UnitFile().string() + ")\n");

  // systemctl refuses to disable what it cannot read (a folder in the unit's
  // place): it stays, so the state is consistent.
  fs::create_directories(UnitFile());
  outcome = RunApp(UninstallArgs);
  EXPECT_EQ(outcome.ExitCode, 1);
  const std::string disableFailed = "Service removal failed: systemctl --root=" + Root().string() +
                                    " disable ZOMA_InputTestSvc_A.service failed (exit code 1)";
  EXPECT_EQ(outcome.Output.rfind(disableFailed, 0), 0u) << outcome.Output;
  EXPECT_TRUE(fs::is_directory(UnitFile()));

  // A name that is no service name never reaches the file system.
  outcome = RunApp({"/UNINSTALL", "/name", "../../x"});
  EXPECT_EQ(outcome.ExitCode, 1);
  EXPECT_EQ(outcome.Output,
            "Service removal failed: Invalid service name \"../../x\": letters, digits and underscores only, not "
            "starting with a digit\n");
}

TEST_F(ServiceInstallTest, SilentSwitchPrintsNothing) {
  std::vector<std::string> args = InstallArgs;
  args.push_back("/SILENT");
  const Outcome outcome = RunApp(args);
  EXPECT_EQ(outcome.ExitCode, 0);
  EXPECT_EQ(outcome.Output, "");
  // The state shows that the silent run did the work and did not just say nothing.
  EXPECT_EQ(State(), "enabled");
}

TEST(ServiceUnitDirTest, FollowsTheSystemdRoot) {
  {
    ScopedEnv root("ZOMA_SYSTEMD_ROOT", "/tmp/r");
    EXPECT_EQ(platform::SystemdRoot(), fs::path("/tmp/r"));
    EXPECT_EQ(platform::ServiceUnitDir(), fs::path("/tmp/r/etc/systemd/system"));
  }
  {
    // systemctl takes the root relative to its own folder; ours may differ.
    ScopedEnv root("ZOMA_SYSTEMD_ROOT", "r");
    // A relative root is made absolute against the current folder: in /work, "r" becomes /work/r.
    EXPECT_EQ(platform::SystemdRoot(), fs::current_path() / "r");
  }
  ScopedEnv empty("ZOMA_SYSTEMD_ROOT", "");
  EXPECT_EQ(platform::SystemdRoot(), std::nullopt);
  EXPECT_EQ(platform::ServiceUnitDir(), fs::path("/etc/systemd/system"));
}

// The program a unit runs, read back as ServiceUnitText writes it, and the
// units that do not read so.
TEST(ServiceUnitProgramTest, ReadsBackWhatTheUnitTextWrites) {
  testsupport::TempDir temp;
  ScopedEnv root("ZOMA_SYSTEMD_ROOT", temp.Path().string());
  const fs::path unitDir = testsupport::UnitDir(temp.Path());
  // The second path needs both kinds of escaping. It is written as "/opt/a\"b\\c%%d/ZOMA_Store"
  // and must come back with the single quote mark, backslash and percent sign it started with.
  for (const fs::path& program : {fs::path("/opt/my zoma/Scripts/ZOMA_Scripts"), fs::path("/opt/a\"b\\c%d/ZOMA_Store")}) {
    SCOPED_TRACE(program.string());
    temp.Write("etc/systemd/system/ZOMA_ScriptsSvc_A.service",
               platform::ServiceUnitText({"ZOMA_ScriptsSvc_A", "A", "test", program, true}));
    EXPECT_EQ(platform::ServiceUnitProgram("ZOMA_ScriptsSvc_A"), program);
  }
  // An unquoted path ends at the first blank, so "/name A" is not part of the program.
  temp.Write("etc/systemd/system/ZOMA_ScriptsSvc_A.service", "[Service]\nExecStart=/opt/plain/ZOMA_Scripts /name A\n");
  EXPECT_EQ(platform::ServiceUnitProgram("ZOMA_ScriptsSvc_A"), fs::path("/opt/plain/ZOMA_Scripts"));

  const std::string unit = (unitDir / "ZOMA_ScriptsSvc_A.service").string();
  struct Case {
    const char* Text;
    std::string Reason;
  };
  const Case cases[] = {
      {"[Service]\nType=exec\n", "no ExecStart"},
      {"ExecStart=/a/b\nExecStart=/a/c\n", "more than one ExecStart"},
      {"ExecStart=\"/a/%n\"\n", "a specifier"},
      {"ExecStart=/a/%n\n", "a specifier"},
      {"ExecStart=\"/a/\\x41\"\n", "an escape"},
      {"ExecStart=\"/a/b\n", "no closing quote"},
      {"ExecStart=-/a/b\n", "the program path is not absolute"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    temp.Write("etc/systemd/system/ZOMA_ScriptsSvc_A.service", c.Text);
    try {
      platform::ServiceUnitProgram("ZOMA_ScriptsSvc_A");
      ADD_FAILURE() << "read";
    } catch (const platform::Exception& e) {
      EXPECT_EQ(std::string(e.what()), "cannot read the program of " + unit + ": " + c.Reason);
    }
  }
  try {
    platform::ServiceUnitProgram("ZOMA_ScriptsSvc_B");
    ADD_FAILURE() << "read";
  } catch (const platform::Exception& e) {
    // A missing unit has a message of its own, without the "cannot read the program" prefix of the
    // cases above.
    EXPECT_EQ(std::string(e.what()), "the service ZOMA_ScriptsSvc_B is not installed (no unit file " +
                                         (unitDir / "ZOMA_ScriptsSvc_B.service").string() + ")");
  }
}

// Start and stop go to the systemd root's own systemctl (a stand-in: no
// systemd runs here), which the step waits for, at most its time limit.
TEST(ServiceControlTest, StartsAndStopsThroughSystemctlWithinATimeLimit) {
  testsupport::TempDir temp;
  ScopedEnv root("ZOMA_SYSTEMD_ROOT", temp.Path().string());
  const fs::path calls = temp.Path() / "calls";
  // The script logs its arguments and its working folder, then acts by the unit name in $2: A
  // succeeds, B fails with one line on each output stream, and any other name sleeps for five
  // seconds.
  const fs::path systemctl = temp.Write(
      "usr/bin/systemctl", "#!/bin/sh\necho \"$* $(pwd)\" >> '" + calls.string() +
                               "'\ncase $2 in\nA.service) exit 0 ;;\nB.service) echo 'Job for B.service failed.' >&2; "
                               "echo 'See the log.'; exit 1 ;;\n*) exec sleep 5 ;;\nesac\n");
  fs::permissions(systemctl, fs::perms(0755));
  EXPECT_EQ(platform::ServiceControlProgram(), systemctl.string());

  platform::ControlServiceUnit("start", "A", 10s);
  // Turns a step into its failure text. A step that raises nothing gives "no failure", so the
  // comparison then fails with a readable message.
  const auto message = [](const std::function<void()>& AStep) {
    try {
      AStep();
    } catch (const platform::Exception& e) {
      return std::string(e.what());
    }
    return std::string("no failure");
  };
  // Both lines that the script printed, one per stream, are joined with a blank into a single-line
  // message.
  EXPECT_EQ(message([] { platform::ControlServiceUnit("stop", "B", 10s); }),
            "systemctl stop B.service failed (exit code 1): Job for B.service failed. See the log.");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(message([] { platform::ControlServiceUnit("start", "C", 300ms); }),
            "systemctl start C.service did not end within 300 ms");
  // The script would sleep for 5 s, so returning in under 3 s proves that the 300 ms limit ended
  // the wait. The gap leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // The call for C is listed although it timed out, because the script logs before it sleeps. The
  // "/" at the end of each line is the working folder in which systemctl was started.
  EXPECT_EQ(platform::ReadFileBytes(calls).value_or(""), "start A.service /\nstop B.service /\nstart C.service /\n");
}

// Run mode: a service whose start handler hands a call to the main thread
// and then lets `beforeReturn` act (send a signal, request the end, fail).
struct RunFixture {
  // Declared before App and therefore destroyed after it, so the handlers can still record while
  // the application is being destroyed.
  Recorder Rec;
  std::unique_ptr<ServiceApplication> App;

  // The handlers capture this, so the fixture must stay where it was constructed. They use App
  // only when called, which is why it can be created last, from the finished handlers.
  explicit RunFixture(std::function<void(ServiceApplication&)> beforeReturn) {
    ServiceHandlers h;
    h.OnCreate = [this](ServiceMode mode) { Rec.Add(ModeName(mode)); };
    h.GetServiceController = [this] {
      Rec.Add("GetServiceController");
      // Records the code and passes it on to the application's own Controller, so the recorder
      // sits in the path of a stop request without replacing it.
      return [this](uint32_t code) {
        Rec.Add("Controller:" + std::to_string(code));
        App->Controller(code);
      };
    };
    // beforeReturn is captured by value because the constructor's parameter is gone by the time
    // the service starts. The tests expect "Synchronized" ahead of whatever beforeReturn causes,
    // so Synchronize must not return before the main thread has run the call, and the main thread
    // has to serve such calls during the start.
    h.OnStart = [this, beforeReturn] {
      Rec.Add("Start");
      platform::Synchronize([this] { Rec.Add("Synchronized"); });
      beforeReturn(*App);
    };
    h.OnStop = [this] { Rec.Add("Stop"); };
    h.OnDestroy = [this] { Rec.Add("Destroy"); };
    App = std::make_unique<ServiceApplication>(ServiceTraits{"ZOMA_TestSvc", "ZOMA Test", "Test", false}, h);
  }
};

TEST(ServiceRunTest, StopSignalRunsStopOnTheServiceThreadThenDestroy) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    // Sent to the whole process while the service starts: only the signal
    // thread takes it (every thread blocks it), and Stop waits for Start.
    RunFixture f([sig](ServiceApplication&) { ::kill(::getpid(), sig); });
    EXPECT_EQ(f.App->Run({}), 0);
    // All three signals arrive as the same code 1, and Stop follows once, after the controller
    // call.
    EXPECT_EQ(f.Rec.Names(), (std::vector<std::string>{"Create:Run", "GetServiceController", "Start", "Synchronized",
                                                       "Controller:1", "Stop", "Destroy"}));
    // Run is called on this thread, which is therefore the main thread that Create, Synchronize
    // and Destroy have to use.
    const auto main = std::this_thread::get_id();
    const auto service = f.Rec.ThreadOf("Start");
    EXPECT_EQ(f.Rec.ThreadOf("Create:Run"), main);
    EXPECT_EQ(f.Rec.ThreadOf("Synchronized"), main);
    EXPECT_EQ(f.Rec.ThreadOf("Destroy"), main);
    EXPECT_NE(service, main);
    EXPECT_EQ(f.Rec.ThreadOf("GetServiceController"), service);
    EXPECT_EQ(f.Rec.ThreadOf("Stop"), service);
    // The controller is called on a third thread, neither main nor service, so what it touches has
    // to be thread-safe.
    const auto signals = f.Rec.ThreadOf("Controller:1");
    EXPECT_NE(signals, main);
    EXPECT_NE(signals, service);
  }
}

// Both ways to give up during the start, a requested end and an exception, give exit code 1 and
// skip Stop, since the service never finished starting. Destroy still runs.
TEST(ServiceRunTest, ServiceThatCannotStartEndsWithoutStop) {
  RunFixture requested([](ServiceApplication& app) { app.RequestEnd(); });
  EXPECT_EQ(requested.App->Run({}), 1);
  EXPECT_EQ(requested.Rec.Names(),
            (std::vector<std::string>{"Create:Run", "GetServiceController", "Start", "Synchronized", "Destroy"}));

  // The exception is raised on the service thread. It has to be caught there and turned into the
  // exit code, as an exception that leaves a thread function ends the whole process.
  RunFixture failing([](ServiceApplication&) { throw platform::Exception("no port"); });
  EXPECT_EQ(failing.App->Run({}), 1);
  EXPECT_EQ(failing.Rec.Names(),
            (std::vector<std::string>{"Create:Run", "GetServiceController", "Start", "Synchronized", "Destroy"}));
}

TEST(ServiceRunTest, FailedCreateRunsNoServiceButDestroy) {
  Recorder rec;
  // Builds its own handlers because OnCreate has to fail here. OnStart is set just to show that it
  // is not called. Destroy runs even after a failed Create, so a destroy handler must cope with a
  // half-created service.
  ServiceHandlers h;
  h.OnCreate = [&rec](ServiceMode) {
    rec.Add("Create");
    throw platform::Exception("Please specify the service name with /name switch");
  };
  h.OnStart = [&rec] { rec.Add("Start"); };
  h.OnDestroy = [&rec] { rec.Add("Destroy"); };
  ServiceApplication app(ServiceTraits{"ZOMA_TestSvc", "ZOMA Test", "Test", true}, h);
  EXPECT_EQ(app.Run({}), 1);
  EXPECT_EQ(rec.Names(), (std::vector<std::string>{"Create", "Destroy"}));
}

}  // namespace
