/*
 * Ties the scripting commands to their names on the bus: two constant tables and the scripting
 * definition form one shared definition, read both by the interface file's printer and by the
 * running service, so that they agree.
 */
#include "app/BusNames.h"

#include <iostream>

#include "app/ScriptingDefinition.h"

namespace tarn {

namespace {

constexpr BusMethodDefinition methods[] = {
    {"MakeJSONFromRecord", className::makeJSONFromRecord, "value", "json"},
    {"ReadJSONToRecord", className::readJSONToRecord, "json", "value"},
    {"FetchJSONFromURL", className::fetchJSONFromURL, "url", "value", "options",
     /*waitsOnOutside=*/true},
};

constexpr BusErrorDefinition errors[] = {
    {failureKind::notJSON, "the text is not JSON, or the value has no JSON form."},
    {failureKind::requestFailed, "the request was not sent, or failed before its response ended."},
    {failureKind::httpStatus, "the server answered with an HTTP status of 400 or more."},
};

}  // namespace

const BusDefinition& busDefinition() {
  // Made on the first call, once even when threads race, and kept until exit, so callers may hold
  // the reference.
  static const BusDefinition definition = {"org.tarn.Tarn1", "/org/tarn/Tarn1",
                                           "org.tarn.Tarn1", scriptingDefinition(),
                                           methods,          errors};
  return definition;
}

int tarnRunBusService(const BusServiceSettings* settings) {
  return runBusService(busDefinition(), CommandRegistry::shared(), *settings, "tarn", std::cerr);
}

}  // namespace tarn
