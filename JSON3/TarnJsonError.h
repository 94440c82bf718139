#pragma once
// The error object that the reader's and the writer's fronts fill in on request: their error
// text, under the front's own domain.
//
//   TarnJsonError error;
//   if (!parser.objectWithStringError(text, &error)) show(error.localizedDescription);

#include <string>

namespace tarn {

struct TarnJsonError {
  std::string domain;
  long code = 0;
  std::string localizedDescription;
};

}  // namespace tarn
