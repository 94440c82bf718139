#pragma once
// The lines the JSON writer logs, and a way to get its once-per-process line out of the way, for
// tests that check a command's log lines exactly.
//
//   useWriterOnce();                     // before the first capture
//   EXPECT_EQ(capture.lines(), (std::vector<std::string>{typeValueLine}));

#include "JSON3/TarnJsonWriter.h"
#include "platform/SystemLog.h"

namespace tarn {

inline constexpr const char* writerFirstUseLine =
    "+[TarnJsonStreamWriter initialize] NSCache supported";
inline constexpr const char* typeValueLine =
    "-[TarnJsonStreamWriter writeValue:] Type value passed, written as null";

// The writer logs once per process, at its first use; cases that capture start after that.
inline void useWriterOnce() {
  static const bool used = [] {
    ScopedLogCapture capture;
    JSONRepresentation(Value::array({}));
    return true;
  }();
  (void)used;
}

}  // namespace tarn
