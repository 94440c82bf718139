#pragma once
// How an application's commands appear on the session bus: its well-known name, its object and
// interface, and for each command of its scripting definition the method that performs it and
// the names of the method's arguments. The application describes itself; the service
// (BusService.h) serves whatever it is given.
//
//   constexpr BusMethodDefinition methods[] = {
//       {"SendMail", "sendMail", "address", "receipt", "options", /*waitsOnOutside=*/true}};
//   constexpr BusDefinition definition = {"org.example.Mailer1", "/org/example/Mailer1",
//                                         "org.example.Mailer1", suite, methods};
//   // SendMail(s address, a{sv} options) -> (v receipt), when sendMail takes "text" and has
//   // named arguments; the options are those arguments under their keys.
//
// A method's signature follows the command's definition: the direct parameter is "s" for
// "text" and "v" for any other type, then "a{sv}" for the named arguments when the command has
// some; the result is "s" for "text", else "v".
//
//   constexpr BusErrorDefinition errors[] = {{"Bounced", "The mail came back."}};
//   // a failure of kind "Bounced", reported: org.example.Mailer1.Error.Bounced

#include <span>
#include <string_view>

#include "host/scripting/SuiteDefinition.h"

namespace tarn {

struct BusMethodDefinition {
  std::string_view name;       // "MakeJSONFromRecord"
  std::string_view className;  // the command class that the scripting definition binds it to
  std::string_view parameterName;
  std::string_view resultName;
  std::string_view optionsName = "options";
  // A command that may wait long on the world outside (the network): its calls have workers of
  // their own, so that no quick call ever waits behind them, and are stopped when their caller
  // leaves the bus.
  bool waitsOnOutside = false;
};

// A kind of failure that a call whose options ask for failures (an argument of the role
// reportsFailure) is answered with, as the D-Bus error INTERFACE.Error.KIND with the failure's
// reason: the kind is a command's (CommandFailure::kind).
struct BusErrorDefinition {
  std::string_view kind;  // "NotJSON"
  std::string_view description;
};

struct BusDefinition {
  std::string_view busName;
  std::string_view objectPath;
  std::string_view interfaceName;
  const SuiteDefinition& suite;
  std::span<const BusMethodDefinition> methods;
  std::span<const BusErrorDefinition> errors = {};

  // The method of that name, or nothing.
  constexpr const BusMethodDefinition* findMethod(std::string_view name) const {
    for (const BusMethodDefinition& method : methods)
      if (method.name == name) return &method;
    return nullptr;
  }
};

}  // namespace tarn
