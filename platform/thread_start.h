// Every thread the program starts runs one hook first: the crash handlers use
// it to give the thread its own alternate signal stack, so that a stack
// overflow on it is still reported. Platform code cannot name the crash
// handlers (they sit above it), hence the hook.
#pragma once

#include <functional>
#include <thread>
#include <vector>

namespace platform {

using ThreadStartHook = void (*)();

// Installs the hook (nullptr removes it). Set once at start-up.
void SetThreadStartHook(ThreadStartHook hook);

// Runs the hook, if any; called first thing on each thread the program starts.
void OnThreadStart();

// Starts up to `count` threads, each running the hook and then `body`;
// fewer, or none, when no more can be had.
std::vector<std::thread> StartThreads(int count, const std::function<void()>& body);

}  // namespace platform
