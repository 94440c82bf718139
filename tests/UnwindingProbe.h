#pragma once
// The module of the unwinding probe (unwinding_probe.cpp): what it offers, looked up by name.
//
//   auto* through = reinterpret_cast<decltype(&probeThrough)>(dlsym(module, "probeThrough"));
//   through(&cleanups, throwingCall);   // throws what the call threw, its cleanup counted

extern "C" {
// Calls `call` from under a cleanup of its own, which adds one to *cleanups.
void probeThrough(int* cleanups, void (*call)());
// Throws std::runtime_error("thrown in the module") from under a cleanup.
void probeThrow(int* cleanups);
// Calls `call` from under a cleanup, catches what it throws and throws it again.
void probeRethrow(int* cleanups, void (*call)());
// Throws an exception of its own and catches it: 1 when it arrived whole.
int probeKeep();
}
