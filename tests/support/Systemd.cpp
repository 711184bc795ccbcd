/*
 * Inspects systemd unit files and prepares accounts, ownership and command lines for tests that
 * run without a live systemd. UnitFileState and GrantWrite run external tools, whereas UnitCommand
 * and UnitSetting parse unit text directly. RestartPolicyFault builds on UnitSetting and gathers
 * its findings in one string. AsAccount and UnitCommand only assemble a setpriv argument list; the
 * caller has to run it.
 */
#include "tests/support/Systemd.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

#include "platform/Process.h"
#include "platform/Text.h"

namespace testsupport {

std::filesystem::path UnitDir(const std::filesystem::path& root) { return root / "etc" / "systemd" / "system"; }

std::string UnitFileState(const std::filesystem::path& root, std::string_view unit) {
  platform::ProcessOptions options;
  options.CaptureStdOut = true;
  options.MergeStdErr = true;
  const platform::ProcessResult result =
      platform::RunProcess({"systemctl", "--root=" + root.string(), "is-enabled", std::string(unit)}, options);
  // The exit code is left out on purpose: is-enabled also exits non-zero for a plain "disabled",
  // so the text is the answer.
  return platform::Trim(result.Output);
}

namespace {

TestAccount Account(const std::string& name) {
  const passwd* user = ::getpwnam(name.c_str());
  if (user == nullptr) throw std::runtime_error("no account \"" + name + "\"");
  const group* primary = ::getgrgid(user->pw_gid);
  // The names are copied into strings because getpwnam and getgrgid return static storage that
  // later lookups overwrite. A group id without an entry is given as its number.
  return TestAccount{user->pw_uid, user->pw_gid, user->pw_name,
                     primary != nullptr ? primary->gr_name : std::to_string(user->pw_gid)};
}

}  // namespace

TestAccount UnprivilegedAccount() { return Account("nobody"); }

TestAccount SecondUnprivilegedAccount() { return Account("daemon"); }

void GiveTree(const std::filesystem::path& root, const TestAccount& account) {
  const auto give = [&account](const std::filesystem::path& path) {
    // lchown changes a link itself, so a link leading out of the tree does not hand over its
    // target.
    if (::lchown(path.c_str(), account.Uid, account.Gid) != 0) {
      throw std::runtime_error("cannot give " + path.string() + " to " + account.User);
    }
  };
  // The iterator yields what lies below `root` but not `root` itself. It does not descend into
  // linked folders either.
  give(root);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) give(entry.path());
}

void GrantWrite(const std::filesystem::path& path, const TestAccount& account) {
  platform::ProcessOptions options;
  options.CaptureStdOut = true;
  options.MergeStdErr = true;
  const platform::ProcessResult result =
      platform::RunProcess({"setfacl", "-m", "u:" + account.User + ":rw", path.string()}, options);
  if (!result.Exit.Exited() || result.Exit.ExitCode != 0) {
    throw std::runtime_error("setfacl on " + path.string() + " failed: " + platform::Trim(result.Output));
  }
}

std::vector<std::string> AsAccount(const TestAccount& account, const std::vector<std::string>& argv) {
  // setpriv refuses --regid without a choice about supplementary groups; --init-groups takes those
  // of the account.
  std::vector<std::string> result = {"setpriv", "--reuid=" + std::to_string(account.Uid),
                                     "--regid=" + std::to_string(account.Gid), "--init-groups"};
  result.insert(result.end(), argv.begin(), argv.end());
  return result;
}

std::vector<std::string> UnitCommand(const std::string& unit) {
  std::string user;
  std::string group;
  std::vector<std::string> argv;
  std::istringstream lines(unit);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("User=")) user = line.substr(5);
    if (line.starts_with("Group=")) group = line.substr(6);
    if (!line.starts_with("ExecStart=\"")) continue;
    // The quoted program with its C escapes, then plain words.
    std::string program;
    // Index 11 is the first character after `ExecStart="`. A backslash is dropped and the next
    // character taken as it is, so `"/opt/a\"b" --run x` gives the program `/opt/a"b` and the
    // words `--run` and `x`.
    size_t i = 11;
    for (; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      program += line[i];
    }
    argv.push_back(program);
    std::istringstream words(line.substr(i + 1));
    for (std::string word; words >> word;) argv.push_back(word);
  }
  if (argv.empty()) throw std::runtime_error("the unit has no ExecStart");
  if (user.empty()) return argv;
  // Built after the loop, so User= and Group= count even when they follow ExecStart. Without
  // Group= the user's name serves as group name, so a group of that name must exist.
  std::vector<std::string> result = {"setpriv", "--reuid=" + user, "--regid=" + (group.empty() ? user : group),
                                     "--init-groups"};
  result.insert(result.end(), argv.begin(), argv.end());
  return result;
}

std::string UnitSetting(const std::string& unit, std::string_view section, std::string_view key) {
  std::string current;
  std::string value;
  std::istringstream lines(unit);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("[") && line.ends_with("]")) {
      current = line.substr(1, line.size() - 2);
      continue;
    }
    // The "=" must follow the key at once: "Restart" does not match "RestartSec=5", whose next
    // character is "S". The size test keeps that index inside the line.
    if (current == section && line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
        line[key.size()] == '=') {
      value = line.substr(key.size() + 1);
    }
  }
  return value;
}

std::string RestartPolicyFault(const std::string& unit) {
  std::string fault;
  const auto seconds = [&](std::string_view section, std::string_view key) {
    const std::string text = UnitSetting(unit, section, key);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
      fault += "no whole number " + std::string(key) + "= in [" + std::string(section) + "]; ";
      // A missing number goes on as 0, so the range checks below may add a second message for the
      // same key.
      return 0L;
    }
    return std::stol(text);
  };
  if (UnitSetting(unit, "Service", "Restart") != "on-failure") fault += "no Restart=on-failure in [Service]; ";
  const long delay = seconds("Service", "RestartSec");
  const long interval = seconds("Unit", "StartLimitIntervalSec");
  const long burst = seconds("Unit", "StartLimitBurst");
  if (delay < 1 || delay > 10) fault += "RestartSec=" + std::to_string(delay) + " is not a short delay; ";
  // A loop of `burst` restarts takes about burst * delay seconds and must fit in the interval.
  // With a delay of 5 and a burst of 5 that is 25: an interval of 60 passes, one of 10 is
  // reported.
  if (burst < 1 || burst * delay >= interval) {
    fault += "a crash loop never reaches StartLimitBurst=" + std::to_string(burst) + " within StartLimitIntervalSec=" +
             std::to_string(interval) + "; ";
  }
  return fault;
}

}  // namespace testsupport
