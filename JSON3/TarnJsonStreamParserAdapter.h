#pragma once
// The tree builder: a stream parser's delegate that turns its events into Values and hands each
// finished outer-most container to its own delegate. JSON true and false become the two shared
// BooleanValues, null the TypeValue 'msng' (AppleScript's missing value).
//
//   TarnJsonStreamParserAccumulator accumulator;
//   TarnJsonStreamParserAdapter adapter;
//   adapter.setDelegate(&accumulator);
//   TarnJsonStreamParser parser;
//   parser.setDelegate(&adapter);
//   if (parser.parse(R"({"a":[1,true]})") == ParseComplete) use(*accumulator.value());

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>

#include "JSON3/TarnJsonStreamParser.h"
#include "values/Value.h"
#include "values/ValueArena.h"

namespace tarn {

enum TarnJsonContainerType : int32_t {
  ContainerNone = 0,  // no open container: a value found now is a finished outer-most one
  ContainerArray = 1,
  ContainerObject = 2,
};

// Receives each finished outer-most value; the first argument is the stream parser.
class TarnJsonStreamParserAdapterDelegate {
 public:
  virtual ~TarnJsonStreamParserAdapterDelegate() = default;
  virtual void parserFoundArray(TarnJsonStreamParser& parser, Value&& array) = 0;
  // Any finished value that is not an array.
  virtual void parserFoundObject(TarnJsonStreamParser& parser, Value&& object) = 0;
};

class TarnJsonStreamParserAdapter final : public TarnJsonStreamParserDelegate {
 public:
  TarnJsonStreamParserAdapter();

  TarnJsonStreamParserAdapterDelegate* delegate() const noexcept { return _delegate; }
  // Not owned; set before the first event.
  void setDelegate(TarnJsonStreamParserAdapterDelegate* delegate) noexcept { _delegate = delegate; }
  size_t levelsToSkip() const noexcept { return _levelsToSkip; }
  // The outer nesting levels whose containers are not built: what is found directly inside them
  // goes to the delegate value by value.
  void setLevelsToSkip(size_t levels) noexcept { _levelsToSkip = levels; }
  // Where the containers are made; by Value::array and Value::dictionary when none (the
  // default). Not owned; set before the first event.
  void setValueArena(ValueArena* arena) noexcept { _arena = arena; }
  TarnJsonContainerType currentType() const noexcept { return _currentType; }
  size_t depth() const noexcept { return _depth; }

  // Closes the innermost open container and makes the one around it current.
  void pop();
  // The one place where a finished value goes: into the current container, or to the delegate.
  void parserFound(TarnJsonStreamParser& parser, Value&& value);

  // The events run once per token: they are defined below, so that a stream parser whose
  // delegate is a tree builder inlines them into its loop.
  void parserFoundObjectStart(TarnJsonStreamParser& parser) override;
  void parserFoundObjectKey(TarnJsonStreamParser& parser, Value&& key) override;
  void parserFoundObjectEnd(TarnJsonStreamParser& parser) override;
  void parserFoundArrayStart(TarnJsonStreamParser& parser) override;
  void parserFoundArrayEnd(TarnJsonStreamParser& parser) override;
  void parserFoundBoolean(TarnJsonStreamParser& parser, bool value) override;
  void parserFoundNull(TarnJsonStreamParser& parser) override;
  void parserFoundNumber(TarnJsonStreamParser& parser, Value&& number) override;
  void parserFoundString(TarnJsonStreamParser& parser, Value&& string) override;

 private:
  // A stack of Values or Members whose tops are moved out in runs as containers close. Its room
  // grows by doubling and stays while the adapter lives; entries move by their bytes.
  template <typename Entry>
  class Scratch {
   public:
    explicit Scratch(size_t capacity);
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch();
    bool empty() const noexcept { return _size == 0; }
    size_t size() const noexcept { return _size; }
    Entry& back() noexcept { return _entries[_size - 1]; }
    void push(Entry&& entry) {
      if (_size == _capacity) grow();
      new (_entries + _size++) Entry(std::move(entry));
    }
    void pop() noexcept { _entries[--_size].~Entry(); }
    std::span<Entry> from(size_t first) noexcept { return {_entries + first, _size - first}; }
    // Drops the entries from `first` on, which the caller has moved out: they are Null.
    void dropMovedFrom(size_t first) noexcept { _size = first; }

   private:
    void grow();
    Entry* _entries;
    size_t _size = 0;
    size_t _capacity;
  };

  // An open container. Its contents so far are the tail of _elements or _members from `first`
  // on; it becomes an immutable Array or Dictionary, at its exact size, when it closes.
  struct OpenContainer {
    TarnJsonContainerType type;
    size_t first;
  };
  void open(TarnJsonContainerType type);
  void close(TarnJsonStreamParser& parser);
  Value makeContainer();
  // parserFound for a value that goes to the delegate, or comes in an object without a key.
  void foundOutsideContainer(TarnJsonStreamParser& parser, Value&& value);

