// The launcher's allow-list in process: every command the configuration tool
// builds is allowed and resolved to what runs; near misses are refused with
// their reason; the administrator's manager command only from a file that
// only root can write.
#include "launcher/AllowList.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/ModuleKinds.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

// An installation root with a blank; nothing but the manager file and
// systemctl is looked up on disk.
const fs::path Root = "/opt/my zoma";
const fs::path LauncherDir = Root / "Launcher";

TLauncherCommand Command(const std::string& AFolder, const std::string& AProgram, const std::string& AParameter) {
  TLauncherCommand command;
  command.WorkingDirectory = "\"" + AFolder + "\"";
  command.Command = AProgram;
  command.Parameter = AParameter;
  return command;
}

std::string Q(const std::string& AText) { return "\"" + AText + "\""; }

fs::path Systemctl() {
  for (const char* dir : {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    if (fs::exists(fs::path(dir) / "systemctl")) return fs::path(dir) / "systemctl";
  }
  return {};
}

void ExpectPlan(const TLauncherCommand& ACommand, const fs::path& AProgram, const Words& AArguments,
                const fs::path& ALauncherDir = LauncherDir) {
  try {
    const TLaunchPlan plan = CheckLauncherCommand(ACommand, ALauncherDir);
    EXPECT_EQ(plan.Program, AProgram);
    EXPECT_EQ(plan.Arguments, AArguments);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "refused: " << e.what();
  }
}

// The tool's install and removal commands for every kind, with relative
// folders as the tool hands them on and with absolute ones.
TEST(AllowListTest, AllowsInstallAndRemovalOfEveryKind) {
  for (const TInstanceKindDir& kind : InstanceKindDirs) {
    SCOPED_TRACE(std::string(kind.Kind));
    const std::string folder(kind.ProgramDir);
    const std::string program = folder + "/" + std::string(kind.Service);
    const std::string service = std::string(kind.ServicePrefix) + "Line1";
    const std::string display = std::string(kind.ServiceName) + "Line1";
    const fs::path absoluteFolder = (LauncherDir / folder).lexically_normal();
    const fs::path absoluteProgram = absoluteFolder / kind.Service;

    ExpectPlan(Command(folder, Q(program), "/INSTALL /name " + Q(service) + " /display " + Q(display)),
               absoluteProgram, {"/INSTALL", "/name", service, "/display", display});
    ExpectPlan(Command(absoluteFolder.string() + "/", Q(absoluteProgram.string()), "/UNINSTALL /name " + Q(service)),
               absoluteProgram, {"/UNINSTALL", "/name", service});
  }
}

TEST(AllowListTest, AllowsServiceStartsAndStopsAndTheRootScripts) {
  const fs::path systemctl = Systemctl();
  ASSERT_FALSE(systemctl.empty()) << "no systemctl on this machine";
  for (const char* verb : {"start", "stop"}) {
    for (const char* unit : {"ZOMA_StoreSvc.service", "ZOMA_InputOpcUaSvc_Tank7.service", "ZOMA_ScriptsSvc_A.service"}) {
      SCOPED_TRACE(std::string(verb) + " " + unit);
      ExpectPlan(Command("/", "systemctl", std::string(verb) + " " + unit), systemctl, {verb, unit});
    }
  }
  for (const char* script : {"_Start.sh", "_Stop.sh"}) {
    SCOPED_TRACE(script);
    ExpectPlan(Command(Root.string(), "/bin/sh", Q((Root / script).string())), "/bin/sh", {(Root / script).string()});
    ExpectPlan(Command("..", "/bin/sh", std::string("../") + script), "/bin/sh", {(Root / script).string()});
  }
}

TEST(AllowListTest, RefusesNearMissesWithTheirReason) {
  const std::string mysql = "../InputMySql";
  const std::string mysqlProgram = Q("../InputMySql/ZOMA_InputMySql");
  const std::string only =
      ": only /INSTALL or /UNINSTALL of a service named ZOMA_InputMySqlSvc_ and letters and digits";
  const std::string longName(MaxInstanceNameLength + 1, 'a');
  struct Case {
    const char* Label;
    TLauncherCommand Input;
    std::string Reason;  // the whole message, or its end after "..."
  };
  const Case cases[] = {
      {"display of another name",
       Command(mysql, mysqlProgram, "/INSTALL /name ZOMA_InputMySqlSvc_A /display \"ZOMA Input MySQL: B\""),
       "..." + only},
      {"display prefix of another kind",
       Command("../InputModbusTcp", "../InputModbusTcp/ZOMA_InputModbusTcp",
               "/INSTALL /name ZOMA_InputModbusTcpSvc_A /display \"ZOMA Input Modbus TCP: A\""),
       "...of a service named ZOMA_InputModbusTcpSvc_ and letters and digits"},
      {"service prefix of another kind", Command(mysql, mysqlProgram, "/UNINSTALL /name ZOMA_InputOpcSvc_A"),
       "..." + only},
      {"extra switch", Command(mysql, mysqlProgram, "/UNINSTALL /name ZOMA_InputMySqlSvc_A /SILENT"), "..." + only},
      {"switch in lower case", Command(mysql, mysqlProgram, "/uninstall /name ZOMA_InputMySqlSvc_A"), "..." + only},
      {"no instance name", Command(mysql, mysqlProgram, "/UNINSTALL /name ZOMA_InputMySqlSvc_"), "..." + only},
      {"name too long", Command(mysql, mysqlProgram, "/UNINSTALL /name ZOMA_InputMySqlSvc_" + longName),
       "..." + only},
      {"name with an underscore", Command(mysql, mysqlProgram, "/UNINSTALL /name ZOMA_InputMySqlSvc_A_B"),
       "..." + only},
      {"name with a non-ASCII letter", Command(mysql, mysqlProgram, "/UNINSTALL /name ZOMA_InputMySqlSvc_\xc3\xa4"),
       "..." + only},
      {"kind program in another folder", Command("../InputOpc", mysqlProgram, "/UNINSTALL /name ZOMA_InputMySqlSvc_A"),
       "the command \"../InputMySql/ZOMA_InputMySql\" with \"/UNINSTALL /name ZOMA_InputMySqlSvc_A\": it runs only "
       "in \"/opt/my zoma/InputMySql\""},
      {"the console program", Command(mysql, "../InputMySql/ZOMA_InputMySqlConsole", "/name A"),
       "the program \"../InputMySql/ZOMA_InputMySqlConsole\" is not one the launcher runs"},
      {".. after the start", Command(mysql, "../InputMySql/../InputMySql/ZOMA_InputMySql", "/UNINSTALL /name X"),
       "\"..\" in the path \"../InputMySql/../InputMySql/ZOMA_InputMySql\""},
      {".. in an absolute path",
       Command(mysql, Q("/opt/my zoma/Launcher/../InputMySql/ZOMA_InputMySql"), "/UNINSTALL /name X"),
       "\"..\" in the path \"/opt/my zoma/Launcher/../InputMySql/ZOMA_InputMySql\""},
      {".. in the working folder", Command("/opt/my zoma/InputOpc/../InputMySql", mysqlProgram, "/UNINSTALL /name X"),
       "\"..\" in the path \"/opt/my zoma/InputOpc/../InputMySql\""},
      {"quote in the program", Command(mysql, "../Input\"MySql", "x"), "a double quote in the path \"../Input\"MySql\""},
      {"control character", Command(mysql, mysqlProgram, "/UNINSTALL /name ZOMA_InputMySqlSvc_A\n"),
       "a control character in the command"},
      {"no program", Command(mysql, "", ""), "no program"},
      {"systemctl verb", Command("/", "systemctl", "restart ZOMA_StoreSvc.service"),
       "...: only start or stop of a service of this system"},
      {"systemctl unit without .service", Command("/", "systemctl", "start ZOMA_StoreSvc"),
       "...: only start or stop of a service of this system"},
      {"systemctl unit of another system", Command("/", "systemctl", "stop ssh.service"),
       "...: only start or stop of a service of this system"},
      {"systemctl switch", Command("/", "systemctl", "--root=/ start ZOMA_StoreSvc.service"),
       "...: only start or stop of a service of this system"},
      {"systemctl two units", Command("/", "systemctl", "start ZOMA_StoreSvc.service ZOMA_ScriptsSvc_A.service"),
       "...: only start or stop of a service of this system"},
      {"systemctl by path", Command("/", "/bin/systemctl", "start ZOMA_StoreSvc.service"),
       "the program \"/bin/systemctl\" is not one the launcher runs"},
      {"another script", Command("/", "/bin/sh", "/tmp/_Start.sh"), "...: only the installation's _Start.sh or _Stop.sh"},
      {"shell command", Command("/", "/bin/sh", "-c id"), "...: only the installation's _Start.sh or _Stop.sh"},
      {"script with an argument", Command("/", "/bin/sh", "../_Start.sh x"),
       "...: only the installation's _Start.sh or _Stop.sh"},
      {"bare shell", Command("/", "sh", "../_Start.sh"), "the program \"sh\" is not one the launcher runs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    try {
      CheckLauncherCommand(c.Input, LauncherDir);
      ADD_FAILURE() << "allowed";
    } catch (const ECommandRefused& e) {
      const std::string message = e.what();
      if (c.Reason.rfind("...", 0) == 0) {
        const std::string tail = c.Reason.substr(3);
        EXPECT_TRUE(message.size() >= tail.size() && message.compare(message.size() - tail.size(), tail.size(), tail) == 0)
            << message;
      } else {
        EXPECT_EQ(message, c.Reason);
      }
    }
  }
}

// The manager file beside a real launcher folder, in each state it can be in.
TEST(AllowListTest, AdminManagerCommandOnlyFromAFileOnlyRootCanWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "file owners can only be changed as root";
  testsupport::TempDir root;
  const fs::path launcherDir = root.Path() / "Launcher";
  fs::create_directories(launcherDir);
  const fs::path file = launcherDir / AdminManagerFileName;
  const std::string manager = (root.Path() / "Tools" / "my manager").string();
  const TLauncherCommand command = Command("/", Q(manager), "--admin \"all units\"");

  struct Case {
    const char* Label;
    std::function<void()> Setup;
    bool Allowed;
  };
  const Case cases[] = {
      {"absent", [] {}, false},
      {"root's, read-only for others",
       [&] { root.Write("Launcher/AdminManager.TXT", "\"" + manager + "\" --admin \"all units\"\r\n"); }, true},
      {"other parameters",
       [&] { root.Write("Launcher/AdminManager.TXT", "\"" + manager + "\" --admin all units\r\n"); }, false},
      {"group may write",
       [&] {
         root.Write("Launcher/AdminManager.TXT", "\"" + manager + "\" --admin \"all units\"");
         fs::permissions(file, fs::perms::group_write, fs::perm_options::add);
       },
       false},
      {"others may write",
       [&] {
         root.Write("Launcher/AdminManager.TXT", "\"" + manager + "\" --admin \"all units\"");
         fs::permissions(file, fs::perms::others_write, fs::perm_options::add);
       },
       false},
      {"not root's",
       [&] {
         root.Write("Launcher/AdminManager.TXT", "\"" + manager + "\" --admin \"all units\"");
         ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
       },
       false},
      {"a symbolic link to root's file",
       [&] {
         root.Write("real.TXT", "\"" + manager + "\" --admin \"all units\"");
         fs::create_symlink(root.Path() / "real.TXT", file);
       },
       false},
      {"unclosed quote", [&] { root.Write("Launcher/AdminManager.TXT", "\"" + manager + " --admin"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    fs::remove(file);
    c.Setup();
    if (c.Allowed) {
      ExpectPlan(command, manager, {"--admin", "all units"}, launcherDir);
    } else {
      EXPECT_THROW(CheckLauncherCommand(command, launcherDir), ECommandRefused);
    }
  }
}

}  // namespace
