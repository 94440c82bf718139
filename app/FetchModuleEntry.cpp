// The fetch module's one entry (see app/FetchModule.h).
#include "app/fetchJSONFromURL.h"

extern "C" [[gnu::visibility("default")]] tarn::ScriptCommand* tarnMakeFetchJSONFromURL() {
  return new tarn::fetchJSONFromURL();
}
