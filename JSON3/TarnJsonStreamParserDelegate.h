#pragma once
// The protocol of whatever receives a stream parser's events: on its own, so that a delegate (the
// tree builder among them) stands below the parser that calls it.
//
//   class Counter final : public TarnJsonStreamParserDelegate {
//     void parserFoundNumber(TarnJsonStreamParser&, Value&&) override { ++numbers; }
//     ...  // the other eight events
//   };

#include "values/Value.h"

namespace tarn {

class TarnJsonStreamParser;

// What the parser reports, in document order: a container's start before its contents and its end
// after them, and in an object every value (a scalar, or a whole container) right after its key.
// A key, string or number arrives as an rvalue in the parser's own slot: move it into your own
// storage to keep it, without a copy. A failure stops the events; those before it stay delivered.
// The parser does not own its delegate.
class TarnJsonStreamParserDelegate {
 public:
  virtual ~TarnJsonStreamParserDelegate() = default;

  virtual void parserFoundObjectStart(TarnJsonStreamParser& parser) = 0;
  // A member name: the next value event (or the next container) is its value.
  virtual void parserFoundObjectKey(TarnJsonStreamParser& parser, Value&& key) = 0;
  virtual void parserFoundObjectEnd(TarnJsonStreamParser& parser) = 0;
  virtual void parserFoundArrayStart(TarnJsonStreamParser& parser) = 0;
  virtual void parserFoundArrayEnd(TarnJsonStreamParser& parser) = 0;
  virtual void parserFoundBoolean(TarnJsonStreamParser& parser, bool value) = 0;
  virtual void parserFoundNull(TarnJsonStreamParser& parser) = 0;
  // A Number of kind UnsignedInteger, SignedInteger or Decimal.
  virtual void parserFoundNumber(TarnJsonStreamParser& parser, Value&& number) = 0;
  virtual void parserFoundString(TarnJsonStreamParser& parser, Value&& string) = 0;
};

}  // namespace tarn
