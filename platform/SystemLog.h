#pragma once
// The system log: one line per message, to syslog and mirrored on standard error.
//
//   systemLog("-JSONValue failed. Error is: %@", parser.error());
//   ScopedLogCapture capture;            // in tests: lines go to capture.lines() instead
//
// Formats take "%@" (a Value's description, or any text) and "%s" (text); "%%" is a percent sign.
// An absent value prints as "(null)".

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "values/Value.h"

namespace tarn {

// What fills one placeholder.
class LogArgument {
 public:
  LogArgument(std::string_view text) : text_(text) {}
  LogArgument(const char* text) : text_(text ? std::string(text) : std::string("(null)")) {}
  LogArgument(const std::string& text) : text_(text) {}
  LogArgument(const Value& value) : text_(value.description()) {}
  LogArgument(const std::optional<Value>& value)
      : text_(value ? value->description() : std::string("(null)")) {}
  LogArgument(const std::optional<std::string>& text) : text_(text ? *text : "(null)") {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

std::string formatLogMessage(std::string_view format, std::initializer_list<LogArgument> arguments);

using LogSink = std::function<void(const std::string& message)>;

// Writes one message through the current sink.
void systemLogMessage(const std::string& message);

template <typename... Arguments>
void systemLog(std::string_view format, const Arguments&... arguments) {
  systemLogMessage(formatLogMessage(format, {LogArgument(arguments)...}));
}

// Whether the default sink mirrors lines on standard error (they always reach syslog).
void setLogMirroredToStandardError(bool mirrored);

// Replaces the sink for its lifetime.
class ScopedLogSink {
 public:
  explicit ScopedLogSink(LogSink sink);
  ~ScopedLogSink();
  ScopedLogSink(const ScopedLogSink&) = delete;
  ScopedLogSink& operator=(const ScopedLogSink&) = delete;

 private:
  LogSink previous_;
};

// Keeps every message instead of writing it, for its lifetime; for tests.
class ScopedLogCapture {
 public:
  ScopedLogCapture();

  std::vector<std::string> lines() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  ScopedLogSink sink_;
};

}  // namespace tarn
