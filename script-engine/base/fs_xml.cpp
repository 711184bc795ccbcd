// The engine's XML model: element operations, attribute lookup and coding,
// and the block reader and buffered writer. Deep trees are destroyed,
// copied and written without recursion; reading recurses, bounded by
// fsXMLMaxDepth. A tree serves one thread at a time.
#include "script-engine/base/fs_xml.h"

#include <algorithm>
#include <utility>

#include "platform/Text.h"
#include "script-engine/support/EngineErrors.h"
#include "script-engine/support/EngineStreams.h"
#include "script-engine/support/EngineText.h"

namespace {

constexpr std::u16string_view SXMLItemRequired = u"XML item required";
constexpr std::u16string_view SXMLItemCycle =
    u"An XML item cannot be added to itself or to its own descendant";
constexpr std::u16string_view SXMLDocumentRoot =
    u"The root of an XML document cannot be added to another item";

[[noreturn]] void InvalidFormat() { throw EfsException(std::u16string(SInvalidFileFormat)); }

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Position of attribute Name in Text: the search key is a blank, the
// upper-cased name and '="', looked for in a blank followed by the
// upper-cased text (so the first attribute is found too). Upper-casing keeps
// the length, so positions carry over to Text. Returns the index of the
// attribute name in Text, or npos; ValueStart receives the index of the
// value's first character.
size_t FindAttribute(std::u16string_view Text, std::u16string_view Name, size_t& ValueStart) {
  std::u16string key = u" ";
  key += fsUpperCase(Name);
  key += u"=\"";
  std::u16string haystack = u" ";
  haystack += fsUpperCase(Text);
  const size_t at = haystack.find(key);
  if (at == std::u16string::npos) return at;
  ValueStart = at + key.size() - 1;
  return at;
}

}  // namespace

// ---- TfsXMLItem ----

TClass TfsXMLItem::StaticClass() {
  static const TClass info =
      fsRegisterClass(std::make_unique<TfsClassInfo>(u"TfsXMLItem", TObject::StaticClass(), fsFactoryOf<TfsXMLItem>()));
  return info;
}

TClass TfsXMLDocument::StaticClass() {
  static const TClass info = fsRegisterClass(
      std::make_unique<TfsClassInfo>(u"TfsXMLDocument", TObject::StaticClass(), fsFactoryOf<TfsXMLDocument>()));
  return info;
}

TfsXMLItem::~TfsXMLItem() {
  Clear();
  if (FParent != nullptr) {
    // Already being destroyed: the parent must only forget us.
    Detach(this).release();
  }
}

TfsXMLItem* TfsXMLItem::Items(int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw EfsListError::IndexOutOfBounds(Index);
  return FItems[static_cast<size_t>(Index)].get();
}

void TfsXMLItem::Clear() {
  // Iterative, so that a tree of any depth is destroyed without recursion:
  // every element is emptied and unlinked before it is deleted.
  std::vector<std::unique_ptr<TfsXMLItem>> pending = std::move(FItems);
  FItems.clear();
  while (!pending.empty()) {
    std::unique_ptr<TfsXMLItem> item = std::move(pending.back());
    pending.pop_back();
    item->FParent = nullptr;
    for (auto& child : item->FItems) pending.push_back(std::move(child));
    item->FItems.clear();
  }
}

TfsXMLItem* TfsXMLItem::Add() {
  auto item = std::make_unique<TfsXMLItem>();
  item->FParent = this;
  FItems.push_back(std::move(item));
  return FItems.back().get();
}

void TfsXMLItem::CheckNewChild(const TfsXMLItem* Item) const {
  if (Item == nullptr) throw EfsException(std::u16string(SXMLItemRequired));
  for (const TfsXMLItem* p = this; p != nullptr; p = p->FParent) {
    if (p == Item) throw EfsException(std::u16string(SXMLItemCycle));
  }
  if (Item->FDocumentRoot) throw EfsException(std::u16string(SXMLDocumentRoot));
}

std::unique_ptr<TfsXMLItem> TfsXMLItem::Detach(TfsXMLItem* Item) {
  TfsXMLItem* parent = Item->FParent;
  auto it = std::find_if(parent->FItems.begin(), parent->FItems.end(),
                         [Item](const std::unique_ptr<TfsXMLItem>& p) { return p.get() == Item; });
  std::unique_ptr<TfsXMLItem> owned = std::move(*it);
  parent->FItems.erase(it);
  Item->FParent = nullptr;
  return owned;
}

