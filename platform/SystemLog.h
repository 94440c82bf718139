#pragma once
// The system log: one line per message, to syslog and mirrored on standard error.
//
//   systemLog("-JSONValue failed. Error is: %@", parser.error());
//   ScopedLogCapture capture;            // in tests: lines go to capture.lines() instead
//
// Formats take "%@" (a Value's description, or any text) and "%s" (text); "%%" is a percent sign.
// An absent value prints as "(null)". An argument longer than maximumLoggedArgumentBytes is cut
// to a prefix of that size followed by "... (N bytes in all)", so that a large body is never
// copied whole into a line.
//
// A program that links the library chooses where its lines go and the name they carry:
//
//   tarn::setLogProgramName("feedreader");      // "feedreader[pid:tid] ..." and syslog's ident
//   tarn::setLogSink([](const std::string& message) { myLog(message); });
//   tarn::setLogSink(nullptr);                  // no line goes anywhere
//   tarn::setLogSink(tarn::writeToSystemLog);   // back to the default

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "values/Value.h"

namespace tarn {

inline constexpr size_t maximumLoggedArgumentBytes = 64 * 1024;

// What fills one placeholder: the text, or its bounded prefix.
class LogArgument {
 public:
  LogArgument(std::string_view text) : text_(boundedText(text)) {}
  LogArgument(const char* text) : LogArgument(std::string_view(text ? text : "(null)")) {}
  LogArgument(const std::string& text) : LogArgument(std::string_view(text)) {}
  LogArgument(const Value& value) : LogArgument(value.description()) {}
  LogArgument(const std::optional<Value>& value)
      : LogArgument(value ? value->description() : std::string("(null)")) {}
  LogArgument(const std::optional<std::string>& text)
      : LogArgument(text ? std::string_view(*text) : std::string_view("(null)")) {}
  const std::string& text() const { return text_; }

 private:
  static std::string boundedText(std::string_view text);
  std::string text_;
};

std::string formatLogMessage(std::string_view format, std::initializer_list<LogArgument> arguments);

// Takes each message; an empty sink drops it.
using LogSink = std::function<void(const std::string& message)>;

// The text with its control characters (C0, DEL, and C1 as UTF-8 writes them) as \0, \n, \r,
// \t or \xHH, and each backslash as \\ unless kept, so that it stays on its line and cannot
// act on a terminal: the form of a log line on standard error.
void appendEscapedControls(std::string& line, std::string_view text, bool keepBackslashes = false);

// Writes one message through the current sink.
void systemLogMessage(const std::string& message);

template <typename... Arguments>
void systemLog(std::string_view format, const Arguments&... arguments) {
  systemLogMessage(formatLogMessage(format, {LogArgument(arguments)...}));
}

// The default sink: syslog (facility LOG_USER) and, unless turned off, standard error as
// "YYYY-MM-DD HH:MM:SS.mmm NAME[PID:TID] MESSAGE", where NUL, line breaks and the other control
// characters of the message are escaped ("\n", "\x1B") so that it stays one line.
// The system log is written without ever waiting: a line its socket cannot take at once (a
// logger that is stuck) is dropped and counted, and the next line that gets through is preceded
// by "N earlier lines were dropped: the system log did not take them at once".
void writeToSystemLog(const std::string& message);

// Where the default sink finds the system log's socket; "/dev/log" unless set.
void setLogSocketPath(std::string path);

// The lines the system log's socket could not take at once, since the process began.
size_t droppedSystemLogLines();

// Routes every later message to the sink, for the rest of the process.
void setLogSink(LogSink sink);

// The name the default sink's lines carry, and syslog's ident; "tarn" unless set.
void setLogProgramName(std::string name);

// Whether the default sink mirrors lines on standard error (they always reach syslog).
void setLogMirroredToStandardError(bool mirrored);
bool isLogMirroredToStandardError();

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
