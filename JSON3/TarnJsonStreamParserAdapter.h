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
#include <memory>
#include <optional>

#include "JSON3/TarnJsonStreamParserDelegate.h"
#include "values/Value.h"
#include "values/ValueArena.h"

namespace tarn {

class TarnJsonStreamParser;

namespace detail {
struct TreeBuilderState;
class TreeBuilderEvents;
}  // namespace detail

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
  ~TarnJsonStreamParserAdapter() override;

  TarnJsonStreamParserAdapterDelegate* delegate() const noexcept;
  // Not owned; set before the first event.
  void setDelegate(TarnJsonStreamParserAdapterDelegate* delegate) noexcept;
  size_t levelsToSkip() const noexcept;
  // The outer nesting levels whose containers are not built: what is found directly inside them
  // goes to the delegate value by value.
  void setLevelsToSkip(size_t levels) noexcept;
  // Where the containers are made; by Value::array and Value::dictionary when none (the
  // default). Not owned; set before the first event.
  void setValueArena(ValueArena* arena) noexcept;
  TarnJsonContainerType currentType() const noexcept;
  size_t depth() const noexcept;

  // Closes the innermost open container and makes the one around it current.
  void pop();
  // The one place where a finished value goes: into the current container, or to the delegate.
  void parserFound(TarnJsonStreamParser& parser, Value&& value);

  // The events run once per token: a stream parser whose delegate is a tree builder runs them
  // inline in its loop (JSON3/impl/TarnJsonStreamParserAdapter.h).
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
  friend class detail::TreeBuilderEvents;

  // Its settings, where it is, and the keys, open containers, elements and members read so far
  // and not yet in a container.
  std::unique_ptr<detail::TreeBuilderState> _builder;
};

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