void TfsXMLItem::AddItem(TfsXMLItem* Item) {
  CheckNewChild(Item);
  if (Item->FParent == this) {
    auto it = std::find_if(FItems.begin(), FItems.end(),
                           [Item](const std::unique_ptr<TfsXMLItem>& p) { return p.get() == Item; });
    std::rotate(it, it + 1, FItems.end());
    return;
  }
  // Reserve first, so that nothing can fail once the item left its parent.
  FItems.reserve(FItems.size() + 1);
  std::unique_ptr<TfsXMLItem> owned =
      Item->FParent != nullptr ? Detach(Item) : std::unique_ptr<TfsXMLItem>(Item);
  owned->FParent = this;
  FItems.push_back(std::move(owned));
}

void TfsXMLItem::AddItem(std::unique_ptr<TfsXMLItem> Item) {
  CheckNewChild(Item.get());
  FItems.reserve(FItems.size() + 1);
  AddItem(Item.release());
}

void TfsXMLItem::InsertItem(int32_t Index, TfsXMLItem* Item) {
  CheckNewChild(Item);
  const int32_t finalCount = Count() + (Item->FParent == this ? 0 : 1);
  if (Index < 0 || Index >= finalCount) throw EfsListError::IndexOutOfBounds(Index);
  AddItem(Item);
  std::rotate(FItems.begin() + Index, FItems.end() - 1, FItems.end());
}

int32_t TfsXMLItem::Find(std::u16string_view Name) const {
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (fsSameText(FItems[i]->FName, Name)) return static_cast<int32_t>(i);
  }
  return -1;
}

TfsXMLItem* TfsXMLItem::FindItem(std::u16string_view Name) {
  const int32_t i = Find(Name);
  if (i >= 0) return FItems[static_cast<size_t>(i)].get();
  TfsXMLItem* item = Add();
  item->FName = Name;
  return item;
}

int32_t TfsXMLItem::IndexOf(const TfsXMLItem* Item) const {
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (FItems[i].get() == Item) return static_cast<int32_t>(i);
  }
  return -1;
}

TfsXMLItem* TfsXMLItem::Root() {
  TfsXMLItem* item = this;
  while (item->FParent != nullptr) item = item->FParent;
  return item;
}

std::u16string TfsXMLItem::Prop(std::u16string_view Index) const {
  size_t valueStart = 0;
  if (FindAttribute(FText, Index, valueStart) == std::u16string::npos) return {};
  const size_t quote = FText.find(u'"', valueStart);
  if (quote == std::u16string::npos) return {};
  return XMLToStr(std::u16string_view(FText).substr(valueStart, quote - valueStart));
}

void TfsXMLItem::SetProp(std::u16string_view Index, std::u16string_view Value) {
  std::u16string attribute(Index);
  attribute += u"=\"";
  attribute += StrToXML(Value);
  attribute += u'"';
  size_t valueStart = 0;
  size_t at = FindAttribute(FText, Index, valueStart);
  if (at != std::u16string::npos) {
    const size_t quote = FText.find(u'"', valueStart);
    const size_t end = quote == std::u16string::npos ? FText.size() : quote + 1;
    FText.erase(at, end - at);
  } else {
    at = FText.size();
  }
  if (at > 0 && FText[at - 1] != u' ') attribute.insert(attribute.begin(), u' ');
  FText.insert(at, attribute);
}

bool TfsXMLItem::PropExists(std::u16string_view Index) const {
  size_t valueStart = 0;
  return FindAttribute(FText, Index, valueStart) != std::u16string::npos;
}

void TfsXMLItem::Assign(const TfsXMLItem* Item) {
  if (Item == nullptr) {
    Clear();
    return;
  }
  // Copy first, without recursion: Item may lie inside the subtree that
  // Clear is about to destroy.
  TfsXMLItem copy;
  std::vector<std::pair<const TfsXMLItem*, TfsXMLItem*>> work{{Item, &copy}};
  while (!work.empty()) {
    const auto [source, target] = work.back();
    work.pop_back();
    for (const auto& child : source->FItems) {
      TfsXMLItem* c = target->Add();
      c->FName = child->FName;
      c->FText = child->FText;
      c->FData = child->FData;
      work.emplace_back(child.get(), c);
    }
  }
  std::u16string name = Item->FName;
  std::u16string text = Item->FText;
  const intptr_t data = Item->FData;
  Clear();
  FName = std::move(name);
  FText = std::move(text);
  FData = data;
  FItems = std::move(copy.FItems);
  copy.FItems.clear();
  for (auto& child : FItems) child->FParent = this;
}

