// Service states and display names from systemd. The tool never changes a
// service itself (that goes through the launcher); it only asks
// `systemctl show` and `systemctl list-units`, each run as a child process
// with a time limit, so that a hanging or missing systemd never freezes the
// window. Main thread only: the waits serve the Qt event loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace configtool {

// The states SvcStatus returns (the values the frames show).
enum : uint32_t {
  SvcUnknown = 0,  // no such service, no systemd, no answer
  SvcStopped = 1,
  SvcStartPending = 2,
  SvcStopPending = 3,
  SvcRunning = 4,
};

struct TServiceState {
  uint32_t State = SvcUnknown;
  std::string DisplayName;  // empty when the service does not exist
  // Why systemd could not be asked (no answer in time, systemctl failed or
  // missing); empty when it answered.
  std::string Error = {};
};

// One unit of this system in the service manager's list.
struct TUnitRow {
  std::string Unit;
  std::string Load;
  std::string Active;
  std::string Sub;
  std::string Description;
};

// The state from the output of
// `systemctl show --property=LoadState,ActiveState,SubState,Description`
// (a run that failed gives SvcUnknown): not found → 0; active and
// reloading → 4; activating → 2; deactivating → 3; inactive, failed and
// masked → 1; anything else → 0. The display name is the description of
// every unit that was found.
TServiceState ParseSystemctlShow(std::string_view AOutput);

// The rows of `systemctl list-units --plain --no-legend` output.
std::vector<TUnitRow> ParseListUnits(std::string_view AOutput);

// This system's units as the service manager lists them.
struct TUnitList {
  std::vector<TUnitRow> Rows;
  // Why systemd could not be asked; empty when it answered.
  std::string Error;
};

class TServiceBackend {
 public:
  virtual ~TServiceBackend() = default;
  // Waits for the answer (at most the backend's time limit) while the
  // event loop keeps running.
  virtual TServiceState Query(const std::string& AService) = 0;
  // Returns at once; `ADone` runs on the main thread with the answer, also
  // after a time-out or failure (SvcUnknown with the Error). Not called
  // after the backend is destroyed.
  virtual void QueryAsync(const std::string& AService, std::function<void(TServiceState)> ADone) = 0;
  // This system's service units ("ZOMA_*") and their states; no rows and
  // the Error when systemd cannot be asked.
  virtual TUnitList ListUnits() = 0;
};

// The service's state, SvcUnknown when it does not exist.
uint32_t SvcStatus(TServiceBackend& ABackend, const std::string& AService);
// The service's display name; empty when it does not exist.
std::string SvcGetDisplayName(TServiceBackend& ABackend, const std::string& AService);

class TSystemctlBackend : public TServiceBackend {
 public:
  // `ASystemctl` is looked up on PATH unless it holds a "/".
  explicit TSystemctlBackend(std::string ASystemctl = "systemctl",
                             std::chrono::milliseconds ATimeout = std::chrono::seconds(2));
  ~TSystemctlBackend() override;

  TServiceState Query(const std::string& AService) override;
  void QueryAsync(const std::string& AService, std::function<void(TServiceState)> ADone) override;
  TUnitList ListUnits() override;

 private:
  struct TRun;
  // How one run of systemctl ended: its standard output, or why it could
  // not start, failed or ran out of time.
  struct TRunResult {
    bool Ok = false;
    std::string Output;
    std::string Error;
  };
  // Runs systemctl with `AArgs` within the time limit and returns at once;
  // `ADone` runs on the main thread when it has ended (never after the
  // backend is destroyed).
  void Run(const std::vector<std::string>& AArgs, std::function<void(TRunResult)> ADone);
  // Run, waiting for the end while serving events.
  TRunResult RunAndWait(const std::vector<std::string>& AArgs);

  std::string FSystemctl;
  std::chrono::milliseconds FTimeout;
  // Runs not ended yet; they end with the backend.
  std::vector<TRun*> FRunning;
};

}  // namespace configtool
