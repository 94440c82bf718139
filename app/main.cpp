#include <malloc.h>

#include "app/CommandClasses.h"
#include "app/CommandLine.h"
#include "app/FetchModule.h"
#include "host/scripting/ScriptingHost.h"

namespace {

// A document passes through several large forms, one after the other: blocks of up to 32 MB come
// from the heap rather than fresh mappings, and up to 256 MB freed stays for the next form, so
// that each form does not fault its pages in anew.
void keepFreedMemoryForReuse() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

}  // namespace

int main(int argc, char** argv) {
  keepFreedMemoryForReuse();
  tarn::registerDocumentCommandClasses(tarn::CommandRegistry::shared());
  tarn::registerFetchModule(tarn::CommandRegistry::shared());
  tarn::setHostedApplication(tarn::commandLineDefinition());
  return tarn::applicationMain(argc, argv);
}
