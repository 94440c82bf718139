#include "JSON3/TarnJsonStreamParserState.h"

#include "JSON3/impl/TarnJsonStreamParserState.h"

namespace tarn {

namespace {

using detail::Place;
using State = TarnJsonStreamParserState;
using Start = TarnJsonStreamParserStateStart;
using Complete = TarnJsonStreamParserStateComplete;
using Error = TarnJsonStreamParserStateError;
using ObjectStart = TarnJsonStreamParserStateObjectStart;
using ObjectGotKey = TarnJsonStreamParserStateObjectGotKey;
using ObjectSeparator = TarnJsonStreamParserStateObjectSeparator;
using ObjectGotValue = TarnJsonStreamParserStateObjectGotValue;
using ObjectNeedKey = TarnJsonStreamParserStateObjectNeedKey;
using ArrayStart = TarnJsonStreamParserStateArrayStart;
using ArrayGotValue = TarnJsonStreamParserStateArrayGotValue;
using ArrayNeedValue = TarnJsonStreamParserStateArrayNeedValue;

}  // namespace

// A state's answers are its place's rule in the grammar.
struct TarnJsonStreamParserStateAnswers {
  static constexpr State::Answers of(Place place) {
    const detail::Rule& rule = detail::rule(place);
    State::Answers answers{.acceptedTokens = rule.accepted,
                           .statusAtEnd = rule.statusAtEnd,
                           .needKey = rule.needKey,
                           .name = rule.name};
    for (size_t token = 0; token < rule.next.size(); ++token)
      answers.successors[token] = detail::stateOf(rule.next[token]);
    return answers;
  }
};

template <>
constinit const Start TarnJsonSharedState<Start, State>::instance(
    TarnJsonStreamParserStateAnswers::of(Place::Start));
template <>
constinit const Complete TarnJsonSharedState<Complete, State>::instance(
    TarnJsonStreamParserStateAnswers::of(Place::Complete));
template <>
constinit const Error TarnJsonSharedState<Error, State>::instance(
    TarnJsonStreamParserStateAnswers::of(Place::Error));
template <>
constinit const ObjectStart TarnJsonSharedState<ObjectStart, State>::instance(
    TarnJsonStreamParserStateAnswers::of(Place::ObjectStart));
template <>
constinit const ObjectGotKey TarnJsonSharedState<ObjectGotKey, State>::instance(
    TarnJsonStreamParserStateAnswers::of(Place::ObjectGotKey));
template <>
constinit const ObjectSeparator TarnJsonSharedState<ObjectSeparator, State>::instance(
    TarnJsonStreamParserStateAnswers::of(Place::ObjectSeparator));
template <>
constinit const ObjectGotValue TarnJsonSharedState<ObjectGotValue, State>::instance(
    TarnJsonStreamParserStateAnswers::of(Place::ObjectGotValue));
template <>
constinit const ObjectNeedKey TarnJsonSharedState<ObjectNeedKey, State>::instance(
    TarnJsonStreamParserStateAnswers::of(Place::ObjectNeedKey));
template <>
constinit const ArrayStart TarnJsonSharedState<ArrayStart, State>::instance(
    TarnJsonStreamParserStateAnswers::of(Place::ArrayStart));
template <>
constinit const ArrayGotValue TarnJsonSharedState<ArrayGotValue, State>::instance(
    TarnJsonStreamParserStateAnswers::of(Place::ArrayGotValue));
template <>
constinit const ArrayNeedValue TarnJsonSharedState<ArrayNeedValue, State>::instance(
    TarnJsonStreamParserStateAnswers::of(Place::ArrayNeedValue));

}  // namespace tarn
