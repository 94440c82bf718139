/*
 * Formats the reason once, so that the log line and the thrown exception carry the same text.
 */
#include "platform/AssertionHandler.h"

#include <cstdio>

#include "platform/SystemLog.h"

namespace tarn {

void AssertionHandler::handleFailure(std::string_view method, const void* object,
                                     std::string_view file, int line, std::string_view description,
                                     std::string_view detail) {
  // formatLogMessage ignores arguments left over, so a description without "%s" leaves the detail
  // out of both.
  std::string reason = formatLogMessage(description, {LogArgument(detail)});
  char address[32];
  std::snprintf(address, sizeof address, "%p", object);
  systemLog("*** Assertion failure in %s (object %s), %s:%s: %s", method, address, file,
            std::to_string(line), reason);
  throw InternalInconsistency(reason);
}

}  // namespace tarn
