// Parse speed of the grammar-driven parser against CPython's compile() in
// the same run. For each script language a program of 10,000, 20,000 and
// 100,000 lines is generated from one block of ten lines (an assignment, a
// conditional with else, a counting loop, a pre-tested loop and two host
// calls; BasicScript, whose loops need lines of their own, has no
// pre-tested loop and both calls on one line), and the equivalent Python program from the same block; both
// are parsed several times (smaller ones more often) and the best time counts. Our time is SelectLanguage
// plus MakeILScript (source text to the finished intermediate document);
// Python's is compile() of the source to a code object, timed inside the
// interpreter. Prints lines per second, the ratio to CPython and the
// 100,000-to-10,000 time ratio (linear growth gives 10). Single-threaded.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "script-engine/support/EngineText.h"
#include "script-engine/frontend/fs_iilparser.h"

namespace {

struct TLanguage {
  std::string Name;
  std::string Head;
  std::string Block;  // ten lines; "#" is the block number
  std::string Tail;
};

const std::vector<TLanguage> kLanguages = {
    {"PascalScript", "var i, n, s, x: Integer;\r\nbegin\r\n",
     "  n := n + i * 2 - #;\r\n"
     "  if n > 100 then\r\n"
     "    n := n - 100\r\n"
     "  else\r\n"
     "    s := s + 1;\r\n"
     "  for i := 1 to 10 do\r\n"
     "    n := n + i;\r\n"
     "  while n > 50 do n := n div 2;\r\n"
     "  WriteStore('Tag.' + IntToStr(#), n);\r\n"
     "  x := ReadStore('Tag.A');\r\n",
     "end.\r\n"},
    {"C++Script", "int i, n, s, x;\r\n{\r\n",
     "  n = n + i * 2 - #;\r\n"
     "  if (n > 100)\r\n"
     "    n = n - 100;\r\n"
     "  else\r\n"
     "    s = s + 1;\r\n"
     "  for (i = 1; i <= 10; i++)\r\n"
     "    n = n + i;\r\n"
     "  while (n > 50) n = n / 2;\r\n"
     "  WriteStore(\"Tag.\" + IntToStr(#), n);\r\n"
     "  x = ReadStore(\"Tag.A\");\r\n",
     "}\r\n"},
    {"BasicScript", "",
     "n = n + i * 2 - #\r\n"
     "If n > 100 Then\r\n"
     "  n = n - 100\r\n"
     "Else\r\n"
     "  s = s + 1\r\n"
     "End If\r\n"
     "For i = 1 To 10\r\n"
     "  n = n \\ 2 + i\r\n"
     "Next\r\n"
     "WriteStore(\"Tag.\" & IntToStr(#), n) : x = ReadStore(\"Tag.A\")\r\n",
     ""},
    {"JScript", "",
     "n = n + i * 2 - #;\r\n"
     "if (n > 100)\r\n"
     "  n = n - 100;\r\n"
     "else\r\n"
     "  s = s + 1;\r\n"
     "for (i = 1; i <= 10; i++)\r\n"
     "  n = n + i;\r\n"
     "while (n > 50) n = n / 2;\r\n"
     "WriteStore(\"Tag.\" + IntToStr(#), n);\r\n"
     "x = ReadStore(\"Tag.A\");\r\n",
     ""},
};

const std::string kPythonBlock =
    "n = n + i * 2 - #\n"
    "if n > 100:\n"
    "    n = n - 100\n"
    "else:\n"
    "    s = s + 1\n"
    "for i in range(1, 11):\n"
    "    n = n + i\n"
    "while n > 50: n = n // 2\n"
    "WriteStore('Tag.' + str(#), n)\n"
    "x = ReadStore('Tag.A')\n";

std::string Repeat(const std::string& Block, int Lines) {
  std::string text;
  for (int b = 0; b < Lines / 10; ++b) {
    std::string block = Block;
    const std::string number = std::to_string(b);
    for (size_t at = block.find('#'); at != std::string::npos; at = block.find('#', at + number.size())) {
      block.replace(at, 1, number);
    }
    text += block;
  }
  return text;
}

double Seconds(std::chrono::steady_clock::duration D) { return std::chrono::duration<double>(D).count(); }

// Best of Rounds parses; exits when the text does not parse.
double TimeOurs(const TLanguage& L, const std::u16string& Text, int Rounds) {
  double best = 1e30;
  for (int r = 0; r < Rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    TfsILParser parser(nullptr);
    parser.SelectLanguage(fsToUtf16(L.Name));
    const bool ok = parser.MakeILScript(Text);
    const double t = Seconds(std::chrono::steady_clock::now() - start);
    if (!ok) {
      std::fprintf(stderr, "%s: %s at %s\n", L.Name.c_str(), fsToUtf8(parser.ErrorMsg()).c_str(),
                   fsToUtf8(parser.ErrorPos()).c_str());
      std::exit(1);
    }
    best = std::min(best, t);
  }
  return best;
}

// Best of Rounds compile() calls, timed by the interpreter itself.
double TimePython(const std::filesystem::path& File, int Rounds) {
  const std::string command =
      "python3 -c \"import sys, time\n"
      "src = open(sys.argv[1]).read()\n"
      "best = 1e30\n"
      "for _ in range(int(sys.argv[2])):\n"
      "    t = time.perf_counter(); compile(src, sys.argv[1], 'exec'); best = min(best, time.perf_counter() "
      "- t)\n"
      "print(best)\" '" +
      File.string() + "' " + std::to_string(Rounds);
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  double best = -1;
  if (std::fscanf(pipe, "%lf", &best) != 1) best = -1;
  pclose(pipe);
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::vector<int> sizes = {10000, 20000, 100000};
  const std::filesystem::path pyFile = std::filesystem::temp_directory_path() / "zoma_parser_bench.py";

  std::map<int, double> python;
  for (int lines : sizes) {
    std::ofstream(pyFile, std::ios::binary) << "i = n = s = x = 0\n" << Repeat(kPythonBlock, lines);
    python[lines] = TimePython(pyFile, rounds * (100000 / lines));
  }
  std::filesystem::remove(pyFile);

  std::printf("%-13s %8s %12s %12s %10s\n", "language", "lines", "ours l/s", "CPython l/s", "ours/CPy");
  for (const TLanguage& L : kLanguages) {
    std::map<int, double> ours;
    for (int lines : sizes) {
      const std::u16string text = fsToUtf16(L.Head + Repeat(L.Block, lines) + L.Tail);
      // Smaller texts get more rounds, so that every size is timed for
      // about as long and the best time is as reliable.
      ours[lines] = TimeOurs(L, text, rounds * (100000 / lines));
      const double oursRate = lines / ours[lines];
      const double pyRate = python[lines] > 0 ? lines / python[lines] : 0;
      std::printf("%-13s %8d %12.0f %12.0f %10.2f\n", L.Name.c_str(), lines, oursRate, pyRate,
                  pyRate > 0 ? oursRate / pyRate : 0.0);
    }
    std::printf("%-13s 100,000-to-10,000 time ratio: %.2f (CPython %.2f)\n", L.Name.c_str(),
                ours[100000] / ours[10000], python[100000] / python[10000]);
  }
  return 0;
}
