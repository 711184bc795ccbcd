// The system library module: the vocabulary every script shares, registered
// into the global unit (the first module of fsRTTIModules): the type names,
// the constants True, False, nil and Null, the variant kind constants, the
// element-access items "__StringHelper" and "__ArrayHelper", the exception
// variables "ExceptionClassName" and "ExceptionMessage", and the 68 library
// functions (conversions, formatting, dates, strings, mathematics and a few
// general ones), each bound to its own routine.
//
// The module keeps no state; it is used by the thread that uses its
// program. The message sink and the pseudo-random generator are
// process-wide and each guarded by a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "script-engine/runtime/fs_iinterpreter.h"

class TfsSysFunctions : public TfsRTTIModule {
 public:
  // Registers everything into AScript.
  explicit TfsSysFunctions(TfsScript* AScript);
  // The module class for fsRTTIModules.
  static std::unique_ptr<TfsRTTIModule> Create(TfsScript* AScript);

 private:
  // Categories of the library functions (kept in their helpers; they play
  // no part in compiling or running).
  std::u16string FCatConv = u"ctConv";
  std::u16string FCatDate = u"ctDate";
  std::u16string FCatFormat = u"ctFormat";
  std::u16string FCatMath = u"ctMath";
  std::u16string FCatOther = u"ctOther";
  std::u16string FCatStr = u"ctString";
};

// Where "ShowMessage" and the other message boxes of scripts go. No host of
// this system has a desktop to show a modal box on (a box in a service
// would block the script for ever), so the host sets a sink: the script
// module writes the text to its log. Without a sink the text is dropped.
using TfsMessageSink = std::function<void(const std::u16string& Text)>;
void fsSetMessageSink(TfsMessageSink Sink);
// Hands Text to the sink on the calling thread.
void fsShowMessage(std::u16string_view Text);

// The seed of "Random": fixed at process start, so that a script that never
// calls "Randomize" sees the same sequence every run; "Randomize" seeds it
// from the clock.
void fsSetRandSeed(uint64_t Seed);
