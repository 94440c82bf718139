// Bytes that a document's tree holds, for Tarn and for RapidJSON: every allocation made while the
// tree is built and still live once it stands, counted by interposing malloc and free.

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <rapidjson/document.h>

#include "JSON3/TarnJsonParser.h"
#include "bench/Corpus.h"

extern "C" {
// glibc's own allocator entry points. The malloc family defined below replaces the usual names for
// the whole program, so calling malloc from inside it would recurse without end.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {

size_t liveBytes = 0;

void* counted(void* memory) {
  // Counts the usable size, which can exceed the size asked for, because uncount can find the same
  // figure again from the pointer alone.
  if (memory) liveBytes += malloc_usable_size(memory);
  return memory;
}

void uncount(void* memory) {
  if (memory) liveBytes -= malloc_usable_size(memory);
}

}  // namespace

extern "C" {
void* malloc(size_t size) { return counted(__libc_malloc(size)); }
void* calloc(size_t count, size_t size) { return counted(__libc_calloc(count, size)); }
void* realloc(void* memory, size_t size) {
  // Must come before the reallocation, which may free or resize the old block and so lose its
  // size.
  uncount(memory);
  return counted(__libc_realloc(memory, size));
}
void free(void* memory) {
  uncount(memory);
  __libc_free(memory);
}
}

namespace {

template <typename Build>
size_t treeBytes(Build build) {
  size_t before = liveBytes;
  auto tree = build();
  // Read while the tree is still alive: temporaries that the build freed have cancelled out, and
  // what the tree holds remains.
  size_t held = liveBytes - before;
  (void)tree;
  return held;
}

}  // namespace

int main() {
  std::printf("%-14s %14s %14s %8s\n", "corpus", "tarn bytes", "rapidjson", "ratio");
  for (const tarn::bench::CorpusDocument& document : tarn::bench::corpus()) {
    size_t tarnBytes = treeBytes([&] { return tarn::JSONValue(document.text); });
    size_t rapidjsonBytes = treeBytes([&] {
      // On the heap, so the Document object itself is counted along with its pool.
      auto tree = std::make_unique<rapidjson::Document>();
      tree->Parse(document.text.data(), document.text.size());
      return tree;
    });
    std::printf("%-14s %14zu %14zu %8.2f\n", document.name.c_str(), tarnBytes, rapidjsonBytes,
                double(tarnBytes) / double(rapidjsonBytes));
  }
}
