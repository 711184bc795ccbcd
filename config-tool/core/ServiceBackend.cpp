/*
 * Asks systemd about services by running systemctl as a child process and turning its text output
 * into states, names and rows. Query and ListUnits go through RunAndWait, while QueryAsync calls
 * Run directly. A run that gets its answer passes through one finish step, which frees it and then
 * calls the callback. FRunning holds the runs still waiting, so that the destructor can end them
 * without calling back. RunAndWait serves a nested event loop, so other handlers can run before a
 * Query returns.
 */
#include "config-tool/core/ServiceBackend.h"

#include <QEventLoop>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>

namespace configtool {

namespace {

// The result is a view into AText and lives no longer than that text. "\n" is not stripped, since
// std::getline has already removed it from the lines passed here.
std::string_view Trimmed(std::string_view AText) {
  const size_t first = AText.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return AText.substr(first, AText.find_last_not_of(" \t\r") - first + 1);
}

QStringList ToQt(const std::vector<std::string>& AArgs) {
  QStringList list;
  for (const auto& arg : AArgs) list << QString::fromStdString(arg);
  return list;
}

std::vector<std::string> ShowArgs(const std::string& AService) {
  return {"show", "--property=LoadState,ActiveState,SubState,Description", AService + ".service"};
}

bool Succeeded(QProcess& AProcess) {
  return AProcess.exitStatus() == QProcess::NormalExit && AProcess.exitCode() == 0;
}

std::string Seconds(std::chrono::milliseconds ATime) {
  const auto ms = ATime.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds" : std::to_string(ms) + " ms";
}

// Why a run of systemctl `AVerb` that ended did not succeed.
std::string FailureOf(QProcess& AProcess, const std::string& AVerb) {
  // Tested first, because the exit code means nothing after a crash.
  if (AProcess.exitStatus() != QProcess::NormalExit) return "systemctl " + AVerb + " crashed";
  // simplified() folds an error text of several lines into one, as in "systemctl show failed (exit
  // code 1): some text".
  const std::string output = QString::fromLocal8Bit(AProcess.readAllStandardError()).simplified().toStdString();
  return "systemctl " + AVerb + " failed (exit code " + std::to_string(AProcess.exitCode()) + ")" +
         (output.empty() ? "" : ": " + output);
}

}  // namespace

TServiceState ParseSystemctlShow(std::string_view AOutput) {
  std::string load, active, description;
  std::istringstream lines{std::string(AOutput)};
  for (std::string line; std::getline(lines, line);) {
    // Only the first "=" splits the line: "Description=a=b" gives the value "a=b".
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string_view key = Trimmed(std::string_view(line).substr(0, eq));
    const std::string value(Trimmed(std::string_view(line).substr(eq + 1)));
    if (key == "LoadState") load = value;
    else if (key == "ActiveState") active = value;
    else if (key == "Description") description = value;
  }
  TServiceState result;
  // Output without a LoadState line, empty output included, keeps the default result: SvcUnknown
  // and no name.
  if (load.empty() || load == "not-found") return result;
  result.DisplayName = description;
  // Tested before the active state, so a masked unit that still runs counts as stopped. An active
  // state not named below leaves SvcUnknown, with the name set.
  if (load == "masked") result.State = SvcStopped;
  else if (active == "active" || active == "reloading") result.State = SvcRunning;
  else if (active == "activating") result.State = SvcStartPending;
  else if (active == "deactivating") result.State = SvcStopPending;
  else if (active == "inactive" || active == "failed") result.State = SvcStopped;
  return result;
}

std::vector<TUnitRow> ParseListUnits(std::string_view AOutput) {
  std::vector<TUnitRow> rows;
  std::istringstream lines{std::string(AOutput)};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    TUnitRow row;
    // "ZOMA_a.service loaded active running Some text" fills the four fields and leaves "Some
    // text" for the description. A line with fewer than four fields is dropped; one without a
    // description is kept.
    if (!(fields >> row.Unit >> row.Load >> row.Active >> row.Sub)) continue;
    std::getline(fields, row.Description);
    row.Description = std::string(Trimmed(row.Description));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Makes a complete Query and drops its Error, so asking for state and name through the two helpers
// costs two queries.
uint32_t SvcStatus(TServiceBackend& ABackend, const std::string& AService) {
  return ABackend.Query(AService).State;
}

std::string SvcGetDisplayName(TServiceBackend& ABackend, const std::string& AService) {
  return ABackend.Query(AService).DisplayName;
}

// One run of systemctl: the process, its time limit and the caller's
// callback. Owned by the backend until it has answered.
struct TSystemctlBackend::TRun {
  std::unique_ptr<QProcess> Process = std::make_unique<QProcess>();
  std::unique_ptr<QTimer> Timer = std::make_unique<QTimer>();
  std::function<void(TRunResult)> Done;
};

TSystemctlBackend::TSystemctlBackend(std::string ASystemctl, std::chrono::milliseconds ATimeout)
    : FSystemctl(std::move(ASystemctl)), FTimeout(ATimeout) {}

TSystemctlBackend::~TSystemctlBackend() {
  for (TRun* run : FRunning) {
    // Comes before kill(): the finished signal would otherwise run finish, which erases from
    // FRunning during this loop and calls the callback.
    run->Process->disconnect();
    run->Process->kill();
    run->Process->waitForFinished(1000);
    delete run;
  }
}

void TSystemctlBackend::Run(const std::vector<std::string>& AArgs, std::function<void(TRunResult)> ADone) {
  auto* run = new TRun;
  run->Done = std::move(ADone);
  FRunning.push_back(run);
  // Copied, because AArgs may be gone when a signal fires.
  const std::string verb = AArgs.empty() ? std::string() : AArgs.front();
  // Answers once, from whichever comes first: the end, a start failure or
  // the time limit.
  auto finish = [this, run](TRunResult AResult) {
    // Keeps the answer single: a signal that comes after this one can no longer reach the freed
    // run.
    run->Process->disconnect();
    run->Timer->stop();
    // Taken off the list before the callback runs, so a callback that starts another run, or
    // destroys the backend, does not meet this one there.
    FRunning.erase(std::find(FRunning.begin(), FRunning.end(), run));
    auto done = std::move(run->Done);
    // The process object is inside its own signal: free it afterwards.
    run->Process.release()->deleteLater();
    // The timer is the sender when the time limit fired, so it is freed later too.
    run->Timer.release()->deleteLater();
    delete run;
    done(std::move(AResult));
  };
  QObject::connect(run->Process.get(), &QProcess::finished, [finish, run, verb] {
    // The failure text is built before finish is entered, since finish deletes the run.
    if (!Succeeded(*run->Process)) return finish({false, {}, FailureOf(*run->Process, verb)});
    finish({true, run->Process->readAllStandardOutput().toStdString(), {}});
  });
  // A process that could not start emits no finished signal, so it is answered here. A crash does
  // emit one and is left to the handler above.
  QObject::connect(run->Process.get(), &QProcess::errorOccurred, [finish, run](QProcess::ProcessError AError) {
    if (AError == QProcess::FailedToStart) {
      finish({false, {}, "systemctl could not be started: " + run->Process->errorString().toStdString()});
    }
  });
  run->Timer->setSingleShot(true);
  QObject::connect(run->Timer.get(), &QTimer::timeout, [this, finish, run, verb] {
    // kill() does not wait for the end; finish then disconnects, so the kill is not reported as a
    // crash as well.
    run->Process->kill();
    finish({false, {}, "systemctl " + verb + " did not answer within " + Seconds(FTimeout)});
  });
  run->Process->setProcessChannelMode(QProcess::SeparateChannels);
  run->Process->setStandardInputFile(QProcess::nullDevice());
  // Started before the process: a start that fails at once runs finish, after which the run must
  // not be touched.
  run->Timer->start(FTimeout);
  run->Process->start(QString::fromStdString(FSystemctl), ToQt(AArgs));
}

TSystemctlBackend::TRunResult TSystemctlBackend::RunAndWait(const std::vector<std::string>& AArgs) {
  std::optional<TRunResult> result;
  QEventLoop loop;
  // A quit() before exec() has no effect, so an early answer is recognised by the filled result.
  Run(AArgs, [&result, &loop](TRunResult AResult) {
    result = std::move(AResult);
    loop.quit();
  });
  // A start failure may have answered already.
  if (!result) loop.exec();
  return std::move(*result);
}

TServiceState TSystemctlBackend::Query(const std::string& AService) {
  const TRunResult result = RunAndWait(ShowArgs(AService));
  if (!result.Ok) return {SvcUnknown, "", result.Error};
  return ParseSystemctlShow(result.Output);
}

void TSystemctlBackend::QueryAsync(const std::string& AService, std::function<void(TServiceState)> ADone) {
  Run(ShowArgs(AService), [done = std::move(ADone)](TRunResult AResult) {
    if (!AResult.Ok) return done({SvcUnknown, "", AResult.Error});
    done(ParseSystemctlShow(AResult.Output));
  });
}

TUnitList TSystemctlBackend::ListUnits() {
  // Without legend and tree marks each line starts with the unit name, as ParseListUnits expects;
  // --all brings in the inactive units too.
  const TRunResult result = RunAndWait(
      {"list-units", "--all", "--type=service", "--plain", "--no-legend", "--no-pager", "--full", "ZOMA_*"});
  if (!result.Ok) return {{}, result.Error};
  return {ParseListUnits(result.Output), {}};
}

}  // namespace configtool
