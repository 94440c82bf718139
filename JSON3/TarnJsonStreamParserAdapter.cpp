#include "JSON3/TarnJsonStreamParserAdapter.h"

#include <cstdlib>
#include <cstring>

#include "platform/AssertionHandler.h"

namespace tarn {

namespace {

// Room for a document within the default nesting limit without growing.
constexpr size_t initialStackCapacity = 32;
constexpr size_t initialContentsCapacity = 256;

}  // namespace

template <typename Entry>
TarnJsonStreamParserAdapter::Scratch<Entry>::Scratch(size_t capacity)
    : _entries(static_cast<Entry*>(std::malloc(capacity * sizeof(Entry)))), _capacity(capacity) {
  if (!_entries) throw std::bad_alloc();
}

template <typename Entry>
TarnJsonStreamParserAdapter::Scratch<Entry>::~Scratch() {
  // Whatever a failed parse left open.
  for (size_t at = 0; at < _size; ++at) _entries[at].~Entry();
  std::free(_entries);
}

template <typename Entry>
void TarnJsonStreamParserAdapter::Scratch<Entry>::grow() {
  auto* entries = static_cast<Entry*>(std::malloc(2 * _capacity * sizeof(Entry)));
  if (!entries) throw std::bad_alloc();
  // Values and Members move by their bytes.
  std::memcpy(static_cast<void*>(entries), _entries, _size * sizeof(Entry));
  std::free(_entries);
  _entries = entries;
  _capacity *= 2;
}

template class TarnJsonStreamParserAdapter::Scratch<Value>;
template class TarnJsonStreamParserAdapter::Scratch<Member>;
template class TarnJsonStreamParserAdapter::Scratch<TarnJsonStreamParserAdapter::OpenContainer>;

TarnJsonStreamParserAdapter::TarnJsonStreamParserAdapter()
    : _keyStack(initialStackCapacity),
      _stack(initialStackCapacity),
      _elements(initialContentsCapacity),
      _members(initialContentsCapacity) {}

void TarnJsonStreamParserAdapter::foundOutsideContainer(TarnJsonStreamParser& parser,
                                                        Value&& value) {
  if (_currentType == ContainerObject)
    AssertionHandler::handleFailure("-[TarnJsonStreamParserAdapter parser:found:]", this,
                                    "JSON3/TarnJsonStreamParserAdapter", 96,
                                    "Invalid parameter not satisfying: %s", "keyStack.count");
  if (!_delegate) return;  // a value for no one is dropped, as a message to nil is
  if (value.isArray())
    _delegate->parserFoundArray(parser, std::move(value));
  else
    _delegate->parserFoundObject(parser, std::move(value));
}

void TarnJsonStreamParserAccumulator::parserFoundArray(TarnJsonStreamParser&, Value&& array) {
  _value = std::move(array);
}

void TarnJsonStreamParserAccumulator::parserFoundObject(TarnJsonStreamParser&, Value&& object) {
  _value = std::move(object);
}

}  // namespace tarn
