// The device configuration document of a Weihenstephan device as the tool
// shows it: downloaded with the Weihenstephan client and laid out with
// indentation, or shown exactly as received when it is not well-formed XML.
// No entity is ever fetched from outside the document. Main thread (the
// download blocks its caller for up to the client's connect and reply
// time-outs).
#pragma once

#include <cstdint>
#include <string>

namespace configtool {

// The document indented by two blanks per level, its XML declaration as
// written; AText unchanged when it does not parse (and for the empty text).
std::string FormatXmlText(const std::string& AText);

// Reads the configuration document of the device at AHost:APort. Empty when
// the read failed; nothing is attempted for an empty host or port 0.
std::string DownloadWeihenstephanXml(const std::string& AHost, uint16_t APort);

}  // namespace configtool
