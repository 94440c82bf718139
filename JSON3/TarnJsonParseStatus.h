#pragma once
// What a stream parser's parse and finish return, and what its states answer for the end of the
// input: on its own, so that the states and the grammar stand below the parser.
//
//   TarnJsonParseStatus status = parser.parse("[1, tr");   // ParseWaiting
//   if (parser.parse("ue]") == ParseComplete) use(accumulator.value());

namespace tarn {

enum TarnJsonParseStatus : int {
  ParseComplete = 0,  // the outer-most array or object is complete, and the input ended after it
  ParseWaiting = 1,   // the input ended before a document was complete; more may follow
  ParseError = 2,     // the parser failed; error() says why
};

}  // namespace tarn
