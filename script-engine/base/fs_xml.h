// The script engine's own small XML model: elements with a name, their raw
// attribute text and their children. It holds the language grammars and the
// intermediate form of compiled scripts, and scripts use it through the
// class library. Character data between tags is skipped when reading and
// never written; attributes are looked up in the raw text by search, the
// blank is the only separator inside a tag, and a missing closing tag at the
// end of the input is tolerated. Element names are written as UTF-8 and read
// as UTF-8 (Windows-1252 when the bytes are not UTF-8); attribute text is
// UTF-8.
//
// Ownership: an element owns its children; destroying an element destroys
// its children and removes it from its parent's list. An element without a
// parent belongs to whoever created it (or to its document, for a root).
// A tree and its document serve one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "script-engine/support/EngineClasses.h"

class TStream;

inline constexpr std::u16string_view SInvalidFileFormat = u"Invalid file format";

// Elements nested deeper than this are refused on reading ("Invalid file
// format"), so a hostile document cannot exhaust the stack.
constexpr int32_t fsXMLMaxDepth = 1000;

// Elements and documents are host objects, so that scripts hold them by
// handle: the handle of an element dies with the element.
class TfsXMLItem : public TObject {
 public:
  TfsXMLItem() = default;
  // Destroys the children, then leaves the parent's list.
  ~TfsXMLItem() override;
  static TClass StaticClass();
  TClass ClassType() const override { return StaticClass(); }
  TfsXMLItem(const TfsXMLItem&) = delete;
  TfsXMLItem& operator=(const TfsXMLItem&) = delete;

  const std::u16string& Name() const { return FName; }
  void SetName(std::u16string_view Value) { FName = Value; }
  // The attribute text as written in the tag after the name and one blank.
  const std::u16string& Text() const { return FText; }
  void SetText(std::u16string_view Value) { FText = Value; }
  // A value for the tree's user; copied by Assign, never interpreted.
  intptr_t Data() const { return FData; }
  void SetData(intptr_t Value) { FData = Value; }
  TfsXMLItem* Parent() const { return FParent; }

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // EfsListError for an index outside 0..Count-1.
  TfsXMLItem* Items(int32_t Index) const;

  // Destroys every child.
  void Clear();
  // A new empty last child.
  TfsXMLItem* Add();
  // Makes Item the last child, taking it from its old parent (adding a child
  // to its own parent moves it to the end). An Item without a parent passes
  // into this element's ownership. Refused with an exception, changing
  // nothing, for no item, this element itself, one of its ancestors (which
  // would make a cycle) and a document's root.
  void AddItem(TfsXMLItem* Item);
  void AddItem(std::unique_ptr<TfsXMLItem> Item);
  // As AddItem, then moves Item to position Index; an Index outside the
  // resulting child list raises EfsListError before anything changes.
  void InsertItem(int32_t Index, TfsXMLItem* Item);
  // Index of the first child named Name (ignoring case), or -1.
  int32_t Find(std::u16string_view Name) const;
  // That child; when there is none, a new empty child named Name is appended.
  TfsXMLItem* FindItem(std::u16string_view Name);
  int32_t IndexOf(const TfsXMLItem* Item) const;
  // The topmost ancestor; this element when it has no parent.
  TfsXMLItem* Root();

  // The decoded value of attribute Index (names match ignoring case, the
  // first occurrence wins), or the empty text. A numeric reference that is
  // not a valid character raises EfsConvertError.
  std::u16string Prop(std::u16string_view Index) const;
  // Replaces attribute Index in place, or appends it after one blank.
  void SetProp(std::u16string_view Index, std::u16string_view Value);
  bool PropExists(std::u16string_view Index) const;

  // Clears this element and copies Item's name, text, data and all its
  // descendants; with no Item it only clears. Item may be this element's
  // own descendant or ancestor: the copy is taken before anything is cleared.
  void Assign(const TfsXMLItem* Item);

 private:
  friend class TfsXMLDocument;

  // Throws when Item may not become a child of this element.
  void CheckNewChild(const TfsXMLItem* Item) const;
  // Takes Item out of its parent's list and returns the owning pointer.
  static std::unique_ptr<TfsXMLItem> Detach(TfsXMLItem* Item);

  std::u16string FName;
  std::u16string FText;
  intptr_t FData = 0;
  TfsXMLItem* FParent = nullptr;
  bool FDocumentRoot = false;
  std::vector<std::unique_ptr<TfsXMLItem>> FItems;
};

class TfsXMLDocument : public TObject {
 public:
  TfsXMLDocument();
  ~TfsXMLDocument() override;
  static TClass StaticClass();
  TClass ClassType() const override { return StaticClass(); }
  TfsXMLDocument(const TfsXMLDocument&) = delete;
  TfsXMLDocument& operator=(const TfsXMLDocument&) = delete;

  TfsXMLItem* Root() const { return FRoot.get(); }
  // On: one tag per line ended by CR LF, two blanks of indentation per
  // level. Off (the default): everything on one line.
  bool AutoIndent() const { return FAutoIndent; }
  void SetAutoIndent(bool Value) { FAutoIndent = Value; }

  void Clear() { FRoot->Clear(); }
  // Clears the root, reads the header and the top element into the root;
  // the stream is left just after the last ">" read. Raises EfsException
  // "Invalid file format" for a missing header, a "<" inside a tag, input
  // ending inside a tag or comment, a mismatched closing tag or nesting
  // deeper than fsXMLMaxDepth; the elements read before stay in the root.
  void LoadFromStream(TStream& Stream);
  // Writes the header and the root with all descendants; never changes the
  // tree. What it writes loads back as the same tree: a tree that could not
  // (a name with a blank or an angle bracket, one starting with "/" or
  // "!--" or ending in "/", an angle bracket in a text, a text ending in "/"
  // before children, an unpaired surrogate, an unnamed element other than
  // an empty root, nesting deeper than fsXMLMaxDepth) is refused with
  // "Invalid file format" before anything is written.
  void SaveToStream(TStream& Stream) const;
  void LoadFromFile(const std::filesystem::path& FileName);
  // Creates or truncates the file; a refused tree leaves it untouched.
  void SaveToFile(const std::filesystem::path& FileName) const;
  // The same with the file that OpenFile opens (created or truncated), which
  // it calls only once the tree is accepted.
  void SaveToFile(const std::function<std::unique_ptr<TStream>()>& OpenFile) const;

 private:
  // Writes a tree CheckTree has accepted.
  void WriteCheckedTree(TStream& Stream) const;
  std::unique_ptr<TfsXMLItem> FRoot;
  bool FAutoIndent = false;
};

// Encodes a value for an attribute: '"', '<', '>', '&', CR, LF and unpaired
// surrogates become "&#" + decimal code + ";"; everything else is copied.
std::u16string StrToXML(std::u16string_view S);
// Decodes "&#n;" (n in the platform's integer syntax, up to U+10FFFF) and
// "&quot;"; any other "&" stays. Raises EfsConvertError when n is no integer
// or no character code.
std::u16string XMLToStr(std::u16string_view S);
