// A password as the tool keeps it between loading and saving an instance:
// "Config.INI" holds only the cipher text (common/UnitTools.h), the window
// only the clear text. A stored text that cannot be deciphered is kept as it
// was, so that saving other settings never destroys it; the user replaces
// it by typing a new password. Plain value; any thread.
#pragma once

#include <optional>
#include <string>

namespace configtool {

class TStoredPassword {
 public:
  TStoredPassword() = default;
  // Deciphers AStored with the password key text; a text that is not cipher
  // text leaves the password unreadable.
  static TStoredPassword FromStored(std::string AStored);

  // False when the stored text could not be deciphered (and was not replaced).
  bool Readable() const { return FClear.has_value(); }
  // The clear text; empty while unreadable.
  std::string Clear() const { return FClear.value_or(std::string()); }
  // The user typed a password: it replaces whatever was stored.
  void SetClear(std::string AClear) { FClear = std::move(AClear); }
  // The text to store: the enciphered clear text, or the unreadable text
  // unchanged.
  std::string StoredText() const;

 private:
  std::optional<std::string> FClear{std::string()};
  std::string FUnreadable;
};

}  // namespace configtool
