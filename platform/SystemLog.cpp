#include "platform/SystemLog.h"

#include <paths.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

namespace tarn {

namespace {

bool mirroredToStandardError = true;

// Made on first use, so that nothing of the log runs before main.
std::string& programName() {
  static std::string name = "tarn";
  return name;
}

// Whether syslog(3) can reach the log socket at all. Where it cannot, syslog(3) tries to connect
// again for every message, which costs more than the line itself, so it is asked once.
bool logSocketIsReachable() {
  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    const int probe = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (probe < 0) continue;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, _PATH_LOG, sizeof address.sun_path - 1);
    const bool connected =
        connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    if (connected) return true;
  }
  return false;
}

enum class SyslogState { unopened, open, unreachable };
SyslogState syslogState = SyslogState::unopened;

// One connection for the whole process, made with the first message.
bool syslogIsOpen() {
  if (syslogState == SyslogState::unopened) {
    syslogState = logSocketIsReachable() ? SyslogState::open : SyslogState::unreachable;
    if (syslogState == SyslogState::open) openlog(programName().c_str(), LOG_NDELAY, LOG_USER);
  }
  return syslogState == SyslogState::open;
}

// syslog(3) takes a C string, which a NUL would end.
std::string withNulEscaped(const std::string& message) {
  std::string escaped;
  escaped.reserve(message.size());
  for (char c : message) c == '\0' ? escaped.append("\\0") : escaped.append(1, c);
  return escaped;
}

void appendEscaped(std::string& line, std::string_view message) {
  for (unsigned char c : message) {
    if (c >= 0x20 && c != 0x7F) {
      line += char(c);
    } else if (c == '\t') {
      line += '\t';
    } else if (c == '\n' || c == '\r' || c == '\0') {
      line += '\\';
      line += c == '\n' ? 'n' : c == '\r' ? 'r' : '0';
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", unsigned(c));
      line += code;
    }
  }
}

std::string timeStamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local;
  localtime_r(&seconds, &local);
  char stamp[40];
  const size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(stamp + length, sizeof stamp - length, ".%03d", int(milliseconds));
  return stamp;
}

void writeToStandardError(const std::string& message) {
  std::string line = timeStamp();
  line += ' ';
  line += programName();
  line += '[' + std::to_string(getpid()) + ':' + std::to_string(long(syscall(SYS_gettid))) + "] ";
  appendEscaped(line, message);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::mutex sinkMutex;
LogSink& currentSink() {
  static LogSink sink = writeToSystemLog;
  return sink;
}

// The first byte of the UTF-8 sequence that holds the byte at `at`, so that a cut splits none.
size_t sequenceStart(std::string_view text, size_t at) {
  for (int back = 0; back < 3 && at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
       ++back)
    --at;
  return at;
}

}  // namespace

std::string LogArgument::boundedText(std::string_view text) {
  if (text.size() <= maximumLoggedArgumentBytes) return std::string(text);
  std::string prefix(text.substr(0, sequenceStart(text, maximumLoggedArgumentBytes)));
  prefix += "... (" + std::to_string(text.size()) + " bytes in all)";
  return prefix;
}

std::string formatLogMessage(std::string_view format,
                             std::initializer_list<LogArgument> arguments) {
  std::string message;
  auto next = arguments.begin();
  for (size_t at = 0; at < format.size(); ++at) {
    char c = format[at];
    if (c == '%' && at + 1 < format.size()) {
      char directive = format[at + 1];
      if (directive == '%') {
        message += '%';
        ++at;
        continue;
      }
      if ((directive == '@' || directive == 's') && next != arguments.end()) {
        message += (next++)->text();
        ++at;
        continue;
      }
    }
    message += c;
  }
  return message;
}

// Called with sinkMutex held, as every sink is: the state above is the lock's.
void writeToSystemLog(const std::string& message) {
  if (syslogIsOpen()) syslog(LOG_NOTICE, "%s", withNulEscaped(message).c_str());
  if (mirroredToStandardError) writeToStandardError(message);
}

void systemLogMessage(const std::string& message) {
  std::lock_guard lock(sinkMutex);
  if (LogSink& sink = currentSink()) sink(message);
}

void setLogSink(LogSink sink) {
  std::lock_guard lock(sinkMutex);
  currentSink() = std::move(sink);
}

void setLogProgramName(std::string name) {
  std::lock_guard lock(sinkMutex);
  if (syslogState == SyslogState::open) closelog();
  syslogState = SyslogState::unopened;
  programName() = std::move(name);
}

bool isLogMirroredToStandardError() {
  std::lock_guard lock(sinkMutex);
  return mirroredToStandardError;
}

void setLogMirroredToStandardError(bool mirrored) {
  std::lock_guard lock(sinkMutex);
  mirroredToStandardError = mirrored;
}

ScopedLogSink::ScopedLogSink(LogSink sink) {
  std::lock_guard lock(sinkMutex);
  previous_ = std::exchange(currentSink(), std::move(sink));
}

ScopedLogSink::~ScopedLogSink() {
  std::lock_guard lock(sinkMutex);
  currentSink() = std::move(previous_);
}

ScopedLogCapture::ScopedLogCapture()
    : sink_([this](const std::string& message) {
        std::lock_guard capture(mutex_);
        lines_.push_back(message);
      }) {}

std::vector<std::string> ScopedLogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

void ScopedLogCapture::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

}  // namespace tarn
