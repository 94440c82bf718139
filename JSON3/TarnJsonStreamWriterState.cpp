/*
 * Sets up the constant instance of each writer state, which together form the writer's transition
 * table. An object goes from ObjectStart to ObjectValue and then alternates between ObjectKey and
 * ObjectValue; an array goes from ArrayStart to ArrayValue and stays there. Being constinit, the
 * instances can point at each other whatever order they are defined in.
 */
#include "JSON3/TarnJsonStreamWriterState.h"

namespace tarn {

namespace {

using Start = TarnJsonStreamWriterStateStart;
using ObjectStart = TarnJsonStreamWriterStateObjectStart;
using ObjectKey = TarnJsonStreamWriterStateObjectKey;
using ObjectValue = TarnJsonStreamWriterStateObjectValue;
using ArrayStart = TarnJsonStreamWriterStateArrayStart;
using ArrayValue = TarnJsonStreamWriterStateArrayValue;
using Complete = TarnJsonStreamWriterStateComplete;
using State = TarnJsonStreamWriterState;

constexpr const char* keyRequired = "JSON object key must be string";

}  // namespace

// Nothing stands before the top-level value, and after it the stream is complete.
template <>
constinit const Start TarnJsonSharedState<Start, State>::instance({
    .successor = Complete::sharedInstance(),
});

// A key is required, and it moves the object on to its value.
template <>
constinit const ObjectStart TarnJsonSharedState<ObjectStart, State>::instance({
    .expectingKeyError = keyRequired,
    .successor = ObjectValue::sharedInstance(),
});

// Reached after a member's value, so the comma falls between members and not before the first.
template <>
constinit const ObjectKey TarnJsonSharedState<ObjectKey, ObjectStart>::instance({
    .separator = ',',
    .expectingKeyError = keyRequired,
    .successor = ObjectValue::sharedInstance(),
});

// Leads to ObjectKey rather than back to ObjectStart, or later keys would lack their comma.
template <>
constinit const ObjectValue TarnJsonSharedState<ObjectValue, State>::instance({
    .separator = ':',
    .successor = ObjectKey::sharedInstance(),
    .spaceOnly = true,
});

template <>
constinit const ArrayStart TarnJsonSharedState<ArrayStart, State>::instance({
    .successor = ArrayValue::sharedInstance(),
});

// Without a successor the state stays, so each further element gets a comma too.
template <>
constinit const ArrayValue TarnJsonSharedState<ArrayValue, State>::instance({
    .separator = ',',
});

// Also without a successor: once the top-level value is done, the machine has no way back.
template <>
constinit const Complete TarnJsonSharedState<Complete, State>::instance({
    .invalidStateError = "Stream is closed",
});

}  // namespace tarn
