#pragma once
// The single shared instance of a state class, for the states of the stream parser and of the
// stream writer: each state is a class of its own name whose one constant instance holds what
// sets it apart, and which nothing ever destroys.
//
//   class TarnJsonStreamParserStateStart final
//       : public TarnJsonSharedState<TarnJsonStreamParserStateStart, TarnJsonStreamParserState> {
//     using TarnJsonSharedState::TarnJsonSharedState;
//   };
//   TarnJsonStreamParserStateStart::sharedInstance();   // the same pointer every time
//
// The instance is defined once, with the state's answers, where the states are:
//   template <> constinit const Start TarnJsonSharedState<Start, State>::instance({...});
// Its constructors are the base's, protected: only that definition makes a state.

namespace tarn {

template <typename State, typename Base>
class TarnJsonSharedState : public Base {
 public:
  static constexpr const State* sharedInstance() noexcept { return &instance; }

 protected:
  using Base::Base;

 private:
  static const State instance;
};

}  // namespace tarn
