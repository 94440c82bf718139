#include "JSON3/TarnJsonStreamParserAdapter.h"

#include "platform/AssertionHandler.h"

namespace tarn {

namespace {

// Room for a document within the default nesting limit without growing.
constexpr size_t initialStackCapacity = 32;
constexpr size_t initialContentsCapacity = 256;

}  // namespace

TarnJsonStreamParserAdapter::TarnJsonStreamParserAdapter() {
  _keyStack.reserve(initialStackCapacity);
  _stack.reserve(initialStackCapacity);
  _elements.reserve(initialContentsCapacity);
  _members.reserve(initialContentsCapacity);
}

void TarnJsonStreamParserAdapter::open(TarnJsonContainerType type) {
  if (++_depth <= _levelsToSkip) return;
  _stack.push_back({type, type == ContainerArray ? _elements.size() : _members.size()});
  _currentType = type;
}

void TarnJsonStreamParserAdapter::close(TarnJsonStreamParser& parser) {
  if (_depth-- <= _levelsToSkip) return;
  size_t first = _stack.back().first;
  Value container;
  if (_currentType == ContainerArray) {
    std::span<Value> elements = std::span(_elements).subspan(first);
    container = _arena ? _arena->array(elements) : Value::array(elements);
    _elements.resize(first);
  } else {
    std::span<Member> members = std::span(_members).subspan(first);
    container = _arena ? _arena->dictionary(members) : Value::dictionary(members);
    _members.resize(first);
  }
  pop();
  parserFound(parser, std::move(container));
}

void TarnJsonStreamParserAdapter::pop() {
  _stack.pop_back();
  _currentType = _stack.empty() ? ContainerNone : _stack.back().type;
}

void TarnJsonStreamParserAdapter::parserFound(TarnJsonStreamParser& parser, Value&& value) {
  switch (_currentType) {
    case ContainerNone:
      if (value.isArray())
        _delegate->parserFoundArray(parser, std::move(value));
      else
        _delegate->parserFoundObject(parser, std::move(value));
      break;
    case ContainerArray: _elements.push_back(std::move(value)); break;
    case ContainerObject:
      if (_keyStack.empty())
        AssertionHandler::handleFailure("-[TarnJsonStreamParserAdapter parser:found:]", this,
                                        "JSON3/TarnJsonStreamParserAdapter", 96,
                                        "Invalid parameter not satisfying: %s", "keyStack.count");
      // A repeated key is resolved when the dictionary is made: the later value wins, in place.
      _members.push_back({std::move(_keyStack.back()), std::move(value)});
      _keyStack.pop_back();
      break;
  }
}

void TarnJsonStreamParserAdapter::parserFoundObjectStart(TarnJsonStreamParser&) {
  open(ContainerObject);
}

void TarnJsonStreamParserAdapter::parserFoundObjectKey(TarnJsonStreamParser&, Value&& key) {
  _keyStack.push_back(std::move(key));
}

void TarnJsonStreamParserAdapter::parserFoundObjectEnd(TarnJsonStreamParser& parser) {
  close(parser);
}

void TarnJsonStreamParserAdapter::parserFoundArrayStart(TarnJsonStreamParser&) {
  open(ContainerArray);
}

void TarnJsonStreamParserAdapter::parserFoundArrayEnd(TarnJsonStreamParser& parser) {
  close(parser);
}

void TarnJsonStreamParserAdapter::parserFoundBoolean(TarnJsonStreamParser& parser, bool value) {
  parserFound(parser, Value::booleanValue(value));
}

void TarnJsonStreamParserAdapter::parserFoundNull(TarnJsonStreamParser& parser) {
  parserFound(parser, Value::typeValue(missingValueCode));
}

void TarnJsonStreamParserAdapter::parserFoundNumber(TarnJsonStreamParser& parser, Value&& number) {
  parserFound(parser, std::move(number));
}

void TarnJsonStreamParserAdapter::parserFoundString(TarnJsonStreamParser& parser, Value&& string) {
  parserFound(parser, std::move(string));
}

void TarnJsonStreamParserAccumulator::parserFoundArray(TarnJsonStreamParser&, Value&& array) {
  _value = std::move(array);
}

void TarnJsonStreamParserAccumulator::parserFoundObject(TarnJsonStreamParser&, Value&& object) {
  _value = std::move(object);
}

}  // namespace tarn
