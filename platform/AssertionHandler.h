#pragma once
// Internal-consistency checks: a failure is reported to the log and raised as an
// InternalInconsistency. No input may lead here; a failure is a bug.
//
//   if (_currentType == ContainerObject)
//     AssertionHandler::handleFailure("-[TarnJsonStreamParserAdapter parser:found:]", this,
//                                     "JSON3/TarnJsonStreamParserAdapter", 96,
//                                     "Invalid parameter not satisfying: %s", "keyStack.count");

#include <stdexcept>
#include <string>
#include <string_view>

namespace tarn {

class InternalInconsistency : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class AssertionHandler {
 public:
  // Logs "*** Assertion failure in METHOD, FILE:LINE" and the description (whose "%s" takes
  // the detail), then throws.
  [[noreturn]] static void handleFailure(std::string_view method, const void* object,
                                         std::string_view file, int line,
                                         std::string_view description,
                                         std::string_view detail = {});
};

}  // namespace tarn
