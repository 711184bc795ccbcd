// OPC UA benchmark: our client against node-opcua's client on the same
// node-opcua server in one run: session set-up, sequential single-node reads
// per second, and a full browse of a 1,000-node folder. Starts the test
// server (tests/support/opcua-server, npm ci first) itself; 127.0.0.1 only.
// Usage: opc_bench [seconds per read run, default 3]
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/Process.h"
#include "platform/opc/UaClient.h"

namespace fs = std::filesystem;
using namespace platform::opcua;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  const fs::path root = ZOMA_SOURCE_DIR;
  const fs::path serverDir = root / "tests" / "support" / "opcua-server";
  // The process id in the name gives two runs at the same time separate directories, so neither
  // meets the other's FIFO or key files.
  const fs::path work = fs::temp_directory_path() / ("opc_bench_" + std::to_string(::getpid()));
  fs::create_directories(work);
  const fs::path fifo = work / "commands";
  ::mkfifo(fifo.c_str(), 0600);
  // On Linux, opening a FIFO for reading and writing returns at once instead of waiting for the
  // other end. While this descriptor stays open the FIFO has a writer, so the server does not read
  // an end of file from it.
  const int commandFd = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  platform::ProcessOptions options;
  options.CaptureStdOut = true;
  platform::Process server({"node", (serverDir / "server.js").string(), "--bulk", "1000", "--pki",
                            (work / "pki").string(), "--commands", fifo.string()},
                           options);
  std::string line;
  uint16_t port = 0;
  // Lines before the "PORT " line are read and dropped. The loop also ends when no further line
  // comes, and port is then still 0, which is the failure tested below.
  while (port == 0 && server.ReadStdOutLine(line, std::chrono::seconds(60))) {
    if (line.starts_with("PORT ")) port = static_cast<uint16_t>(std::stoi(line.substr(5)));
  }
  if (port == 0) {
    std::fprintf(stderr, "The OPC UA test server did not start\n");
    return 1;
  }
  const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(port);

  // Ours.
  UaClient client;
  SessionOptions session;
  session.WatchServerState = false;  // as the peer: no extra subscription
  const auto t0 = Clock::now();
  client.Connect(url, session);
  const double sessionMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  // Parsed once and reused, so the timed loop holds the read itself and no parsing of the node id.
  const std::vector<ReadValueId> node = {{ParseNodeId("ns=1;s=Bulk.V00000"), Attribute::Value}};
  long reads = 0;
  const auto r0 = Clock::now();
  const auto end = r0 + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    client.Read(node);
    ++reads;
  }
  // Divides by the time really spent, since the last read can finish after the planned end.
  const double readRate = reads / std::chrono::duration<double>(Clock::now() - r0).count();
  const auto b0 = Clock::now();
  size_t browsed = 0;
  auto results = client.Browse({ParseNodeId("ns=1;s=Bulk")}, 0, 3);
  // A reply may hold only part of the folder. A continuation point that is not empty asks for the
  // next part, and both the first request and the follow-ups count into the browse time.
  for (;;) {
    browsed += results.at(0).References.size();
    if (results.at(0).ContinuationPoint.empty()) break;
    results = client.BrowseNext({results.at(0).ContinuationPoint}, false);
  }
  const double browseMs = std::chrono::duration<double, std::milli>(Clock::now() - b0).count();
  client.Close();
  std::printf("ours:       session_ms=%.1f reads_per_s=%.0f browse_ms=%.1f browsed=%zu\n", sessionMs, readRate,
              browseMs, browsed);

  // node-opcua's client.
  platform::ProcessOptions peerOptions;
  peerOptions.CaptureStdOut = true;
  const auto peer = platform::RunProcess(
      {"node", (root / "bench" / "opc_node_client.js").string(), url, std::to_string(seconds)}, peerOptions);
  std::printf("node-opcua: %s", peer.Output.c_str());
  double peerRate = 0;
  const size_t at = peer.Output.find("reads_per_s=");
  // 12 is the length of "reads_per_s="; atof then reads the number and stops at the first
  // character that does not belong to it.
  if (at != std::string::npos) peerRate = std::atof(peer.Output.c_str() + at + 12);
  // A rate of 0 means that no figure was found in the peer's output, so no ratio is printed.
  if (peerRate > 0) std::printf("read rate ratio (ours / node-opcua): %.2fx\n", readRate / peerRate);
  ::close(commandFd);
  server.Signal(SIGKILL);
  server.Wait();
  // Comes after the wait for the killed server, which had its key directory and the FIFO in here.
  fs::remove_all(work);
  return 0;
}
