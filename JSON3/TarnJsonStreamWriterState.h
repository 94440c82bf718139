#pragma once
// The states of the stream writer's machine: one class per state, each with one shared instance
// that holds no data, so one instance serves every writer. The writer keeps the current state.
//
//   const TarnJsonStreamWriterState* state = TarnJsonStreamWriterStateArrayValue::sharedInstance();
//   if (state->isInvalidState(writer) || state->expectingKey(writer)) return false;
//   state->appendSeparator(writer);       // "," before the next element
//   state->transitionState(writer);       // an array stays ArrayValue
//
// The base class gives the defaults; each state overrides what differs. The base itself is never
// a current state.

namespace tarn {

class TarnJsonStreamWriter;

class TarnJsonStreamWriterState {
 public:
  TarnJsonStreamWriterState(const TarnJsonStreamWriterState&) = delete;
  TarnJsonStreamWriterState& operator=(const TarnJsonStreamWriterState&) = delete;

  // The base is no state of its own.
  static const TarnJsonStreamWriterState* sharedInstance() noexcept { return nullptr; }

  // True when no more output is allowed; the writer's error is set first.
  virtual bool isInvalidState(TarnJsonStreamWriter& writer) const;
  // Writes what stands before the next item.
  virtual void appendSeparator(TarnJsonStreamWriter& writer) const;
  // True when only a key may come now; the writer's error is set first.
  virtual bool expectingKey(TarnJsonStreamWriter& writer) const;
  // Moves the writer on after an item is complete.
  virtual void transitionState(TarnJsonStreamWriter& writer) const;
  // The human-readable line break and indentation before the next item.
  virtual void appendWhitespace(TarnJsonStreamWriter& writer) const;

 protected:
  constexpr TarnJsonStreamWriterState() = default;
  ~TarnJsonStreamWriterState() = default;
};

// Nothing written yet.
class TarnJsonStreamWriterStateStart final : public TarnJsonStreamWriterState {
 public:
  static const TarnJsonStreamWriterStateStart* sharedInstance() noexcept;
  void appendSeparator(TarnJsonStreamWriter& writer) const override;
  void transitionState(TarnJsonStreamWriter& writer) const override;

 private:
  constexpr TarnJsonStreamWriterStateStart() = default;
};

// An object is open and has no member yet.
class TarnJsonStreamWriterStateObjectStart : public TarnJsonStreamWriterState {
 public:
  static const TarnJsonStreamWriterStateObjectStart* sharedInstance() noexcept;
  bool expectingKey(TarnJsonStreamWriter& writer) const override;
  void transitionState(TarnJsonStreamWriter& writer) const override;

 protected:
  constexpr TarnJsonStreamWriterStateObjectStart() = default;
};

// An object is open, has a member and waits for the next key.
class TarnJsonStreamWriterStateObjectKey final : public TarnJsonStreamWriterStateObjectStart {
 public:
  static const TarnJsonStreamWriterStateObjectKey* sharedInstance() noexcept;
  void appendSeparator(TarnJsonStreamWriter& writer) const override;

 private:
  constexpr TarnJsonStreamWriterStateObjectKey() = default;
};

// A key is written; its value comes next.
class TarnJsonStreamWriterStateObjectValue final : public TarnJsonStreamWriterState {
 public:
  static const TarnJsonStreamWriterStateObjectValue* sharedInstance() noexcept;
  void appendSeparator(TarnJsonStreamWriter& writer) const override;
  void transitionState(TarnJsonStreamWriter& writer) const override;
  void appendWhitespace(TarnJsonStreamWriter& writer) const override;

 private:
  constexpr TarnJsonStreamWriterStateObjectValue() = default;
};

// An array is open and has no element yet.
class TarnJsonStreamWriterStateArrayStart final : public TarnJsonStreamWriterState {
 public:
  static const TarnJsonStreamWriterStateArrayStart* sharedInstance() noexcept;
  void transitionState(TarnJsonStreamWriter& writer) const override;

 private:
  constexpr TarnJsonStreamWriterStateArrayStart() = default;
};

// An array is open and has at least one element.
class TarnJsonStreamWriterStateArrayValue final : public TarnJsonStreamWriterState {
 public:
  static const TarnJsonStreamWriterStateArrayValue* sharedInstance() noexcept;
  void appendSeparator(TarnJsonStreamWriter& writer) const override;

 private:
  constexpr TarnJsonStreamWriterStateArrayValue() = default;
};

// The one top-level value is finished.
class TarnJsonStreamWriterStateComplete final : public TarnJsonStreamWriterState {
 public:
  static const TarnJsonStreamWriterStateComplete* sharedInstance() noexcept;
  bool isInvalidState(TarnJsonStreamWriter& writer) const override;

 private:
  constexpr TarnJsonStreamWriterStateComplete() = default;
};

}  // namespace tarn
