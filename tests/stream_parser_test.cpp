/*
 * Drives the JSON stream parser with whole and chopped-up input and checks the status, error text,
 * error offset and event order it gives. A recording delegate turns the parser's callbacks into a
 * list of strings, so a run can be compared with one expected list. Most tests are tables of cases
 * run in a loop, through a helper that makes a fresh parser or with a parser built in the loop.
 * The later tests call the state objects directly and compare them by address, which relies on
 * each state having one shared instance.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JSON3/TarnJsonStreamParser.h"
#include "JSON3/TarnJsonStreamParserState.h"
#include "platform/AssertionHandler.h"
#include "platform/SystemLog.h"

namespace tarn {
namespace {

using ::testing::HasSubstr;

// Logs every event as text: "{", "key:a", "}", "[", "]", "true", "null", "num:1.5", "str:b";
// takes strings and numbers over, as a tree builder would.
class RecordingDelegate final : public TarnJsonStreamParserDelegate {
 public:
  // Kept in arrival order and compared as a whole list, so a missing, extra or swapped callback
  // fails a test.
  std::vector<std::string> events;

  void parserFoundObjectStart(TarnJsonStreamParser&) override { events.push_back("{"); }
  // The key's text is copied into a std::string of its own, so the log stays valid once the Value
  // and the input buffer are gone. The tests that feed short-lived pieces depend on this.
  void parserFoundObjectKey(TarnJsonStreamParser&, Value&& key) override {
    Value taken = std::move(key);
    events.push_back("key:" + std::string(taken.string()));
  }
  void parserFoundObjectEnd(TarnJsonStreamParser&) override { events.push_back("}"); }
  void parserFoundArrayStart(TarnJsonStreamParser&) override { events.push_back("["); }
  void parserFoundArrayEnd(TarnJsonStreamParser&) override { events.push_back("]"); }
  void parserFoundBoolean(TarnJsonStreamParser&, bool value) override {
    events.push_back(value ? "true" : "false");
  }
  void parserFoundNull(TarnJsonStreamParser&) override { events.push_back("null"); }
  // Logs the number through description(), and the expected lists use the spelling of the input:
  // 1e2 gives "num:1e2", and 12345678901234567890 keeps all its digits.
  void parserFoundNumber(TarnJsonStreamParser&, Value&& number) override {
    Value taken = std::move(number);
    events.push_back("num:" + taken.description());
  }
  void parserFoundString(TarnJsonStreamParser&, Value&& string) override {
    Value taken = std::move(string);
    events.push_back("str:" + std::string(taken.string()));
  }
};

// Outcome of one run, held by value because the parser and delegate that produced it are locals of
// parseWhole. The error is nullopt when nothing failed.
struct Parsed {
  TarnJsonParseStatus status;
  std::optional<std::string> error;
  std::vector<std::string> events;
};

// Makes one parse call on a fresh parser and never calls finish(). A number at the very end of the
// input therefore stays pending: "[1,2" logs only num:1 and reports ParseWaiting. The delegate is
// declared before the parser, so it is destroyed after it and the parser's pointer stays valid
// throughout.
Parsed parseWhole(std::string_view input, size_t maxDepth = 32) {
  RecordingDelegate delegate;
  TarnJsonStreamParser parser;
  parser.setDelegate(&delegate);
  parser.setMaxDepth(maxDepth);
  TarnJsonParseStatus status = parser.parse(input);
  return {status, parser.error(), delegate.events};
}

using Events = std::vector<std::string>;

// Separates input that is merely unfinished from input that forms a document. Empty and blank
// input count as waiting, not as errors, and events already known are delivered before the
// document closes: "[true" gives "[" and "true" while still waiting.
TEST(TarnJsonStreamParser, CompleteAndWaitingDocuments) {
  struct Case {
    std::string input;
    TarnJsonParseStatus status;
    Events events;
  } cases[] = {
      {"", ParseWaiting, {}},
      {" \n\t", ParseWaiting, {}},
      {"[]", ParseComplete, {"[", "]"}},
      {"{}", ParseComplete, {"{", "}"}},
      {"[1] \n", ParseComplete, {"[", "num:1", "]"}},
      {"[true", ParseWaiting, {"[", "true"}},
      {"[1,2", ParseWaiting, {"[", "num:1"}},  // 2 is complete only once a byte follows it
      {"{\"a\":1", ParseWaiting, {"{", "key:a"}},
      {"{\"a\":null ", ParseWaiting, {"{", "key:a", "null"}},
      {"1", ParseWaiting, {}},  // a bare number that ends the input is never complete
      {"{\"a\":\"b\",\"c\":[\"d\",{\"e\":false}]}",
       ParseComplete,
       {"{", "key:a", "str:b", "key:c", "[", "str:d", "{", "key:e", "false", "}", "]", "}"}},
      {"[-1,1.5,1e2,12345678901234567890,\"\\u00e9\",null]",
       ParseComplete,
       {"[", "num:-1", "num:1.5", "num:1e2", "num:12345678901234567890", "str:\xC3\xA9", "null",
        "]"}},
  };
  for (const Case& c : cases) {
    Parsed parsed = parseWhole(c.input);
    EXPECT_EQ(parsed.status, c.status) << c.input;
    // Waiting must leave the error unset too, so a caller can tell it from failure by either
    // value.
    EXPECT_EQ(parsed.error, std::nullopt) << c.input;
    EXPECT_EQ(parsed.events, c.events) << c.input;
  }
}

// The expected text joins the token's name with the name of the state that refused it: "[1,]" puts
// 'end of array' together with "as array value". Renaming either one changes these messages.
// Numbers under test are followed by another byte, as in "1 " or "{} 1 ", because a number that
// ends the input would leave parse waiting instead of refusing it.
TEST(TarnJsonStreamParser, EveryRejectionNamesTheTokenAndThePlace) {
  struct Case {
    std::string input;
    std::string error;
  } cases[] = {
      {"1 ", "Token 'number' not expected before outer-most array or object"},
      {"\"a\"", "Token 'string' not expected before outer-most array or object"},
      {"true", "Token 'boolean' not expected before outer-most array or object"},
      {"false", "Token 'boolean' not expected before outer-most array or object"},
      {"null", "Token 'null' not expected before outer-most array or object"},
      {"]", "Token 'end of array' not expected before outer-most array or object"},
      {"[1,]", "Token 'end of array' not expected as array value"},
      {"[,1]", "Token 'value separator' not expected at array start"},
      {"[:]", "Token 'key-value separator' not expected at array start"},
      {"[1 2]", "Token 'number' not expected after array value"},
      {"[1,,2]", "Token 'value separator' not expected as array value"},
      {"{1:2}", "Token 'number' not expected at beginning of object"},
      {"{[]:2}", "Token 'start of array' not expected at beginning of object"},
      {"{\"a\" 1}", "Token 'number' not expected after object key"},
      {"{\"a\":}", "Token 'end of object' not expected as object value"},
      {"{\"a\"::1}", "Token 'key-value separator' not expected as object value"},
      {"{\"a\":1,}", "Token 'end of object' not expected in place of object key"},
      {"{\"a\":1,{", "Token 'start of object' not expected in place of object key"},
      {"{\"a\":1 \"b\":2}", "Token 'string' not expected after object value"},
      {"[1}", "Token 'end of object' not expected after array value"},
      {"{\"a\":1]", "Token 'end of array' not expected after object value"},
      {"[1] [2]", "Token 'start of array' not expected after outer-most array or object"},
      {"[1]]", "Token 'end of array' not expected after outer-most array or object"},
      {"{} 1 ", "Token 'number' not expected after outer-most array or object"},
      // Lexical faults pass the tokeniser's own text on.
      {"[01]", "Leading zero is illegal in number"},
      {"[1] x", "Illegal start of token [x]"},
  };
  for (const Case& c : cases) {
    Parsed parsed = parseWhole(c.input);
    EXPECT_EQ(parsed.status, ParseError) << c.input;
    EXPECT_EQ(parsed.error, c.error) << c.input;
  }
}

// The limit is inclusive. With the default of 32, nested(32) gives 32 start and 32 end events, 64
// in all, while the 33rd bracket of nested(33) fails before its own event is sent.
TEST(TarnJsonStreamParser, NestingStopsAtMaxDepth) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  Parsed deepest = parseWhole(nested(32));
  EXPECT_EQ(deepest.status, ParseComplete);
  EXPECT_EQ(deepest.events.size(), 64u);

  Parsed tooDeep = parseWhole(nested(33));
  EXPECT_EQ(tooDeep.status, ParseError);
  EXPECT_EQ(tooDeep.error, "Input depth exceeds max depth");
  EXPECT_EQ(tooDeep.events, Events(32, "[")) << "exactly 32 start events, then nothing";

  // Objects count alike.
  std::string objects;
  // Each round opens an object and an array, so 16 rounds reach depth 32. One more "{" would be
  // level 33 and fails, whereas "1" opens no level and only waits for the byte that ends the
  // number.
  for (int level = 0; level < 16; ++level) objects += "{\"k\":[";
  EXPECT_EQ(parseWhole(objects + "{").error, "Input depth exceeds max depth");
  EXPECT_EQ(parseWhole(objects + "1").status, ParseWaiting);

  // A limit of 0 does not mean unlimited: the first bracket is already too deep, and no event is
  // sent for it.
  Parsed none = parseWhole("[]", 0);
  EXPECT_EQ(none.status, ParseError);
  EXPECT_EQ(none.error, "Input depth exceeds max depth");
  EXPECT_EQ(none.events, Events{});
  EXPECT_EQ(parseWhole("{}", 0).error, "Input depth exceeds max depth");
  EXPECT_EQ(parseWhole("[[]]", 1).error, "Input depth exceeds max depth");
  EXPECT_EQ(parseWhole(nested(40), 40).status, ParseComplete);
}

// Calls the opening handlers directly, without any input. Each successful one pushes the state
// being left and then enters the new one, so the current state is not on the stack: after "{" and
// "[" the stack holds Start and ObjectStart while ArrayStart is current.
TEST(TarnJsonStreamParser, OpeningStepsPushTheStateUpToMaxDepth) {
  RecordingDelegate delegate;
  TarnJsonStreamParser parser;
  parser.setDelegate(&delegate);
  parser.setMaxDepth(2);
  parser.handleObjectStart();
  EXPECT_EQ(parser.state(), TarnJsonStreamParserStateObjectStart::sharedInstance());
  parser.handleArrayStart();
  EXPECT_EQ(parser.state(), TarnJsonStreamParserStateArrayStart::sharedInstance());
  EXPECT_EQ(parser.stateStack(), (std::vector<const TarnJsonStreamParserState*>{
                                     TarnJsonStreamParserStateStart::sharedInstance(),
                                     TarnJsonStreamParserStateObjectStart::sharedInstance()}));
  // The stack already holds two entries, equal to the limit, so this third opening must switch to
  // the error state without pushing a state or notifying the delegate.
  parser.handleArrayStart();
  EXPECT_EQ(parser.state(), TarnJsonStreamParserStateError::sharedInstance());
  EXPECT_EQ(parser.error(), "Input depth exceeds max depth");
  EXPECT_EQ(parser.stateStack().size(), 2u) << "nothing pushed at the limit";
  EXPECT_EQ(delegate.events, (Events{"{", "["}));
}

// Once parsing has failed, the parser cannot be used for new input: valid data and even an empty
// piece return ParseError, with no further events and the first message kept.
TEST(TarnJsonStreamParser, AFailureIsFinal) {
  RecordingDelegate delegate;
  TarnJsonStreamParser parser;
  parser.setDelegate(&delegate);
  EXPECT_EQ(parser.parse("[1,]"), ParseError);
  Events before = delegate.events;
  EXPECT_EQ(parser.parse("[]"), ParseError);
  EXPECT_EQ(parser.parse(""), ParseError);
  EXPECT_EQ(delegate.events, before) << "no token of the later data is read";
  EXPECT_EQ(parser.error(), "Token 'end of array' not expected as array value");
  EXPECT_EQ(parser.state(), TarnJsonStreamParserStateError::sharedInstance());
  // setError replaces the stored text even after a failure. The following parse must return early
  // without writing its own message over it.
  parser.setError("set by the caller");
  EXPECT_EQ(parser.parse("]"), ParseError);
  EXPECT_EQ(parser.error(), "set by the caller") << "a later call leaves the text as it is";
}

// finish() settles what parse alone has to leave open. In "[1]" followed by "2", more digits could
// still come, so the number is refused only when the input is declared over. Before any document
// has closed, as with "[1" or "42", finish() still answers ParseWaiting, and an error found
// earlier is returned unchanged.
TEST(TarnJsonStreamParser, FinishRefusesATokenLeftUnfinishedAfterTheDocument) {
  struct Case {
    std::vector<std::string> pieces;
    TarnJsonParseStatus status;
    const char* error;
  } cases[] = {
      {{"[1]", "2"}, ParseError, "Token 'number' not expected after outer-most array or object"},
      {{"{}t"}, ParseError, "Token 'boolean' not expected after outer-most array or object"},
      {{"[1] \n"}, ParseComplete, nullptr},
      {{"[1"}, ParseWaiting, nullptr},
      {{"42"}, ParseWaiting, nullptr},
      {{"[1,]"}, ParseError, "Token 'end of array' not expected as array value"},
  };
  for (const Case& c : cases) {
    TarnJsonStreamParser parser;
    // The results are dropped on purpose; only the status from finish() and the stored error count
    // here.
    for (const std::string& piece : c.pieces) parser.parse(piece);
    EXPECT_EQ(parser.finish(), c.status) << c.pieces.back();
    // A null pointer in the table stands for no error and becomes nullopt. Building a std::string
    // from it would be undefined behaviour.
    EXPECT_EQ(parser.error(), c.error ? std::optional<std::string>(c.error) : std::nullopt)
        << c.pieces.back();
  }
}

// Cuts one document at every piece size from a single byte up to its full length. The small sizes
// split numbers, literals, escapes, the surrogate pair and the two-byte UTF-8 character across
// calls, and the events must still match those of a single call.
TEST(TarnJsonStreamParser, PiecesOfEverySizeGiveTheSameEvents) {
  const std::string document =
      "{\"name\": \"caf\xC3\xA9\", \"list\": [1, -2.5e-3, true, false, null, \"\\uD834\\uDD1E\","
      " 12345678901234567890.5, [], {}], \"nested\": {\"a\": {\"b\": [\"x\\ty\"]}},"
      " \"long\": \"" +
      std::string(50, 'z') + "\\\"\"}  ";
  const Parsed whole = parseWhole(document);
  ASSERT_EQ(whole.status, ParseComplete);
  ASSERT_EQ(whole.events.size(), 30u);
  // Only spaces follow the outer object's closing brace, so the last '}' in the text is the byte
  // that completes the document.
  const size_t closingBrace = document.rfind('}');
  for (size_t size = 1; size <= document.size(); ++size) {
    RecordingDelegate delegate;
    TarnJsonStreamParser parser;
    parser.setDelegate(&delegate);
    TarnJsonParseStatus status = ParseWaiting;
    for (size_t at = 0; at < document.size(); at += size) {
      // Each piece is a buffer of its own that is gone before the next one comes.
      std::string piece = document.substr(at, size);
      status = parser.parse(piece);
      // at + size is one past the piece's last byte. With the brace at offset 10 and pieces of 5,
      // the piece at 5 ends before it (10 <= 10, waiting) and the piece at 10 contains it (15 >
      // 10, complete). Trailing spaces must keep the status complete.
      EXPECT_EQ(status, at + size <= closingBrace ? ParseWaiting : ParseComplete)
          << "size " << size << " at " << at;
      // Overwrites the buffer after the call, so a parser that kept pointing into it instead of
      // copying would produce '#' characters in later events.
      piece.assign(piece.size(), '#');
    }
    EXPECT_EQ(status, ParseComplete) << "size " << size;
    EXPECT_EQ(delegate.events, whole.events) << "size " << size;
  }
}

// Offsets are zero-based and run from the start of all input, not of the current piece. In "[1 2]"
// the refused 2 is at 3 whether the text comes whole or byte by byte. For a bad escape such as in
// "[\"ab\\q\"]" the answer is 1, the opening quotation mark of the string, not the backslash.
TEST(TarnJsonStreamParser, TheErrorOffsetIsWhereTheRefusedTokenStartsInPiecesOfEverySize) {
  struct Case {
    std::string input;
    size_t offset;
  } cases[] = {
      {"[1,]", 3},
      {"[1 2]", 3},
      {"[1,  \n ,2]", 7},          // past the whitespace before the token
      {"[\"\xC3\xA9\", 1 2]", 9},  // counted in bytes
      {"{\"a\"::1}", 5},
      {"{\"a\":1 \"b\":2}", 7},
      {"  \n 1 ", 4},
      {"[1] x", 4},  // a lexical fault: where its token starts
      {"[\"ab\\q\"]", 1},
      {"[\"\\uD834abcdefg\"]", 1},
      {"[01]", 1},
      {"[1]2", 3},  // refused only when the input has ended
      // Tokens read whole before they are refused: found again from their end.
      {"[true1]", 5},
      {"[false-1]", 6},
      {"[true1e-5]", 5},
      {"[1-2]", 2},
      {"[1e5-2]", 4},
      {"[1 -0.5e+3]", 3},
      {"[1]1e-5", 3},
      {"[\"a\\\"b\" \"c\"]", 8},  // past an escaped quotation mark
      {"[\"a\\\\\" \"c\"]", 7},   // an escaped backslash before the closing mark
      {"[\"\" \"\"]", 4},
      {"[1 null]", 3},
      {"[1 false]", 3},
      {"{\"a\":1 \"\\u00e9\":2}", 7},
      {std::string(33, '[') + "]", 32},  // the bracket past the depth limit
  };
  for (const Case& c : cases) {
    for (size_t size = 1; size <= c.input.size(); ++size) {
      TarnJsonStreamParser parser;
      TarnJsonParseStatus status = ParseWaiting;
      // Stops at the first failure. The last piece may be shorter, since substr cuts it at the end
      // of the input.
      for (size_t at = 0; at < c.input.size() && status != ParseError; at += size)
        status = parser.parse(c.input.substr(at, size));
      // Needed for input such as "[1]2", where parse can only wait on the trailing number. If
      // parse has already failed, its result is kept.
      if (status != ParseError) status = parser.finish();
      EXPECT_EQ(status, ParseError) << c.input << ", pieces of " << size;
      EXPECT_EQ(parser.errorOffset(), c.offset) << c.input << ", pieces of " << size;
    }
  }
  TarnJsonStreamParser parser;
  EXPECT_EQ(parser.parse("[1, 2"), ParseWaiting);
  EXPECT_EQ(parser.errorOffset(), std::nullopt) << "no failure, no offset";
}

// With multiple documents allowed, a closed document leads back to the start state instead of the
// complete one. That is why parse keeps answering ParseWaiting, and why the stray 3 is reported as
// "before" rather than "after" the outermost value. The space behind the 3 ends the number so that
// it can be refused at once.
TEST(TarnJsonStreamParser, MultipleDocumentsFollowOneAnother) {
  RecordingDelegate delegate;
  TarnJsonStreamParser parser;
  parser.setDelegate(&delegate);
  parser.setSupportMultipleDocuments(true);
  EXPECT_EQ(parser.parse("[1] {\"a\":2}"), ParseWaiting);
  EXPECT_EQ(parser.parse("[]"), ParseWaiting) << "never complete";
  EXPECT_EQ(delegate.events, (Events{"[", "num:1", "]", "{", "key:a", "num:2", "}", "[", "]"}));
  EXPECT_EQ(parser.parse(" 3 "), ParseError);
  EXPECT_EQ(parser.error(), "Token 'number' not expected before outer-most array or object");

  // Without the setting, which is off by default, a second document is an error.
  EXPECT_EQ(parseWhole("[1] {}").error,
            "Token 'start of object' not expected after outer-most array or object");
}

// A delegate is optional: parsing runs to the end and still reports its status when none is set.
TEST(TarnJsonStreamParser, WorksWithoutADelegate) {
  TarnJsonStreamParser parser;
  EXPECT_EQ(parser.delegate(), nullptr);
  EXPECT_EQ(parser.parse("{\"a\":[1,\"b\",true,null]}"), ParseComplete);
  RecordingDelegate delegate;
  parser.setDelegate(&delegate);
  EXPECT_EQ(parser.delegate(), &delegate);
}

TEST(TarnJsonStreamParser, StartsWithItsDefaults) {
  TarnJsonStreamParser parser;
  EXPECT_EQ(parser.maxDepth(), 32u);
  EXPECT_FALSE(parser.supportMultipleDocuments());
  EXPECT_EQ(parser.error(), std::nullopt);
  EXPECT_EQ(parser.state(), TarnJsonStreamParserStateStart::sharedInstance());
  // The start state is current but not on the stack, which fills only as brackets open. Its
  // capacity already covers the default depth of 32; the check is for at least that much because a
  // vector may reserve more.
  EXPECT_TRUE(parser.stateStack().empty());
  EXPECT_GE(parser.stateStack().capacity(), 32u);
}

TEST(TarnJsonStreamParser, TokenNamesAndTheirFallback) {
  TarnJsonStreamParser parser;
  const char* names[] = {"start of array",
                         "end of array",
                         "start of object",
                         "end of object",
                         "value separator",
                         "key-value separator",
                         "number",
                         "string",
                         "boolean",
                         "boolean",
                         "null"};
  // Kinds 1 to 11 are contiguous, so kind - 1 indexes the table. "boolean" appears twice because
  // two kinds share that name.
  for (int kind = TokenArrayStart; kind <= TokenNull; ++kind)
    EXPECT_STREQ(parser.tokenName(TarnJsonTokenKind(kind)), names[kind - 1]) << kind;

  // Kinds without a name, including the out-of-range 12, must throw rather than return some text.
  // The capture is created anew for each kind, so exactly one logged line is expected every time.
  for (TarnJsonTokenKind kind : {TokenError, TokenEndOfInput, TarnJsonTokenKind(12)}) {
    ScopedLogCapture capture;
    EXPECT_THROW(parser.tokenName(kind), InternalInconsistency) << kind;
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_THAT(capture.lines()[0],
                HasSubstr("JSON3/TarnJsonStreamParser:117: Should not get here"));
  }
}

// Per state: its shared instance, the tokens it accepts, its name, whether a string is a key, what
// parse returns at the end of input in it, and where each accepted token moves it.
TEST(TarnJsonStreamParserState, EachStateAnswersAsItsTableSays) {
  using Start = TarnJsonStreamParserStateStart;
  using Complete = TarnJsonStreamParserStateComplete;
  using Error = TarnJsonStreamParserStateError;
  using ObjectStart = TarnJsonStreamParserStateObjectStart;
  using ObjectGotKey = TarnJsonStreamParserStateObjectGotKey;
  using ObjectSeparator = TarnJsonStreamParserStateObjectSeparator;
  using ObjectGotValue = TarnJsonStreamParserStateObjectGotValue;
  using ObjectNeedKey = TarnJsonStreamParserStateObjectNeedKey;
  using ArrayStart = TarnJsonStreamParserStateArrayStart;
  using ArrayGotValue = TarnJsonStreamParserStateArrayGotValue;
  using ArrayNeedValue = TarnJsonStreamParserStateArrayNeedValue;
  using Successors = std::vector<const TarnJsonStreamParserState*>;
  struct Case {
    const TarnJsonStreamParserState* state;
    // Written as ascending numbers separated by single spaces, the form in which the loop below
    // rebuilds it, so the two can be compared as plain strings.
    std::string accepts;  // token kinds 1 to 11
    const char* name;
    bool needKey;
    // What parserShouldReturn gives when asked of this state.
    TarnJsonParseStatus atEnd;
    // The state after each accepted token, in the order of `accepts`; none for no change.
    Successors next;
  } cases[] = {
      {Start::sharedInstance(),
       "1 3",
       "before outer-most array or object",
       false,
       ParseWaiting,
       {ArrayStart::sharedInstance(), ObjectStart::sharedInstance()}},
      {Complete::sharedInstance(),
       "",
       "after outer-most array or object",
       false,
       ParseComplete,
       {}},
      {Error::sharedInstance(), "", "in error", false, ParseError, {}},
      {ObjectStart::sharedInstance(),
       "4 8",
       "at beginning of object",
       true,
       ParseWaiting,
       {ObjectGotKey::sharedInstance(), ObjectGotKey::sharedInstance()}},
      {ObjectGotKey::sharedInstance(),
       "6",
       "after object key",
       false,
       ParseWaiting,
       {ObjectSeparator::sharedInstance()}},
      {ObjectSeparator::sharedInstance(), "1 3 7 8 9 10 11", "as object value", false, ParseWaiting,
       Successors(7, ObjectGotValue::sharedInstance())},
      {ObjectGotValue::sharedInstance(),
       "4 5",
       "after object value",
       false,
       ParseWaiting,
       {ObjectNeedKey::sharedInstance(), ObjectNeedKey::sharedInstance()}},
      {ObjectNeedKey::sharedInstance(),
       "8",
       "in place of object key",
       true,
       ParseWaiting,
       {ObjectGotKey::sharedInstance()}},
      {ArrayStart::sharedInstance(), "1 2 3 7 8 9 10 11", "at array start", false, ParseWaiting,
       Successors(8, ArrayGotValue::sharedInstance())},
      {ArrayGotValue::sharedInstance(),
       "2 5",
       "after array value",
       false,
       ParseWaiting,
       {nullptr, ArrayNeedValue::sharedInstance()}},
      {ArrayNeedValue::sharedInstance(), "1 3 7 8 9 10 11", "as array value", false, ParseWaiting,
       Successors(7, ArrayGotValue::sharedInstance())},
  };
  TarnJsonStreamParser parser;
  for (const Case& c : cases) {
    std::string accepts;
    Successors next;
    for (int kind = TokenArrayStart; kind <= TokenNull; ++kind) {
      // Transitions are tried only for accepted tokens, which keeps `next` in step with `accepts`.
      if (!c.state->parserShouldAcceptToken(parser, TarnJsonTokenKind(kind))) continue;
      accepts += (accepts.empty() ? "" : " ") + std::to_string(kind);
      // Presets a state that no accepted token in the table leads to, so finding it afterwards
      // means the transition changed nothing. For ArrayGotValue, token 2 leaves the marker and is
      // recorded as nullptr, while token 5 gives ArrayNeedValue. A new transition to Complete
      // would need a different marker.
      const TarnJsonStreamParserState* marker = Complete::sharedInstance();
      parser.setState(marker);
      c.state->parserShouldTransitionTo(parser, TarnJsonTokenKind(kind));
      next.push_back(parser.state() == marker ? nullptr : parser.state());
    }
    EXPECT_EQ(accepts, c.accepts) << c.name;
    EXPECT_EQ(next, c.next) << c.name;
    EXPECT_STREQ(c.state->name(), c.name);
    EXPECT_EQ(c.state->needKey(), c.needKey) << c.name;
    // The answer must come from c.state itself, since the parser is still in whatever state the
    // loop above left it.
    EXPECT_EQ(c.state->parserShouldReturn(parser), c.atEnd) << c.name;
    // These two kinds lie outside the 1 to 11 loop and must be refused by every state.
    EXPECT_FALSE(c.state->parserShouldAcceptToken(parser, TokenError)) << c.name;
    EXPECT_FALSE(c.state->parserShouldAcceptToken(parser, TokenEndOfInput)) << c.name;
  }
}

// Start refuses closing tokens as input, yet its transition handles them: they lead to Complete,
// or back to Start when several documents are allowed. End of input changes nothing, and a number
// leads to the error state.
TEST(TarnJsonStreamParserState, StartClosesTheDocumentUnlessMoreMayFollow) {
  TarnJsonStreamParser parser;
  const TarnJsonStreamParserState* start = TarnJsonStreamParserStateStart::sharedInstance();
  struct Case {
    TarnJsonTokenKind token;
    bool multiple;
    const TarnJsonStreamParserState* next;
  } cases[] = {
      {TokenArrayEnd, false, TarnJsonStreamParserStateComplete::sharedInstance()},
      {TokenObjectEnd, false, TarnJsonStreamParserStateComplete::sharedInstance()},
      {TokenArrayEnd, true, start},
      {TokenObjectEnd, true, start},
      {TokenEndOfInput, false, start},
      {TokenNumber, false, TarnJsonStreamParserStateError::sharedInstance()},
  };
  for (const Case& c : cases) {
    // Resets the parser for each case. Without this, a state left by an earlier case could hide a
    // transition that did nothing, and the end-of-input case expects exactly that.
    parser.setState(start);
    parser.setSupportMultipleDocuments(c.multiple);
    start->parserShouldTransitionTo(parser, c.token);
    EXPECT_EQ(parser.state(), c.next) << c.token << (c.multiple ? " with multiple documents" : "");
  }
  // The other tests compare states by pointer, which holds only if repeated calls return the same
  // object.
  EXPECT_EQ(TarnJsonStreamParserStateStart::sharedInstance(), start) << "one shared instance";
}

}  // namespace
}  // namespace tarn
