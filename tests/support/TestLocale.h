// A locale built for a test: de_DE.UTF-8 compiled with localedef (Debian's
// "locales" package) into a folder the test then names in LOCPATH, so tests
// need no locale installed on the machine.
#pragma once

#include <filesystem>

namespace testsupport {

// Compiles de_DE.UTF-8 into Folder / "de_DE.UTF-8"; false when localedef or
// the locale sources are missing.
bool BuildGermanLocale(const std::filesystem::path& Folder);

}  // namespace testsupport
