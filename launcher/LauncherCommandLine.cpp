/*
 * Takes one line of text apart from left to right, erasing each part once it is read: own path,
 * wait flag, working folder, then program and parameters. The parsed folder and program keep their
 * double quotes; the last two functions remove quotes, from a parameter list and from a single
 * text. No state outlives a call.
 */
#include "launcher/LauncherCommandLine.h"

#include "platform/Text.h"

TLauncherCommand ParseLauncherCommandLine(std::string_view ALine) {
  TLauncherCommand result;
  std::string line = platform::Trim(ALine);

  // The launcher's own path.
  if (line.starts_with('"')) {
    line.erase(0, 1);
    const size_t close = line.find('"');
    // Without a closing quote the path stays in the line, which then holds no double quote at all,
    // so the working folder check below throws.
    if (close != std::string::npos) line.erase(0, close + 1);
  } else {
    const size_t blank = line.find(' ');
    if (blank != std::string::npos) line.erase(0, blank + 1);
  }
  line = platform::Trim(line);

  if (line.starts_with("0 ") || line.starts_with("1 ")) {
    result.Wait = line[0] == '1';
    line.erase(0, 2);
  }
  line = platform::Trim(line);

  if (!line.starts_with('"')) {
    throw ELauncherCommandLine("the working folder must follow in double quotes");
  }
  const size_t close = line.find('"', 1);
  if (close == std::string::npos) throw ELauncherCommandLine("the working folder has no closing double quote");
  result.WorkingDirectory = platform::Trim(std::string_view(line).substr(0, close + 1));
  line = platform::Trim(std::string_view(line).substr(close + 1));

  SplitLauncherProgram(line, result.Command, result.Parameter);
  return result;
}

void SplitLauncherProgram(std::string_view ALine, std::string& ACommand, std::string& AParameter) {
  const std::string line = platform::Trim(ALine);
  std::string command = line;
  std::string parameter;
  if (line.starts_with('"')) {
    const size_t close = line.find('"', 1);
    if (close == std::string::npos) throw ELauncherCommandLine("the program has no closing double quote");
    command = line.substr(0, close + 1);
    parameter = line.substr(close + 1);
  } else if (const size_t blank = line.find(' '); blank != std::string::npos) {
    command = line.substr(0, blank);
    parameter = line.substr(blank + 1);
  }
  ACommand = platform::Trim(command);
  AParameter = platform::Trim(parameter);
}

std::vector<std::string> SplitLauncherParameters(std::string_view AParameter) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  bool quoted = false;
  // The text /name "a b"c "" gives three words: /name, then a bc (a closing quote does not end a
  // word), then an empty one.
  for (char c : AParameter) {
    if (c == '"') {
      quoted = !quoted;
      inWord = true;  // "" is an empty word of its own
    } else if (c == ' ' && !quoted) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

std::string UnquoteLauncherText(std::string_view AText) {
  // The size test keeps a lone double quote, which is both front and back, from being taken as a
  // pair.
  if (AText.size() >= 2 && AText.front() == '"' && AText.back() == '"') {
    return std::string(AText.substr(1, AText.size() - 2));
  }
  return std::string(AText);
}
