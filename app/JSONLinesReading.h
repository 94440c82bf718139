#pragma once
// JSON documents read one after another: JSON Lines (one document a line), or documents simply
// concatenated with whitespace between. Each is handed over as soon as it ends, so that memory
// holds no more than the largest document, whatever the input's size. A document that is not
// JSON is handed over as nothing, then logged with the line where it starts, and reading goes
// on with the next line (with the document that opens the next line when its own line was
// cut short).
//
//   JSONLinesReader reader([](std::optional<Value> document) { print(document); });
//   reader.read("{\"a\":1}\n{\"a\":");
//   reader.read("2}\n[1,,2]\n[3]");   // {a:1}, {a:2}, nothing for line 3 (logged)
//   reader.finish();                   // [3], the last line
//   reader.failedCount();              // 1
//   *reader.firstFailure();            // "line 3: at line 3, column 4 (byte 20): Token ..."

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "values/Value.h"

namespace tarn {

class JSONLinesReader {
 public:
  using DocumentFound = std::function<void(std::optional<Value> document)>;

  explicit JSONLinesReader(DocumentFound found);
  ~JSONLinesReader();
  JSONLinesReader(const JSONLinesReader&) = delete;
  JSONLinesReader& operator=(const JSONLinesReader&) = delete;

  // The next piece of the input, of any size; the bytes need not outlive the call.
  void read(std::string_view piece);
  // The input has ended: a document left open is not JSON.
  void finish();

  size_t failedCount() const { return failed_; }
  // Where the first document that is not JSON starts, where it went wrong and why: "line 3: at
  // line 4, column 1 (byte 23): Token 'start of object' not expected after object value".
  const std::optional<std::string>& firstFailure() const { return firstFailure_; }

 private:
  struct Parsing;

  // A piece of one line, its line break included when `endsLine`.
  void readSegment(std::string_view segment, bool endsLine);
  // The document open since `startLine` is not JSON: logged, handed over as nothing, and the
  // reading goes on after it; gives where the segment goes on being read, or npos for the next
  // line.
  size_t failDocument(std::string_view segment, size_t startLine);
  void fail(size_t startLine, const std::string& where, const std::string& error);
  // Where the byte at `offset`, in the segment that starts at segmentStart_, stands.
  std::string positionOf(std::string_view segment, size_t offset) const;
  void endSegment(std::string_view segment, bool endsLine);

  DocumentFound found_;
  std::unique_ptr<Parsing> parsing_;
  size_t line_ = 1;                     // of the segment being read
  size_t segmentStart_ = 0;             // the segment's offset in the input
  size_t parsingStart_ = 0;             // the offset of the parser's first byte
  size_t documentLine_ = 1;             // where the open document starts
  size_t charactersBeforeSegment_ = 0;  // in the line, before the segment
  bool blankBeforeSegment_ = true;      // the line holds only whitespace before the segment
  bool skippingLine_ = false;           // after a failure, to the line's end
  // The line's last bytes before the segment (at most 64 KiB), where a token that a piece left
  // unfinished begins.
  std::string tail_;
  size_t tailStart_ = 0;
  size_t failed_ = 0;
  std::optional<std::string> firstFailure_;
};

}  // namespace tarn
