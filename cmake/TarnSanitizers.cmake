# The two builds that look for faults rather than ship, each configured in a folder of its own:
#   TARN_SANITIZE (build-asan/, scripts/test --sanitize): everything, tests included, with
#     AddressSanitizer and UndefinedBehaviorSanitizer; any undefined behaviour ends the process.
#   TARN_FUZZ (build-fuzz/, scripts/fuzz; clang): the libFuzzer targets of fuzz/, with the code
#     they reach instrumented for coverage and the same sanitizers.
option(TARN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TARN_FUZZ "Build the libFuzzer targets of fuzz/ (needs clang)" OFF)

set(TARN_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
  -fno-omit-frame-pointer)
if(TARN_SANITIZE OR TARN_FUZZ)
  add_compile_options(${TARN_SANITIZER_FLAGS})
  add_link_options(${TARN_SANITIZER_FLAGS})
  # With the sanitizers' checks inlined, g++ reports uses of uninitialized members that no path
  # takes (in std::variant and std::regex); the sanitizers themselves watch for the real ones.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()
if(TARN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR
      "TARN_FUZZ needs clang for libFuzzer: configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
