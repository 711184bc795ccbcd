// Shared by the script harnesses: the engine set up once as a host does,
// the language chosen by the input's first byte, and a program that can
// reach no real file (units come from the host and are empty, the class
// library's file root is a fresh temporary folder).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "script-engine/ScriptEngine.h"
#include "script-engine/frontend/fs_ilanguages.h"
#include "script-engine/runtime/fs_iinterpreter.h"
#include "script-engine/support/EngineFileAccess.h"
#include "script-engine/support/EngineText.h"

#include "tests/fuzz/FuzzSupport.h"

namespace scriptfuzz {

// The folder scripts may write to; emptied after each run.
inline const std::filesystem::path& FileRoot() {
  static const std::filesystem::path root = [] {
    const std::filesystem::path path = fuzzsupport::ProcessDir("script-fuzz");
    fsInitEngine();
    fsSetFileRoots({path});
    return path;
  }();
  return root;
}

inline void EmptyFileRoot() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(FileRoot(), ec)) {
    std::filesystem::remove_all(entry.path(), ec);
  }
}

// Input layout: the first byte's low two bits choose the language, the rest
// is the script text as UTF-8 (seed files start with '0' to '3').
inline constexpr std::u16string_view kLanguages[] = {u"PascalScript", u"C++Script", u"BasicScript", u"JScript"};

// Sets Program up for the input; false when the input is empty.
inline bool Prepare(TfsScript& Program, const uint8_t* Data, size_t Size) {
  if (Size == 0) return false;
  (void)FileRoot();
  Program.SetParent(fsGlobalUnit());
  Program.SetSyntaxType(kLanguages[Data[0] & 3]);
  Program.Lines().SetText(fsToUtf16(std::string_view(reinterpret_cast<const char*>(Data) + 1, Size - 1)));
  // Every unit a script names is the host's, and empty: no include path,
  // no file read.
  Program.SetOnGetUnit([](TfsScript*, const std::u16string&, std::u16string& Text) { Text.clear(); });
  return true;
}

// Compiles Program; true when it compiled. A language line naming no
// registered language raises out of Compile by design, as the hosts expect;
// any other exception is a finding and passes. A failure must say why.
inline bool Compile(TfsScript& Program) {
  bool ok = false;
  try {
    ok = Program.Compile();
  } catch (const EfsLanguageNotFound&) {
    return false;
  }
  if (!ok && Program.ErrorMsg().empty()) __builtin_trap();
  return ok;
}

}  // namespace scriptfuzz
