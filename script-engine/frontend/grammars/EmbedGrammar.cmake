# Turns a readable grammar document into the one-line text the language
# registry stores, written as a C++ UTF-16 raw string literal:
#   cmake -DINPUT=<grammar.xml> -DOUTPUT=<grammar.inc> -P EmbedGrammar.cmake
# Line breaks and the indentation after them go; the documents break lines
# only between tags, so nothing inside a tag changes.
file(READ "${INPUT}" text)
string(REGEX REPLACE "\r?\n *" "" text "${text}")
string(FIND "${text}" ")fsgrammar\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the literal's closing delimiter")
endif()
file(WRITE "${OUTPUT}.tmp" "uR\"fsgrammar(${text})fsgrammar\"\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
