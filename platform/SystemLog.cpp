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

#include "values/Lexical.h"

namespace tarn {

namespace {

bool mirroredToStandardError = true;

// Made on first use, so that nothing of the log runs before main.
std::string& programName() {
  static std::string name = "tarn";
  return name;
}

// The system log's socket, written as syslog(3) writes it but never waiting: a logger that is
// stuck or slow must not stall a command. A line the socket cannot take at once is dropped and
// counted, and the next line that gets through is preceded by one that says how many were lost.
class LogSocket {
 public:
  // False when the line was dropped.
  bool send(std::string_view message) {
    if (state_ == State::unopened) state_ = connected() ? State::open : State::unreachable;
    if (state_ == State::unreachable) return false;
    if (dropped_ > reported_ && sent(lossNotice())) reported_ = dropped_;
    if (sent(message)) return true;
    ++dropped_;
    return false;
  }

  void close() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
    state_ = State::unopened;
  }

  void setPath(std::string path) {
    close();
    path_ = std::move(path);
  }

  size_t dropped() const { return dropped_; }

 private:
  enum class State { unopened, open, unreachable };

  // Asked once: where nothing listens, trying again for every line would cost more than the
  // line itself.
  bool connected() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path_.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
      descriptor_ = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (descriptor_ < 0) continue;
      if (connect(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        stream_ = type == SOCK_STREAM;
        return true;
      }
      ::close(descriptor_);
      descriptor_ = -1;
    }
    return false;
  }

  std::string lossNotice() const {
    return std::to_string(dropped_ - reported_) +
           " earlier lines were dropped: the system log did not take them at once";
  }

  // The framing syslog(3) sends, "<13>Dec 21 09:25:05 tarn[PID]: MESSAGE" (user facility,
  // notice), with a NUL after each line on a stream socket.
  std::string framed(std::string_view message) const {
    const std::time_t now = std::time(nullptr);
    std::tm local;
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
    std::string line = "<" + std::to_string(LOG_USER | LOG_NOTICE) + ">" + stamp + " " +
                       programName() + "[" + std::to_string(getpid()) + "]: ";
    // A NUL would end the line for the logger, which reads C strings.
    for (char c : message) c == '\0' ? line.append("\\0") : line.append(1, c);
    if (stream_) line += '\0';
    return line;
  }

  bool sent(std::string_view message) {
    const std::string line = framed(message);
    const ssize_t written =
        ::send(descriptor_, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (written == ssize_t(line.size())) return true;
    // A stream cut inside a line has lost its framing; a logger that went away may come back.
    if (written >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS)) close();
    return false;
  }

  std::string path_ = _PATH_LOG;
  int descriptor_ = -1;
  bool stream_ = false;
  State state_ = State::unopened;
  size_t dropped_ = 0;
  size_t reported_ = 0;  // of the dropped lines, those a notice has told of
};

LogSocket& logSocket() {
  static LogSocket socket;
  return socket;
}

}  // namespace

// Lossless: a backslash and every control byte are escaped, so that each message has a line of
// its own and no two messages the same line.
void appendEscapedControls(std::string& line, std::string_view text, bool keepBackslashes) {
  for (size_t at = 0; at < text.size(); ++at) {
    const unsigned char c = text[at];
    // U+0080 to U+009F, the C1 controls, which a terminal may take as ESC sequences.
    const bool c1 = c == 0xC2 && at + 1 < text.size() &&
                    (static_cast<unsigned char>(text[at + 1]) & 0xE0) == 0x80;
    const char* escape = c == '\\' && !keepBackslashes ? "\\\\"
                         : c == '\n'                   ? "\\n"
                         : c == '\r'                   ? "\\r"
                         : c == '\t'                   ? "\\t"
                         : c == '\0'                   ? "\\0"
                                                       : nullptr;
    if (escape) {
      line += escape;
    } else if (c1) {
      char code[16];
      std::snprintf(code, sizeof code, "\\xC2\\x%02X",
                    unsigned(static_cast<unsigned char>(text[++at])));
      line += code;
    } else if (c >= 0x20 && c != 0x7F) {
      line += char(c);
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", unsigned(c));
      line += code;
    }
  }
}

namespace {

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
  appendEscapedControls(line, message);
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
  for (int back = 0; back < 3 && at > 0 && isContinuationByte(text[at]); ++back) --at;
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
  logSocket().send(message);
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
  logSocket().close();
  programName() = std::move(name);
}

bool isLogMirroredToStandardError() {
  std::lock_guard lock(sinkMutex);
  return mirroredToStandardError;
}

void setLogSocketPath(std::string path) {
  std::lock_guard lock(sinkMutex);
  logSocket().setPath(std::move(path));
}

size_t droppedSystemLogLines() {
  std::lock_guard lock(sinkMutex);
  return logSocket().dropped();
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
