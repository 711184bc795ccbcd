// The console program of a module kind: runs one instance in the foreground
// with the module's worker and echoes every log line. The main thread writes
// the worker's lines (it serves the synchronized calls) and owns worker and
// log writer; a signal thread turns SIGINT, SIGTERM and SIGHUP into an
// orderly stop of the worker.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "common/WorkerThread.h"

// Runs the console program with AArgs (without the program name); returns
// the exit code: 0 after a stop by signal, 1 when "/name" is missing or not
// letters and digits (reported on AErr) or serving the worker failed.
int RunModuleConsole(const TModuleTraits& ATraits, const std::vector<std::string>& AArgs, std::ostream& AErr);

// The whole main routine of a module's console program.
int RunModuleConsole(const TModuleTraits& ATraits, int argc, char** argv);
