#pragma once
// How the process's heap treats the large blocks that a command's documents pass through: a
// document goes through several large forms, one after the other (text, tree, descriptor, reply),
// and each would otherwise fault its pages in anew from fresh mappings.
//
//   int main(int argc, char** argv) {
//     tarn::keepFreedMemoryForReuse();   // first thing, before any large block
//     ...
//   }

namespace tarn {

// Blocks of up to 32 MB come from the heap rather than fresh mappings, and up to 256 MB freed
// stays for the next form.
void keepFreedMemoryForReuse();

}  // namespace tarn
