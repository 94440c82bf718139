#pragma once
// The tree builder's stacks and its events, inline: the stream parser's loop runs them for a
// tree builder without a call, and the adapter's own events are made of them. For the reader's
// own sources only.

#include <cstddef>
#include <span>
#include <utility>

#include "JSON3/TarnJsonStreamParserAdapter.h"
#include "values/Value.h"
#include "values/ValueArena.h"
#include "values/detail/Scratch.h"

namespace tarn::detail {

// Room for a document within the default nesting limit without growing.
inline constexpr size_t initialStackCapacity = 32;
inline constexpr size_t initialContentsCapacity = 256;

// An open container. Its contents so far are the tail of the elements or the members from
// `first` on; it becomes an immutable Array or Dictionary, at its exact size, when it closes.
struct OpenContainer {
  TarnJsonContainerType type;
  size_t first;
};

// All that a tree builder holds, in one place for the events that run on it.
struct TreeBuilderState {
  explicit TreeBuilderState(const TarnJsonStreamParserAdapter* adapter);
  const TarnJsonStreamParserAdapter* adapter;  // whose state this is, as failures name it
  TarnJsonStreamParserAdapterDelegate* delegate = nullptr;
  ValueArena* arena = nullptr;
  size_t levelsToSkip = 0;
  size_t depth = 0;
  TarnJsonContainerType currentType = ContainerNone;
  Scratch<Value> keyStack;       // keys read whose values are not stored yet, innermost last
  Scratch<OpenContainer> stack;  // every built container still open, outer-most first
  Scratch<Value> elements;       // the elements of the open arrays
  Scratch<Member> members;       // the members of the open objects
};

// An adapter's events and steps, on the adapter's state; small enough to pass by value.
class TreeBuilderEvents {
 public:
  explicit TreeBuilderEvents(TarnJsonStreamParserAdapter& adapter) noexcept
      : _builder(*adapter._builder) {}

  void parserFound(TarnJsonStreamParser& parser, Value&& value);
  void pop();
  void parserFoundObjectStart(TarnJsonStreamParser&) { open(ContainerObject); }
  void parserFoundObjectKey(TarnJsonStreamParser&, Value&& key) {
    _builder.keyStack.push(std::move(key));
  }
  void parserFoundObjectEnd(TarnJsonStreamParser& parser) { close(parser); }
  void parserFoundArrayStart(TarnJsonStreamParser&) { open(ContainerArray); }
  void parserFoundArrayEnd(TarnJsonStreamParser& parser) { close(parser); }
  void parserFoundBoolean(TarnJsonStreamParser& parser, bool value) {
    parserFound(parser, Value::booleanValue(value));
  }
  void parserFoundNull(TarnJsonStreamParser& parser) {
    parserFound(parser, Value::typeValue(missingValueCode));
  }
  void parserFoundNumber(TarnJsonStreamParser& parser, Value&& number) {
    parserFound(parser, std::move(number));
  }
  void parserFoundString(TarnJsonStreamParser& parser, Value&& string) {
    parserFound(parser, std::move(string));
  }

 private:
  void open(TarnJsonContainerType type);
  void close(TarnJsonStreamParser& parser);
  Value makeContainer();
  // parserFound for a value that goes to the delegate, or comes in an object without a key.
  void foundOutsideContainer(TarnJsonStreamParser& parser, Value&& value);

  TreeBuilderState& _builder;
};

[[gnu::always_inline]] inline void TreeBuilderEvents::parserFound(TarnJsonStreamParser& parser,
                                                                  Value&& value) {
  if (_builder.currentType == ContainerArray) {
    _builder.elements.push(std::move(value));
  } else if (_builder.currentType == ContainerObject && !_builder.keyStack.empty()) {
    // A repeated key is resolved when the dictionary is made: the later value wins, in place.
    _builder.members.push({std::move(_builder.keyStack.back()), std::move(value)});
    _builder.keyStack.pop();
  } else {
    foundOutsideContainer(parser, std::move(value));
  }
}

[[gnu::always_inline]] inline void TreeBuilderEvents::open(TarnJsonContainerType type) {
  if (++_builder.depth <= _builder.levelsToSkip) return;
  _builder.stack.push(
      {type, type == ContainerArray ? _builder.elements.size() : _builder.members.size()});
  _builder.currentType = type;
}

[[gnu::always_inline]] inline Value TreeBuilderEvents::makeContainer() {
  size_t first = _builder.stack.back().first;
  if (_builder.currentType == ContainerArray)
    return takeArray(_builder.arena, _builder.elements, first);
  return takeDictionary(_builder.arena, _builder.members, first);
}

[[gnu::always_inline]] inline void TreeBuilderEvents::close(TarnJsonStreamParser& parser) {
  if (_builder.depth-- <= _builder.levelsToSkip) return;
  Value container = makeContainer();
  pop();
  parserFound(parser, std::move(container));
}

[[gnu::always_inline]] inline void TreeBuilderEvents::pop() {
  _builder.stack.pop();
  _builder.currentType = _builder.stack.empty() ? ContainerNone : _builder.stack.back().type;
}

}  // namespace tarn::detail