// ---- Reader ----

// Reads one document from a stream in blocks of 4096 bytes; when it is
// destroyed the stream stands just after the last byte consumed.
class TfsXMLReader {
 public:
  explicit TfsXMLReader(TStream& Stream)
      : FStream(Stream), FPosition(Stream.Position()), FSize(Stream.Size()) {}
  ~TfsXMLReader() {
    try {
      FStream.SetPosition(FPosition);
    } catch (...) {
      // A stream that cannot seek back keeps its position; the load itself
      // already succeeded or failed on its own.
    }
  }
  TfsXMLReader(const TfsXMLReader&) = delete;
  TfsXMLReader& operator=(const TfsXMLReader&) = delete;

  void ReadHeader() {
    const TTag tag = ReadItem();
    if (!tag.Name.starts_with(u"?xml")) InvalidFormat();
  }

  void ReadRootItem(TfsXMLItem& Root) {
    TTag tag = ReadItem();
    if (tag.Name.empty() || tag.Name[0] == u'/') return;
    Fill(Root, tag, 1);
  }

 private:
  struct TTag {
    std::u16string Name;
    std::u16string Text;
  };

  bool NextByte(char& C) {
    if (FPosition >= FSize) return false;
    if (FBufferPos >= FBufferCount) {
      const int64_t want = std::min<int64_t>(kBlockSize, FSize - FPosition);
      FBufferCount = FStream.Read(FBuffer, want);
      FBufferPos = 0;
      if (FBufferCount <= 0) {
        // The stream holds less than it said; its end is here.
        FBufferCount = 0;
        FSize = FPosition;
        return false;
      }
    }
    C = FBuffer[FBufferPos++];
    ++FPosition;
    return true;
  }

  // Skips a comment's body up to "-->": a ">" closes it only right after
  // exactly two dashes, and a third dash in a row starts the count anew.
  void SkipComment() {
    int dashes = 0;
    char c = 0;
    while (NextByte(c)) {
      if (c == '-') {
        dashes = dashes == 2 ? 0 : dashes + 1;
      } else if (c == '>' && dashes == 2) {
        return;
      } else {
        dashes = 0;
      }
    }
    InvalidFormat();
  }

