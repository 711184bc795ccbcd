// The script interpreter against Lua 5.4 on the same algorithms, in one run.
// Every case is a PascalScript program and the equivalent Lua chunk; each
// side computes the same checksum (read back from the script's variable
// "check", printed by the Lua chunk), so neither can skip work, and a
// mismatch fails the run. Our time is Execute of the compiled program; Lua's
// is measured inside the interpreter with os.clock around the same loop
// (CPU time of a single-threaded run). Best of N runs per side. The last
// line is the compile time (Compile: parse and build) of a generated
// 2,000-line script. Usage: script_bench [lua interpreter] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "script-engine/ScriptEngine.h"
#include "script-engine/support/EngineErrors.h"
#include "script-engine/support/EngineText.h"
#include "script-engine/runtime/fs_iinterpreter.h"

namespace {

struct TCase {
  const char* Name;
  const char* Pascal;  // sets "check"
  const char* Lua;     // sets check
  double GoalRatio;    // our time / Lua's at most
};

const std::vector<TCase> kCases = {
    {"sum loop, 10,000,000 steps",
     "var i: Integer; check: Int64; begin check := 0; for i := 1 to 10000000 do check := check + i end.",
     "local check = 0; for i = 1, 10000000 do check = check + i end", 5},
    {"integer arithmetic with mod, while loop",
     "var i, check: Integer; begin i := 0; check := 0; while i < 3000000 do begin check := (check + i * 7) mod "
     "1000003; i := i + 1 end end.",
     "local i, check = 0, 0; while i < 3000000 do check = (check + i * 7) % 1000003; i = i + 1 end", 5},
    {"string building, 100,000 lines of ten appends",
     "var i, k: Integer; s, line: String; check: Integer; begin s := ''; for i := 1 to 100000 do begin line := '';"
     " for k := 1 to 10 do line := line + 'x'; line := line + #10; s := s + line end; check := Length(s) end.",
     "local s = ''; for i = 1, 100000 do local line = ''; for k = 1, 10 do line = line .. 'x' end; "
     "line = line .. '\\n'; s = s .. line end; check = #s",
     1},
    {"200,000 single-character appends",
     "var i, check: Integer; s: String; begin s := ''; for i := 1 to 200000 do s := s + 'x'; check := Length(s) end.",
     "local s = ''; for i = 1, 200000 do s = s .. 'x' end; check = #s", 1},
    {"1,000,000 calls of a two-argument function",
     "function Add(a, b: Integer): Integer; begin Result := a + b end; var i, check: Integer; begin check := 0;"
     " for i := 1 to 1000000 do check := Add(check, i) mod 1000003 end.",
     "local function add(a, b) return a + b end; local check = 0; "
     "for i = 1, 1000000 do check = add(check, i) % 1000003 end",
     5},
    {"recursive Fibonacci (25)",
     "function Fib(n: Integer): Integer; begin if n < 2 then Result := n else Result := Fib(n - 1) + Fib(n - 2) end;"
     " var check: Integer; begin check := Fib(25) end.",
     "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end; check = fib(25)", 5},
    {"1,000,000 library calls, Length(IntToStr(i))",
     "var i, check: Integer; begin check := 0; for i := 1 to 1000000 do check := check + Length(IntToStr(i)) end.",
     "local check = 0; local tostring = tostring; for i = 1, 1000000 do check = check + #tostring(i) end", 5},
    {"fill and sum an array of 1,000, 1,000 times",
     "var a: array[0..999] of Integer; r, i: Integer; check: Int64; begin check := 0; for r := 1 to 1000 do begin"
     " for i := 0 to 999 do a[i] := i + r; for i := 0 to 999 do check := check + a[i] end end.",
     "local a = {}; check = 0; for r = 1, 1000 do for i = 0, 999 do a[i] = i + r end; "
     "for i = 0, 999 do check = check + a[i] end end",
     5},
};

double Seconds(std::chrono::steady_clock::duration D) { return std::chrono::duration<double>(D).count(); }

// Runs the compiled program once; the time of Execute and the checksum.
bool RunOurs(TfsScript& Program, double& Time, std::string& Check) {
  const auto start = std::chrono::steady_clock::now();
  try {
    Program.Execute();
  } catch (const EfsException& e) {
    std::fprintf(stderr, "script error: %s\n", fsToUtf8(e.Message()).c_str());
    return false;
  }
  Time = Seconds(std::chrono::steady_clock::now() - start);
  Check = fsToUtf8(Program.Variables(u"check").AsString());
  return true;
}

// Runs one Lua chunk in a fresh interpreter; it prints "time check".
bool RunLua(const std::string& Lua, const std::string& Chunk, double& Time, std::string& Check) {
  const std::string program = "local t0 = os.clock(); " + Chunk + "; local t1 = os.clock(); "
                              "io.write(string.format('%.6f %s\\n', t1 - t0, tostring(check)))";
  char path[] = "/tmp/script_bench_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  FILE* file = fdopen(fd, "w");
  std::fputs(program.c_str(), file);
  std::fclose(file);
  const std::string command = Lua + " " + path;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[256] = {};
  const bool read = pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr;
  const int status = pipe != nullptr ? pclose(pipe) : -1;
  std::remove(path);
  if (!read || status != 0) return false;
  char check[200] = {};
  if (std::sscanf(buffer, "%lf %199s", &Time, check) != 2) return false;
  Check = check;
  return true;
}

// A 2,000-line PascalScript program: declarations, a routine, and blocks of
// ten statement lines.
std::string GeneratedScript() {
  std::string text = "var i, n, s, x: Integer; t: String;\r\n"
                     "function Twice(a: Integer): Integer;\r\nbegin\r\n  Result := a * 2\r\nend;\r\n"
                     "begin\r\n";
  int lines = 6;
  for (int block = 0; lines + 10 < 2000; ++block) {
    const std::string b = std::to_string(block);
    text += "  n := n + i * 2 - " + b + ";\r\n";
    text += "  if n > 100 then\r\n    n := n - 100\r\n  else\r\n    s := s + 1;\r\n";
    text += "  for i := 1 to 10 do\r\n    n := n + Twice(i);\r\n";
    text += "  while n > 50 do n := n div 2;\r\n";
    text += "  t := 'Tag.' + IntToStr(" + b + ");\r\n";
    text += "  x := Length(t) + " + b + ";\r\n";
    lines += 10;
  }
  text += "end.\r\n";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string lua = argc > 1 ? argv[1] : "lua5.4";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  fsInitEngine();
  bool ok = true;
  std::printf("%-46s %12s %12s %8s  %s\n", "case", "ours (ms)", "Lua (ms)", "ratio", "goal");
  for (const TCase& c : kCases) {
    TfsScript program;
    program.SetParent(fsGlobalUnit());
    program.SetSyntaxType(u"PascalScript");
    program.Lines().SetText(fsToUtf16(c.Pascal));
    if (!program.Compile()) {
      std::fprintf(stderr, "%s: %s at %s\n", c.Name, fsToUtf8(program.ErrorMsg()).c_str(),
                   fsToUtf8(program.ErrorPos()).c_str());
      ok = false;
      continue;
    }
    double ours = 1e9;
    double theirs = 1e9;
    std::string ourCheck;
    std::string luaCheck;
    for (int r = 0; r < rounds; ++r) {
      double t = 0;
      if (!RunOurs(program, t, ourCheck)) {
        ok = false;
        break;
      }
      ours = std::min(ours, t);
      if (!RunLua(lua, c.Lua, t, luaCheck)) {
        std::fprintf(stderr, "%s: running %s failed\n", c.Name, lua.c_str());
        ok = false;
        break;
      }
      theirs = std::min(theirs, t);
    }
    if (ourCheck != luaCheck) {
      std::fprintf(stderr, "%s: checksums differ: ours %s, Lua %s\n", c.Name, ourCheck.c_str(), luaCheck.c_str());
      ok = false;
      continue;
    }
    const double ratio = ours / theirs;
    std::printf("%-46s %12.1f %12.1f %8.2f  %s %.0fx\n", c.Name, ours * 1000, theirs * 1000, ratio,
                ratio <= c.GoalRatio ? "within" : "MISSES", c.GoalRatio);
  }
  // Compile time of a generated 2,000-line script.
  const std::string script = GeneratedScript();
  double best = 1e9;
  for (int r = 0; r < rounds; ++r) {
    TfsScript program;
    program.SetParent(fsGlobalUnit());
    program.Lines().SetText(fsToUtf16(script));
    const auto start = std::chrono::steady_clock::now();
    const bool compiled = program.Compile();
    best = std::min(best, Seconds(std::chrono::steady_clock::now() - start));
    if (!compiled) {
      std::fprintf(stderr, "2,000-line script: %s at %s\n", fsToUtf8(program.ErrorMsg()).c_str(),
                   fsToUtf8(program.ErrorPos()).c_str());
      ok = false;
      break;
    }
  }
  std::printf("%-46s %12.1f %12s %8s  %s\n", "compile a 2,000-line script", best * 1000, "-", "-",
              best <= 0.2 ? "within 200 ms" : "MISSES 200 ms");
  return ok ? 0 : 1;
}
