#include "app/JSONLinesReading.h"

#include <algorithm>

#include "JSON3/TarnJsonStreamParser.h"
#include "JSON3/TarnJsonStreamParserAdapter.h"
#include "host/text/TextEncoding.h"
#include "platform/SystemLog.h"

namespace tarn {

namespace {

// How much of a line, before the piece being read, is kept for the column of a token that
// began in it.
constexpr size_t keptTailBytes = size_t(1) << 16;

// What the reader's front says of a text that ends inside its document.
constexpr std::string_view endedEarly = "Unexpected end of input";

bool isBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

size_t characterCount(std::string_view text) {
  return size_t(std::count_if(text.begin(), text.end(), [](char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
  }));
}

}  // namespace

// One stream parser over documents one after another, its tree builder handing each finished
// document over; a new one takes over after a failure, which ends a stream parser for good.
struct JSONLinesReader::Parsing final : TarnJsonStreamParserAdapterDelegate {
  explicit Parsing(const DocumentFound& found) : found(found) {
    builder.setDelegate(this);
    parser.setDelegate(&builder);
    parser.setSupportMultipleDocuments(true);
  }
  void parserFoundArray(TarnJsonStreamParser&, Value&& array) override { take(std::move(array)); }
  void parserFoundObject(TarnJsonStreamParser&, Value&& object) override {
    take(std::move(object));
  }
  void take(Value&& document) {
    ++documents;
    found(std::move(document));
  }
  bool documentOpen() const { return !parser.stateStack().empty(); }

  const DocumentFound& found;
  TarnJsonStreamParserAdapter builder;
  TarnJsonStreamParser parser;
  size_t documents = 0;  // handed over so far
  bool fresh = true;     // nothing read yet
};

JSONLinesReader::JSONLinesReader(DocumentFound found)
    : found_(std::move(found)), parsing_(std::make_unique<Parsing>(found_)) {}

JSONLinesReader::~JSONLinesReader() = default;

void JSONLinesReader::read(std::string_view piece) {
  // Line by line, so that a document's start and a failure's place are known by their line.
  while (!piece.empty()) {
    const size_t lineBreak = piece.find('\n');
    const size_t length = lineBreak == std::string_view::npos ? piece.size() : lineBreak + 1;
    readSegment(piece.substr(0, length), lineBreak != std::string_view::npos);
    piece.remove_prefix(length);
  }
}

void JSONLinesReader::finish() {
  const std::string end = "at line " + std::to_string(line_) + ", column " +
                          std::to_string(charactersBeforeSegment_ + 1) + " (byte " +
                          std::to_string(segmentStart_) + ")";
  // A token at the very end might have gone on in a next piece: a line break ends it.
  if (!skippingLine_ && charactersBeforeSegment_ > 0) readSegment("\n", true);
  if (parsing_->documentOpen()) fail(documentLine_, end, std::string(endedEarly));
}

void JSONLinesReader::readSegment(std::string_view segment, bool endsLine) {
  if (skippingLine_) return endSegment(segment, endsLine);
  Parsing& parsing = *parsing_;
  if (parsing.fresh) parsingStart_ = segmentStart_;
  parsing.fresh = false;
  const bool openBefore = parsing.documentOpen();
  const size_t documentsBefore = parsing.documents;
  if (parsing.parser.parse(segment) == ParseError) {
    const bool sameDocument = openBefore && parsing.documents == documentsBefore;
    const size_t resume = failDocument(segment, sameDocument ? documentLine_ : line_);
    if (resume != std::string_view::npos) {
      endSegment(segment.substr(0, resume), false);  // the blanks before it, passed over
      return readSegment(segment.substr(resume), endsLine);
    }
    skippingLine_ = true;
    return endSegment(segment, endsLine);
  }
  if (parsing.documentOpen() && (!openBefore || parsing.documents != documentsBefore))
    documentLine_ = line_;
  endSegment(segment, endsLine);
}

size_t JSONLinesReader::failDocument(std::string_view segment, size_t startLine) {
  const TarnJsonStreamParser& parser = parsing_->parser;
  const size_t errorAt = parsingStart_ + parser.errorOffset().value_or(0);
  fail(startLine, positionOf(segment, errorAt), parser.error().value_or(std::string()));
  parsing_ = std::make_unique<Parsing>(found_);
  // A line cut short is followed by the next one's document, refused as a part of it.
  if (startLine == line_ || errorAt < segmentStart_) return std::string_view::npos;
  const size_t at = errorAt - segmentStart_;
  const bool opensLine = (segment[at] == '{' || segment[at] == '[') && blankBeforeSegment_ &&
                         isBlank(segment.substr(0, at));
  return opensLine ? at : std::string_view::npos;
}

void JSONLinesReader::fail(size_t startLine, const std::string& where, const std::string& error) {
  ++failed_;
  const std::string reason = where + ": " + error;
  found_(std::nullopt);
  systemLog("Failed to parse the JSON document of line %@: %@", std::to_string(startLine), reason);
  if (!firstFailure_) firstFailure_ = "line " + std::to_string(startLine) + ": " + reason;
}

std::string JSONLinesReader::positionOf(std::string_view segment, size_t offset) const {
  std::string where = "at line " + std::to_string(line_);
  if (offset >= segmentStart_)
    where += ", column " + std::to_string(charactersBeforeSegment_ +
                                          textPositionOf(segment, offset - segmentStart_).column);
  else if (offset >= tailStart_)  // a token that earlier pieces left unfinished
    where += ", column " +
             std::to_string(charactersBeforeSegment_ + 1 -
                            characterCount(std::string_view(tail_).substr(offset - tailStart_)));
  // A token begun further back than the tail kept has no column here.
  return where + " (byte " + std::to_string(offset) + ")";
}

void JSONLinesReader::endSegment(std::string_view segment, bool endsLine) {
  if (!endsLine) {
    charactersBeforeSegment_ += characterCount(segment);
    blankBeforeSegment_ = blankBeforeSegment_ && isBlank(segment);
    tail_ += segment;
    if (tail_.size() > keptTailBytes) {
      const size_t dropped = tail_.size() - keptTailBytes;
      tail_.erase(0, dropped);
      tailStart_ += dropped;
    }
    segmentStart_ += segment.size();
    return;
  }
  segmentStart_ += segment.size();
  ++line_;
  charactersBeforeSegment_ = 0;
  blankBeforeSegment_ = true;
  skippingLine_ = false;
  tail_.clear();
  tailStart_ = segmentStart_;
}

}  // namespace tarn
