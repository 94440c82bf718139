// Reads one JSON document from standard input and writes it back, pretty-printed, with the
// installed library; exits 1 when the document cannot be read (the log says why, in lines that
// carry this program's name).
#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "JSON3/TarnJsonParser.h"
#include "JSON3/TarnJsonWriter.h"
#include "platform/SystemLog.h"
#include "platform/Version.h"
#include "values/Value.h"

int main() {
  tarn::setLogProgramName("tarn_consumer");
  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  std::optional<tarn::Value> document = tarn::JSONValue(text);
  if (!document) return 1;
  std::optional<std::string> json = tarn::JSONRepresentation(*document);
  if (!json) return 1;
  std::printf("%s\n(tarn %s)\n", json->c_str(), TARN_VERSION);
  return 0;
}
