#include "app/BusNames.h"

#include "app/ScriptingDefinition.h"

namespace tarn {

namespace {

constexpr BusMethodDefinition methods[] = {
    {"MakeJSONFromRecord", className::makeJSONFromRecord, "value", "json"},
    {"ReadJSONToRecord", className::readJSONToRecord, "json", "value"},
    {"FetchJSONFromURL", className::fetchJSONFromURL, "url", "value", "options",
     /*waitsOnOutside=*/true},
};

}  // namespace

const BusDefinition& busDefinition() {
  static const BusDefinition definition = {"org.tarn.Tarn1", "/org/tarn/Tarn1", "org.tarn.Tarn1",
                                           scriptingDefinition(), methods};
  return definition;
}

}  // namespace tarn