  // The next tag, comments skipped; an empty name at the end of input.
  TTag ReadItem() {
    for (;;) {
      char c = 0;
      do {
        if (!NextByte(c)) return {};
      } while (c != '<');
      std::string bytes;
      bool comment = false;
      for (;;) {
        if (!NextByte(c)) InvalidFormat();
        if (c == '>') break;
        if (c == '<') InvalidFormat();
        bytes += c;
        if (bytes.size() == 3 && bytes == "!--") {
          comment = true;
          break;
        }
      }
      if (comment) {
        SkipComment();
        continue;
      }
      if (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
      const size_t blank = bytes.find(' ');
      const std::string_view all(bytes);
      const std::string_view name = all.substr(0, blank);
      TTag tag;
      tag.Name = platform::IsValidUtf8(name) ? fsToUtf16(name) : fsToUtf16(platform::Cp1252ToUtf8(name));
      if (blank != std::string::npos) tag.Text = fsToUtf16(all.substr(blank + 1));
      return tag;
    }
  }

  void Fill(TfsXMLItem& Item, TTag& Tag, int32_t Depth) {
    if (!Tag.Name.empty() && Tag.Name.back() == u'/') {
      Tag.Name.pop_back();
      Item.SetName(Tag.Name);
      Item.SetText(Tag.Text);
      return;
    }
    if (!Tag.Text.empty() && Tag.Text.back() == u'/') {
      Tag.Text.pop_back();
      Item.SetName(Tag.Name);
      Item.SetText(Tag.Text);
      return;
    }
    Item.SetName(Tag.Name);
    Item.SetText(Tag.Text);
    for (;;) {
      TTag tag = ReadItem();
      if (tag.Name.empty()) return;  // end of input instead of the closing tag
      if (tag.Name[0] == u'/') {
        if (!fsSameText(std::u16string_view(tag.Name).substr(1), Item.Name())) InvalidFormat();
        return;
      }
      if (Depth >= fsXMLMaxDepth) InvalidFormat();
      Fill(*Item.Add(), tag, Depth + 1);
    }
  }

  static constexpr int64_t kBlockSize = 4096;
  TStream& FStream;
  char FBuffer[kBlockSize] = {};
  int64_t FBufferPos = 0;
  int64_t FBufferCount = 0;
  int64_t FPosition;
  int64_t FSize;
};

// ---- Writer ----

namespace {

// An unpaired surrogate has no UTF-8 form and would come back changed.
bool HasUnpairedSurrogate(std::u16string_view S) {
  for (size_t i = 0; i < S.size(); ++i) {
    if (IsHighSurrogate(S[i]) && i + 1 < S.size() && IsLowSurrogate(S[i + 1])) {
      ++i;
    } else if (IsHighSurrogate(S[i]) || IsLowSurrogate(S[i])) {
      return true;
    }
  }
  return false;
}

// Whether the reader gives the element back as the writer writes it: a
// name with a blank would be split, one starting with "/" or "!--" read as
// a closing tag or a comment, one ending in "/" as an empty element; an
// angle bracket ends the tag; a text ending in "/" marks an empty element,
// so it cannot precede children. An empty name only fits an empty root.
bool Writable(const TfsXMLItem& Item, bool IsRoot) {
  const std::u16string_view name = Item.Name();
  const std::u16string_view text = Item.Text();
  if (name.empty()) return IsRoot && text.empty() && Item.Count() == 0;
  if (name.find_first_of(u" <>") != std::u16string_view::npos || name.front() == u'/' || name.back() == u'/' ||
      name.starts_with(u"!--") || HasUnpairedSurrogate(name)) {
    return false;
  }
  if (text.find_first_of(u"<>") != std::u16string_view::npos || HasUnpairedSurrogate(text)) return false;
  return text.empty() || text.back() != u'/' || Item.Count() == 0;
}

}  // namespace

// Writes one document to a stream through a buffer flushed whenever it holds
// more than 4096 bytes, and once at the end.
class TfsXMLWriter {
 public:
  TfsXMLWriter(TStream& Stream, bool AutoIndent) : FStream(Stream), FAutoIndent(AutoIndent) {}

  void WriteHeader() { WriteLine(0, "<?xml version=\"1.0\"?>"); }

  // Raises "Invalid file format", before anything is written, for a tree
  // that would not load back as it is: an element the reader would read
  // otherwise (see Writable) or nesting deeper than the reader accepts.
  static void CheckTree(const TfsXMLItem& Root) {
    struct TFrame {
      const TfsXMLItem* Item;
      int32_t Depth;
    };
    std::vector<TFrame> stack{{&Root, 0}};
    while (!stack.empty()) {
      const TFrame top = stack.back();
      stack.pop_back();
      if (!Writable(*top.Item, top.Item == &Root)) InvalidFormat();
      if (top.Item->Count() > 0 && top.Depth + 1 >= fsXMLMaxDepth) InvalidFormat();
      for (int32_t i = 0; i < top.Item->Count(); ++i) stack.push_back({top.Item->Items(i), top.Depth + 1});
    }
  }

  // The element and its descendants, depth first, without recursion.
  void WriteRootItem(const TfsXMLItem& Root) {
    struct TFrame {
      const TfsXMLItem* Item;
      int32_t Next;
      int32_t Depth;
    };
    WriteOpen(Root, 0);
    if (Root.Count() == 0) return;
    std::vector<TFrame> stack{{&Root, 0, 0}};
    while (!stack.empty()) {
      TFrame& top = stack.back();
      if (top.Next < top.Item->Count()) {
        const TfsXMLItem* child = top.Item->Items(top.Next++);
        const int32_t depth = top.Depth + 1;
        WriteOpen(*child, depth);
        if (child->Count() > 0) stack.push_back({child, 0, depth});
        continue;
      }
      WriteLine(top.Depth, "</" + fsToUtf8(top.Item->Name()) + ">");
      stack.pop_back();
    }
  }

  void Flush() {
    FStream.WriteBuffer(FBuffer.data(), static_cast<int64_t>(FBuffer.size()));
    FBuffer.clear();
  }

