#pragma once
// Checks the tokens of UTF-8 JSON text against JSON's structure and reports what it finds, event
// by event, to a delegate; it builds nothing itself. Input may come in pieces of any size.
//
//   class Printer final : public TarnJsonStreamParserDelegate {
//     void parserFoundArrayStart(TarnJsonStreamParser&) override { std::puts("["); }
//     void parserFoundNumber(TarnJsonStreamParser&, Value&& number) override {
//       std::puts(number.description().c_str());
//     }
//     ...  // the other seven events
//   };
//   Printer printer;
//   TarnJsonStreamParser parser;
//   parser.setDelegate(&printer);
//   parser.parse("[1, tr");      // ParseWaiting: "[" and 1 reported, "tr" held back
//   parser.parse("ue]");         // ParseComplete
//   // on ParseError *parser.error() says why: "Token 'number' not expected after array value"
//
// One outer-most array or object per text (unless supportMultipleDocuments), nested at most
// maxDepth (32) deep. A parser reads one text; after a failure every parse returns ParseError.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "JSON3/TarnJsonParseStatus.h"
#include "JSON3/TarnJsonStreamParserDelegate.h"
#include "JSON3/TarnJsonTokeniser.h"
#include "values/Value.h"

namespace tarn {

class TarnJsonStreamParserAdapter;
class TarnJsonStreamParserState;
namespace detail {
template <typename Events>
class ParserEvents;
}

class TarnJsonStreamParser {
 public:
  TarnJsonStreamParser();
  TarnJsonStreamParser(const TarnJsonStreamParser&) = delete;
  TarnJsonStreamParser& operator=(const TarnJsonStreamParser&) = delete;

  // Reads the next piece of the input. An unfinished token at its end is held back for the next
  // piece; the caller's bytes need not outlive the call.
  TarnJsonParseStatus parse(std::string_view data);

  // Tells the parser that the input has ended, and gives the final status. A token that the last
  // piece left unfinished after the outer-most container (the 2 of "[1]2", which might have gone
  // on) is refused as that token: the text does not end where its document does.
  TarnJsonParseStatus finish();

  bool supportMultipleDocuments() const noexcept { return _supportMultipleDocuments; }
  // When true, outer-most containers may follow one another, and parse never returns
  // ParseComplete.
  void setSupportMultipleDocuments(bool support) noexcept { _supportMultipleDocuments = support; }
  TarnJsonStreamParserDelegate* delegate() const noexcept;
  // Not owned; set before the first parse. Without a delegate the events go nowhere.
  void setDelegate(TarnJsonStreamParserDelegate* delegate) noexcept;
  size_t maxDepth() const noexcept { return _maxDepth; }
  void setMaxDepth(size_t maxDepth) noexcept { _maxDepth = maxDepth; }
  const std::optional<std::string>& error() const noexcept { return _error; }
  // A caller's own text (a copy) in its place, or none; the state is left as it is.
  void setError(std::optional<std::string> error) { _error = std::move(error); }
  // Where the input was refused: the offset, from the first byte of the first piece, of the
  // token that failed (or could not be taken); nothing before a failure.
  std::optional<size_t> errorOffset() const noexcept { return _errorOffset; }
  // Where the strings and numbers that the events carry keep their heap parts; by themselves
  // when none (the default). Not owned; set before the first parse.
  void setValueArena(ValueArena* arena) noexcept { _tokeniser.setValueArena(arena); }
  const TarnJsonStreamParserState* state() const noexcept { return _state; }
  void setState(const TarnJsonStreamParserState* state) noexcept { _state = state; }
  // One entry per open array or object: the state that was current when it opened.
  const std::vector<const TarnJsonStreamParserState*>& stateStack() const noexcept {
    return _stateStack;
  }

  // The name of a token kind in messages: "number", "start of array", ... A kind outside 1 to 11
  // is an internal inconsistency.
  const char* tokenName(TarnJsonTokenKind token) const;

  // The steps of parse for an opening bracket: report it and push the current state, or fail at
  // maxDepth with "Input depth exceeds max depth".
  void handleObjectStart();
  void handleArrayStart();
  void maxDepthError();

 private:
  template <typename Events>
  friend class detail::ParserEvents;
  // The grammar's walk over the buffered input, from the current state. The tree builder, the
  // delegate of nearly every parse, is called directly, so that its events inline into the walk;
  // any other delegate through its interface.
  template <typename Events>
  TarnJsonParseStatus walk(Events delegate);
  // handleObjectStart or handleArrayStart after the depth check, inlined into the walk.
  template <typename Delegate>
  void startContainer(Delegate& delegate, bool object);
  void notExpected(TarnJsonTokenKind token);
  // Records the offset of the byte at `index` of the buffer.
  void setErrorOffset(TarnJsonUTF8Stream::Cursor at, size_t index) noexcept;

  bool _supportMultipleDocuments = false;
  TarnJsonStreamParserDelegate* _delegate;
  TarnJsonStreamParserAdapter* _treeBuilder = nullptr;  // the delegate, when it is one
  TarnJsonTokeniser _tokeniser;
  std::vector<const TarnJsonStreamParserState*> _stateStack;
  const TarnJsonStreamParserState* _state;
  size_t _maxDepth = 32;
  std::optional<std::string> _error;
  size_t _bytesRead = 0;  // of every piece so far
  std::optional<size_t> _errorOffset;
};

}  // namespace tarn
