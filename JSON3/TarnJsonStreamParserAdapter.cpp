/*
 * Gives the tree builder its virtual interface: each event wraps the adapter in a short-lived
 * TreeBuilderEvents and forwards to it. What must last from one event to the next is kept in the
 * TreeBuilderState that the adapter owns. A finished outer-most value leaves through the adapter's
 * delegate, for which the accumulator is a ready-made choice that keeps the latest one.
 */
#include "JSON3/TarnJsonStreamParserAdapter.h"

#include "JSON3/impl/TarnJsonStreamParserAdapter.h"
#include "platform/AssertionHandler.h"

namespace tarn {

namespace detail {

// Runs while the adapter itself is still being constructed, so the pointer is only stored here. It
// stays good because the adapter can be neither copied nor moved.
TreeBuilderState::TreeBuilderState(const TarnJsonStreamParserAdapter* adapter)
    : adapter(adapter),
      keyStack(initialStackCapacity),
      stack(initialStackCapacity),
      elements(initialContentsCapacity),
      members(initialContentsCapacity) {}

// Takes a value that no open container receives. Inside an object that is an inconsistency, since
// a member's value needs a key waiting for it, and it is reported as a failed assertion.
void TreeBuilderEvents::foundOutsideContainer(TarnJsonStreamParser& parser, Value&& value) {
  if (_builder.currentType == ContainerObject)
    AssertionHandler::handleFailure("-[TarnJsonStreamParserAdapter parser:found:]",
                                    _builder.adapter, "JSON3/TarnJsonStreamParserAdapter", 96,
                                    "Invalid parameter not satisfying: %s", "keyStack.count");
  if (!_builder.delegate) return;  // a value for no one is dropped, as a message to nil is
  // Scalars take the second branch too: with one level skipped, [1,[2]] sends 1 to
  // parserFoundObject and [2] to parserFoundArray.
  if (value.isArray())
    _builder.delegate->parserFoundArray(parser, std::move(value));
  else
    _builder.delegate->parserFoundObject(parser, std::move(value));
}

}  // namespace detail

TarnJsonStreamParserAdapter::TarnJsonStreamParserAdapter()
    : _builder(std::make_unique<detail::TreeBuilderState>(this)) {}

// Defined here because the header only declares TreeBuilderState, and unique_ptr needs the
// complete type to delete it.
TarnJsonStreamParserAdapter::~TarnJsonStreamParserAdapter() = default;

TarnJsonStreamParserAdapterDelegate* TarnJsonStreamParserAdapter::delegate() const noexcept {
  return _builder->delegate;
}

void TarnJsonStreamParserAdapter::setDelegate(
    TarnJsonStreamParserAdapterDelegate* delegate) noexcept {
  // Null is accepted: finished outer-most values are then dropped.
  _builder->delegate = delegate;
}

size_t TarnJsonStreamParserAdapter::levelsToSkip() const noexcept { return _builder->levelsToSkip; }

void TarnJsonStreamParserAdapter::setLevelsToSkip(size_t levels) noexcept {
  _builder->levelsToSkip = levels;
}

void TarnJsonStreamParserAdapter::setValueArena(ValueArena* arena) noexcept {
  _builder->arena = arena;
}

TarnJsonContainerType TarnJsonStreamParserAdapter::currentType() const noexcept {
  return _builder->currentType;
}

size_t TarnJsonStreamParserAdapter::depth() const noexcept { return _builder->depth; }

void TarnJsonStreamParserAdapter::pop() { detail::TreeBuilderEvents(*this).pop(); }

void TarnJsonStreamParserAdapter::parserFound(TarnJsonStreamParser& parser, Value&& value) {
  detail::TreeBuilderEvents(*this).parserFound(parser, std::move(value));
}

void TarnJsonStreamParserAdapter::parserFoundObjectStart(TarnJsonStreamParser& parser) {
  detail::TreeBuilderEvents(*this).parserFoundObjectStart(parser);
}

// A named rvalue reference is an lvalue, so the move is needed to pass the key on without a copy;
// numbers and strings below do the same.
void TarnJsonStreamParserAdapter::parserFoundObjectKey(TarnJsonStreamParser& parser, Value&& key) {
  detail::TreeBuilderEvents(*this).parserFoundObjectKey(parser, std::move(key));
}

void TarnJsonStreamParserAdapter::parserFoundObjectEnd(TarnJsonStreamParser& parser) {
  detail::TreeBuilderEvents(*this).parserFoundObjectEnd(parser);
}

void TarnJsonStreamParserAdapter::parserFoundArrayStart(TarnJsonStreamParser& parser) {
  detail::TreeBuilderEvents(*this).parserFoundArrayStart(parser);
}

void TarnJsonStreamParserAdapter::parserFoundArrayEnd(TarnJsonStreamParser& parser) {
  detail::TreeBuilderEvents(*this).parserFoundArrayEnd(parser);
}

void TarnJsonStreamParserAdapter::parserFoundBoolean(TarnJsonStreamParser& parser, bool value) {
  detail::TreeBuilderEvents(*this).parserFoundBoolean(parser, value);
}

void TarnJsonStreamParserAdapter::parserFoundNull(TarnJsonStreamParser& parser) {
  detail::TreeBuilderEvents(*this).parserFoundNull(parser);
}

void TarnJsonStreamParserAdapter::parserFoundNumber(TarnJsonStreamParser& parser, Value&& number) {
  detail::TreeBuilderEvents(*this).parserFoundNumber(parser, std::move(number));
}

void TarnJsonStreamParserAdapter::parserFoundString(TarnJsonStreamParser& parser, Value&& string) {
  detail::TreeBuilderEvents(*this).parserFoundString(parser, std::move(string));
}

// Each new value replaces the one before: if several documents are read, as in [1][2], only [2]
// remains.
void TarnJsonStreamParserAccumulator::parserFoundArray(TarnJsonStreamParser&, Value&& array) {
  _value = std::move(array);
}

// Shares the slot with parserFoundArray, so whichever event came last decides what value() shows.
void TarnJsonStreamParserAccumulator::parserFoundObject(TarnJsonStreamParser&, Value&& object) {
  _value = std::move(object);
}

}  // namespace tarn
