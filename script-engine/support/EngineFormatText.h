// The formatting routines scripts reach through the system library: the
// format directives of "Format", the numeric pictures of "FormatFloat", the
// edit masks of "FormatMaskText", and reading dates and times as the
// regional settings write them. Everything is our own code driven by
// TfsFormatSettings: a script's format text never reaches a printf-family
// function, so a hostile format can only produce text or a conversion error.
//
// Pure functions over their arguments and the settings; any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "script-engine/support/EngineFormat.h"
#include "script-engine/support/EngineVariant.h"

// Fmt with its directives "%[index:][-][width][.prec]type" replaced by the
// arguments: d (decimal integer, precision = minimum digits), u (the same,
// unsigned), x (hexadecimal, upper case), p (eight hexadecimal digits), e
// (scientific, precision = significant digits, default 15), f (fixed,
// precision = decimals, default 2), g (general, default 15 significant
// digits), n (fixed with thousands separators), m (as n, the money amount
// without a symbol), s (text, precision = maximum characters); type letters
// in either case; "%%" is "%"; "*" as index, width or precision takes the
// next argument, which must be an integer. The width pads with blanks on the
// left, or on the right after "-". Widths and precisions above 65535 are
// refused as invalid. An argument of the wrong kind raises
// EfsConvertError "Format '<Fmt>' invalid or incompatible with argument", a
// missing one "No argument for format '<Fmt>'". Integer kinds fit d, u, x,
// p and "*"; Single, Double, Currency and Date fit the float letters; text
// fits s; Empty and Null count as the integer 0 and Booleans fit nothing.
std::u16string fsFormatVariants(std::u16string_view Fmt, std::span<const Variant> Args,
                                const TfsFormatSettings& Settings = fsFormatSettings());

// Value laid into the numeric picture Format: "0" a digit always shown, "#"
// a digit shown when significant, "." the decimal separator (left out when
// no decimal follows), "," anywhere before it groups thousands, "E+", "E-",
// "e+", "e-" followed by "0"s a scientific exponent, text in single or
// double quotes copied, anything else copied. Up to three sections split by
// ";": positive, negative (then without its own sign), zero; an empty
// section or picture falls back to the general format. Values of 10^18 and
// more outside a scientific picture, and NaN or infinity, use the general
// format too. Digits are rounded half away from zero from the value's 15
// significant digits.
std::u16string fsFormatFloat(std::u16string_view Format, double Value,
                             const TfsFormatSettings& Settings = fsFormatSettings());

// Value laid into the edit mask EditMask ("mask;save literals;blank"): mask
// characters L l A a C c 0 9 # take a character of Value (a blank when
// Value has none left), ">" and "<" switch to upper or lower case, "<>"
// back to unchanged, "\" makes the next character a literal, ":" and "/"
// are the time and date separators, "_" a blank, "!" right-aligns the
// characters; anything else is a literal. With literals saved (the second
// field anything but "0", or absent) Value holds the literals at their
// places and its characters are laid position by position; otherwise it
// holds the data characters only.
std::u16string fsFormatMaskText(std::u16string_view EditMask, std::u16string_view Value,
                                const TfsFormatSettings& Settings = fsFormatSettings());

// Dates and times as text. A date is up to three numbers split by the date
// separator in the order of the short date picture (day, month and year
// letters); two numbers are day and month (in that order) of the current
// year, given as CurrentYear; a year below 100 is 2000 + year up to 49,
// else 1900 + year. A time is hours, minutes and optional seconds and
// milliseconds split by the time separator ("." before milliseconds), then
// an optional "AM"/"PM" (either case, also the settings' texts). A date and
// time is a date, blanks, a time. Blanks around are allowed. False for any
// other text or an impossible date or time.
bool fsTryStrToDate(std::u16string_view S, double& Value, int32_t CurrentYear,
                    const TfsFormatSettings& Settings = fsFormatSettings());
bool fsTryStrToTime(std::u16string_view S, double& Value, const TfsFormatSettings& Settings = fsFormatSettings());
bool fsTryStrToDateTime(std::u16string_view S, double& Value, int32_t CurrentYear,
                        const TfsFormatSettings& Settings = fsFormatSettings());
