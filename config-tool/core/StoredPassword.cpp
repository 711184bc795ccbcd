/*
 * Converts a password between stored and clear text; whether FClear holds a value decides which of
 * the two fields StoredText uses.
 */
#include "config-tool/core/StoredPassword.h"

#include "common/UnitTools.h"
#include "platform/Exception.h"

namespace configtool {

TStoredPassword TStoredPassword::FromStored(std::string AStored) {
  TStoredPassword password;
  try {
    password.FClear = Decrypt(PasswordKeyText(), AStored, TEncryptMode::tools_emXor);
  } catch (const platform::EConvertError&) {
    // FClear starts as an empty password, which would count as readable.
    password.FClear.reset();
    password.FUnreadable = std::move(AStored);
  }
  return password;
}

std::string TStoredPassword::StoredText() const {
  if (!FClear) return FUnreadable;
  return Encrypt(PasswordKeyText(), *FClear, TEncryptMode::tools_emXor);
}

}  // namespace configtool
