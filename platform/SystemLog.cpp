#include "platform/SystemLog.h"

#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <utility>

namespace tarn {

namespace {

bool mirroredToStandardError = true;

void defaultSink(const std::string& message) {
  static const bool opened = [] {
    openlog("tarn", 0, LOG_USER);
    return true;
  }();
  (void)opened;
  syslog(LOG_NOTICE, "%s", message.c_str());
  if (!mirroredToStandardError) return;

  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local;
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::fprintf(stderr, "%s.%03d tarn[%d:%ld] %s\n", stamp, int(milliseconds), int(getpid()),
               long(syscall(SYS_gettid)), message.c_str());
}

std::mutex sinkMutex;
LogSink currentSink = defaultSink;

}  // namespace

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

void systemLogMessage(const std::string& message) {
  std::lock_guard lock(sinkMutex);
  currentSink(message);
}

void setLogMirroredToStandardError(bool mirrored) {
  std::lock_guard lock(sinkMutex);
  mirroredToStandardError = mirrored;
}

ScopedLogSink::ScopedLogSink(LogSink sink) {
  std::lock_guard lock(sinkMutex);
  previous_ = std::exchange(currentSink, std::move(sink));
}

ScopedLogSink::~ScopedLogSink() {
  std::lock_guard lock(sinkMutex);
  currentSink = std::move(previous_);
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