  TarnJsonStreamParserAdapterDelegate* _delegate = nullptr;
  ValueArena* _arena = nullptr;
  size_t _levelsToSkip = 0;
  size_t _depth = 0;
  Scratch<Value> _keyStack;       // keys read whose values are not stored yet, innermost last
  Scratch<OpenContainer> _stack;  // every built container still open, outer-most first
  Scratch<Value> _elements;       // the elements of the open arrays
  Scratch<Member> _members;       // the members of the open objects
  TarnJsonContainerType _currentType = ContainerNone;
};

inline void TarnJsonStreamParserAdapter::parserFound(TarnJsonStreamParser& parser, Value&& value) {
  if (_currentType == ContainerArray) {
    _elements.push(std::move(value));
  } else if (_currentType == ContainerObject && !_keyStack.empty()) {
    // A repeated key is resolved when the dictionary is made: the later value wins, in place.
    _members.push({std::move(_keyStack.back()), std::move(value)});
    _keyStack.pop();
  } else {
    foundOutsideContainer(parser, std::move(value));
  }
}

inline void TarnJsonStreamParserAdapter::open(TarnJsonContainerType type) {
  if (++_depth <= _levelsToSkip) return;
  _stack.push({type, type == ContainerArray ? _elements.size() : _members.size()});
  _currentType = type;
}

[[gnu::always_inline]] inline Value TarnJsonStreamParserAdapter::makeContainer() {
  size_t first = _stack.back().first;
  if (_currentType == ContainerArray) {
    std::span<Value> elements = _elements.from(first);
    Value array = _arena ? _arena->array(elements) : Value::array(elements);
    _elements.dropMovedFrom(first);
    return array;
  }
  std::span<Member> members = _members.from(first);
  Value dictionary = _arena ? _arena->dictionary(members) : Value::dictionary(members);
  // The later entry of a repeated key leaves its key behind: let go of it here.
  if (dictionary.dictionary().size() < members.size())
    for (Member& member : members) member.~Member();
  _members.dropMovedFrom(first);
  return dictionary;
}

[[gnu::always_inline]] inline void TarnJsonStreamParserAdapter::close(
    TarnJsonStreamParser& parser) {
  if (_depth-- <= _levelsToSkip) return;
  Value container = makeContainer();
  pop();
  parserFound(parser, std::move(container));
}

inline void TarnJsonStreamParserAdapter::pop() {
  _stack.pop();
  _currentType = _stack.empty() ? ContainerNone : _stack.back().type;
}

inline void TarnJsonStreamParserAdapter::parserFoundObjectStart(TarnJsonStreamParser&) {
  open(ContainerObject);
}

inline void TarnJsonStreamParserAdapter::parserFoundObjectKey(TarnJsonStreamParser&, Value&& key) {
  _keyStack.push(std::move(key));
}

inline void TarnJsonStreamParserAdapter::parserFoundObjectEnd(TarnJsonStreamParser& parser) {
  close(parser);
}

inline void TarnJsonStreamParserAdapter::parserFoundArrayStart(TarnJsonStreamParser&) {
  open(ContainerArray);
}

inline void TarnJsonStreamParserAdapter::parserFoundArrayEnd(TarnJsonStreamParser& parser) {
  close(parser);
}

inline void TarnJsonStreamParserAdapter::parserFoundBoolean(TarnJsonStreamParser& parser,
                                                            bool value) {
  parserFound(parser, Value::booleanValue(value));
}

inline void TarnJsonStreamParserAdapter::parserFoundNull(TarnJsonStreamParser& parser) {
  parserFound(parser, Value::typeValue(missingValueCode));
}

inline void TarnJsonStreamParserAdapter::parserFoundNumber(TarnJsonStreamParser& parser,
                                                           Value&& number) {
  parserFound(parser, std::move(number));
}

inline void TarnJsonStreamParserAdapter::parserFoundString(TarnJsonStreamParser& parser,
                                                           Value&& string) {
  parserFound(parser, std::move(string));
}

// Keeps the value that the adapter hands over.
class TarnJsonStreamParserAccumulator final : public TarnJsonStreamParserAdapterDelegate {
 public:
  void parserFoundArray(TarnJsonStreamParser& parser, Value&& array) override;
  void parserFoundObject(TarnJsonStreamParser& parser, Value&& object) override;
  const std::optional<Value>& value() const noexcept { return _value; }
  std::optional<Value> takeValue() noexcept { return std::move(_value); }

 private:
  std::optional<Value> _value;
};

}  // namespace tarn
