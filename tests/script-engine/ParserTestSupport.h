// Shared helpers of the parser tests: a program-object stand-in that records
// what the parser hands it and serves units from memory, one-call parsing
// into a readable result, and inline mini grammars. Single-threaded.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "script-engine/support/EngineStreams.h"
#include "script-engine/support/EngineText.h"
#include "script-engine/frontend/fs_iilparser.h"
#include "script-engine/frontend/fs_ilanguages.h"
#include "script-engine/base/fs_xml.h"

namespace parsertest {

inline std::u16string U(std::string_view Utf8) { return fsToUtf16(Utf8); }
inline std::string S(std::u16string_view Text) { return fsToUtf8(Text); }

class TTestHost : public TfsILParserHost {
 public:
  void SetErrorMsg(std::u16string_view Value) override { ErrorMsg = S(Value); }
  void SetErrorPos(std::u16string_view Value) override { ErrorPos = S(Value); }
  void SetErrorUnit(std::u16string_view Value) override { ErrorUnit = S(Value); }
  bool ExtendedCharset() const override { return Extended; }
  std::vector<std::u16string> IncludeFolders() const override { return Path; }
  bool GetUnit(std::u16string_view UnitName, std::u16string& Text) override {
    if (!UnitEvent) return false;
    Requested.push_back(S(UnitName));
    const auto it = Units.find(S(UnitName));
    Text = it == Units.end() ? std::u16string() : U(it->second);
    return true;
  }

  // Written by the parser; "unset" shows that it wrote nothing.
  std::string ErrorMsg = "unset";
  std::string ErrorPos = "unset";
  std::string ErrorUnit = "unset";
  bool Extended = false;
  std::vector<std::u16string> Path;
  // The OnGetUnit event: assigned when UnitEvent is on.
  bool UnitEvent = false;
  std::map<std::string, std::string> Units;
  std::vector<std::string> Requested;
};

struct TParseResult {
  bool Ok = false;
  // The intermediate form, one tag per line (LF line ends), without the
  // header; empty after a failure.
  std::string IL;
  std::string Msg;
  std::string Pos;
  std::string Unit;
};

// The document as written with indentation, CR LF turned into LF and the
// header line dropped.
inline std::string RenderIL(const TfsXMLDocument& Doc) {
  TfsXMLDocument copy;
  copy.Root()->Assign(Doc.Root());
  copy.SetAutoIndent(true);
  TMemoryStream stream;
  copy.SaveToStream(stream);
  std::string text;
  for (char c : stream.Bytes()) {
    if (c != '\r') text += c;
  }
  const size_t header = text.find('\n');
  return header == std::string::npos ? std::string() : text.substr(header + 1);
}

// The document on one line, without the header.
inline std::string CompactIL(const TfsXMLDocument& Doc) {
  TMemoryStream stream;
  Doc.SaveToStream(stream);
  std::string text(stream.Bytes());
  const size_t header = text.find("?>");
  return header == std::string::npos ? text : text.substr(header + 2);
}

inline TParseResult Parse(std::string_view Language, std::string_view Source, TTestHost& Host,
                          bool Compact = false) {
  TfsILParser parser(&Host);
  parser.SelectLanguage(U(Language));
  TParseResult r;
  r.Ok = parser.MakeILScript(U(Source));
  if (r.Ok) r.IL = Compact ? CompactIL(parser.ILScript()) : RenderIL(parser.ILScript());
  r.Msg = Host.ErrorMsg;
  r.Pos = Host.ErrorPos;
  r.Unit = Host.ErrorUnit;
  return r;
}

inline TParseResult Parse(std::string_view Language, std::string_view Source, bool Compact = false) {
  TTestHost host;
  return Parse(Language, Source, host, Compact);
}

// Registers a grammar made of the header, a root `language` and Body under
// Name; returns Name.
inline std::string MiniGrammar(const std::string& Name, std::string_view Body) {
  fsRegisterLanguage(U(Name), U("<?xml version=\"1.0\"?><language>" + std::string(Body) + "</language>"));
  return Name;
}

}  // namespace parsertest