 private:
  void WriteOpen(const TfsXMLItem& Item, int32_t Depth) {
    std::string tag = "<" + fsToUtf8(Item.Name());
    const std::u16string& text = Item.Text();
    if (!text.empty()) {
      // The separator always: a blank the text starts with is the text's.
      tag += ' ';
      tag += fsToUtf8(text);
      // The reader drops one trailing blank of a tag.
      if (text.back() == u' ' && Item.Count() > 0) tag += ' ';
    }
    tag += Item.Count() > 0 ? ">" : "/>";
    WriteLine(Depth, tag);
  }

  void WriteLine(int32_t Depth, const std::string& Line) {
    if (FAutoIndent) FBuffer.append(static_cast<size_t>(Depth) * 2, ' ');
    FBuffer += Line;
    if (FAutoIndent) FBuffer += "\r\n";
    if (FBuffer.size() > 4096) Flush();
  }

  TStream& FStream;
  bool FAutoIndent;
  std::string FBuffer;
};

// ---- TfsXMLDocument ----

TfsXMLDocument::TfsXMLDocument() : FRoot(std::make_unique<TfsXMLItem>()) { FRoot->FDocumentRoot = true; }

TfsXMLDocument::~TfsXMLDocument() = default;

void TfsXMLDocument::LoadFromStream(TStream& Stream) {
  FRoot->Clear();
  FRoot->FName.clear();
  FRoot->FText.clear();
  TfsXMLReader reader(Stream);
  reader.ReadHeader();
  reader.ReadRootItem(*FRoot);
}

void TfsXMLDocument::SaveToStream(TStream& Stream) const {
  TfsXMLWriter::CheckTree(*FRoot);
  WriteCheckedTree(Stream);
}

void TfsXMLDocument::WriteCheckedTree(TStream& Stream) const {
  TfsXMLWriter writer(Stream, FAutoIndent);
  writer.WriteHeader();
  writer.WriteRootItem(*FRoot);
  writer.Flush();
}

void TfsXMLDocument::LoadFromFile(const std::filesystem::path& FileName) {
  TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TfsXMLDocument::SaveToFile(const std::filesystem::path& FileName) const {
  SaveToFile([&FileName]() { return std::make_unique<TFileStream>(FileName, fmCreate); });
}

void TfsXMLDocument::SaveToFile(const std::function<std::unique_ptr<TStream>()>& OpenFile) const {
  // A refused tree leaves the file as it was.
  TfsXMLWriter::CheckTree(*FRoot);
  WriteCheckedTree(*OpenFile());
}

// ---- Attribute coding ----

std::u16string StrToXML(std::u16string_view S) {
  std::u16string out;
  out.reserve(S.size());
  for (size_t i = 0; i < S.size(); ++i) {
    const char16_t c = S[i];
    if (IsHighSurrogate(c) && i + 1 < S.size() && IsLowSurrogate(S[i + 1])) {
      out += c;
      out += S[++i];
      continue;
    }
    // "&" always: a value like "a&#65;b" must come back as written. Unpaired
    // surrogates have no UTF-8 form, so they travel as references too.
    if (c == u'"' || c == u'<' || c == u'>' || c == u'&' || c == u'\r' || c == u'\n' || IsHighSurrogate(c) ||
        IsLowSurrogate(c)) {
      out += u"&#";
      out += fsIntToStr(c);
      out += u';';
      continue;
    }
    out += c;
  }
  return out;
}

std::u16string XMLToStr(std::u16string_view S) {
  std::u16string out;
  out.reserve(S.size());
  size_t i = 0;
  while (i < S.size()) {
    const char16_t c = S[i];
    if (c == u'&' && i + 1 < S.size()) {
      if (S[i + 1] == u'#') {
        const size_t semicolon = i + 3 <= S.size() ? S.find(u';', i + 3) : std::u16string_view::npos;
        if (semicolon != std::u16string_view::npos) {
          const std::u16string_view number = S.substr(i + 2, semicolon - i - 2);
          const int32_t code = fsStrToInt(number);
          if (code < 0 || code > 0x10FFFF) throw EfsConvertError::InvalidCharCode(number);
          fsAppendCodePoint(out, static_cast<char32_t>(code));
          i = semicolon + 1;
          continue;
        }
      } else if (S.substr(i + 1, 5) == u"quot;") {
        out += u'"';
        i += 6;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}
