// The launcher's command line: an optional wait flag, the working folder in
// double quotes, the program and its parameters, parsed step by step as the
// configuration tool has always built it; and the parameters split into an
// argument vector. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Exception.h"

// A command line that cannot be parsed; nothing runs (exit code 2).
class ELauncherCommandLine : public platform::Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "ELauncherCommandLine"; }
};

struct TLauncherCommand {
  bool Wait = false;
  std::string WorkingDirectory;  // with its enclosing double quotes
  std::string Command;           // with its double quotes when it was quoted
  std::string Parameter;         // the rest, as it stands
};

// Parses the whole command line, the launcher's own path first (quoted, or
// up to the first blank). Every trim removes blanks and control characters.
// "0 " and "1 " are the wait flag only with their blank. Raises
// ELauncherCommandLine when no working folder in double quotes follows, or
// when the working folder or a quoted program lacks its closing quote (the
// rest of the line would otherwise be guessed at).
TLauncherCommand ParseLauncherCommandLine(std::string_view ALine);

// Splits a trimmed program text with its parameters: a quoted program runs to
// its closing quote (quotes kept), else to the first blank; the rest, trimmed,
// are the parameters. Raises ELauncherCommandLine for a missing closing quote.
void SplitLauncherProgram(std::string_view ALine, std::string& ACommand, std::string& AParameter);

// The parameters as an argument vector: blanks separate words; double quotes
// group blanks into a word and are removed; there are no escapes. A quote left
// open groups up to the end.
std::vector<std::string> SplitLauncherParameters(std::string_view AParameter);

// AText without one pair of enclosing double quotes; unquoted text as it is.
std::string UnquoteLauncherText(std::string_view AText);
