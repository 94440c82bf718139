# tarn carries its C++ runtime: the whole of libstdc++ linked in, which spares each start the
# loading and symbol lookups of the shared one (about a quarter of a short run's time), and it
# loads no libm (below). tarn offers every symbol of the runtime that the shared libstdc++
# defines, so that what it loads later binds to it: the modules, and ICU, which brings
# libstdc++.so along, all use tarn's one copy (its allocator, its exception state, its streams),
# and the shared copy only runs its own initialisers. The unwinder stays the shared libgcc_s, one
# for the whole process: its symbols are hidden in libgcc's archive and could not be offered, and
# an exception that passes between tarn and a module must be unwound by one copy (linking it in
# would save the loading of libgcc_s, about 80 us a start). The sanitizer and fuzz builds keep
# the shared runtime, whose operator new their own runtimes replace.
#
#   tarn_carry_cxx_runtime(tarn)   # nothing when the shared runtime is used
option(TARN_STATIC_CXX_RUNTIME "Link the C++ runtime into tarn and offer it to its modules" ON)
set(TARN_CARRIES_CXX_RUNTIME OFF)
if(TARN_STATIC_CXX_RUNTIME AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT TARN_SANITIZE
   AND NOT TARN_FUZZ)
  set(TARN_CARRIES_CXX_RUNTIME ON)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.a
    OUTPUT_VARIABLE tarnRuntimeArchive OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so.6
    OUTPUT_VARIABLE sharedRuntime OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_NM} -D --defined-only ${sharedRuntime}
    OUTPUT_VARIABLE runtimeSymbols RESULT_VARIABLE nmResult)
  if(NOT nmResult EQUAL 0 OR NOT EXISTS ${tarnRuntimeArchive})
    message(FATAL_ERROR "TARN_STATIC_CXX_RUNTIME: no libstdc++.a or symbols of ${sharedRuntime}")
  endif()
  # Each symbol that the shared runtime defines, without its version.
  string(REGEX REPLACE "[^\n]* [A-Za-z] ([^@\n]+)[^\n]*" "  \\1;" runtimeSymbols
    "${runtimeSymbols}")
  set(tarnRuntimeList ${PROJECT_BINARY_DIR}/tarn-runtime.dynamic-list)
  file(WRITE ${tarnRuntimeList} "{\n${runtimeSymbols}};\n")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libm.a
    OUTPUT_VARIABLE tarnStaticLibm OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

# What the runtime asks of libm (fegetround, fesetround) and tarn's own llround come from the
# static libm, self-contained leaves, and libc is named ahead of the shared libm for the rest
# (frexpl): with --as-needed the shared libm, whose loading costs a start as much as the rest
# of the loader's work for tarn, is then not loaded at all.
function(tarn_carry_cxx_runtime target)
  if(TARN_CARRIES_CXX_RUNTIME)
    target_link_options(${target} PRIVATE -static-libstdc++
      "LINKER:--dynamic-list=${tarnRuntimeList}"
      "LINKER:--whole-archive" ${tarnRuntimeArchive} "LINKER:--no-whole-archive"
      "LINKER:--as-needed")
    target_link_libraries(${target} PRIVATE ${tarnStaticLibm} -Wl,-lc)
  endif()
endfunction()
