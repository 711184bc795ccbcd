// The engine's XML document from arbitrary bytes: loading never crashes,
// and what loaded either saves and loads back as the same tree, with and
// without indentation, or is refused whole by the save.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "script-engine/base/fs_xml.h"
#include "script-engine/support/EngineErrors.h"
#include "script-engine/support/EngineStreams.h"

namespace {

bool SameTree(const TfsXMLItem& A, const TfsXMLItem& B) {
  if (A.Name() != B.Name() || A.Text() != B.Text() || A.Count() != B.Count()) return false;
  for (int32_t i = 0; i < A.Count(); ++i) {
    if (!SameTree(*A.Items(i), *B.Items(i))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream input;
  input.SetBytes(std::string_view(reinterpret_cast<const char*>(data), size));
  TfsXMLDocument doc;
  try {
    doc.LoadFromStream(input);
  } catch (const EfsException&) {
    return 0;  // refused as "Invalid file format"; the partial tree is dropped with doc
  }
  for (const bool indent : {false, true}) {
    doc.SetAutoIndent(indent);
    TMemoryStream saved;
    try {
      doc.SaveToStream(saved);
    } catch (const EfsException&) {
      // What cannot load back the same is refused before a byte is written.
      if (saved.Size() != 0) __builtin_trap();
      return 0;
    }
    saved.SetPosition(0);
    TfsXMLDocument again;
    try {
      again.LoadFromStream(saved);
    } catch (const EfsException&) {
      __builtin_trap();  // a saved document must load
    }
    if (!SameTree(*doc.Root(), *again.Root())) __builtin_trap();
  }
  return 0;
}
