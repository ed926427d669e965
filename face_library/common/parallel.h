// The library's worker threads: independent pieces of one call's work, spread over the cores.
#pragma once

#include <functional>

namespace kvo {

// Runs body(0) to body(count - 1), in any order and at once on as many threads as there are cores that the
// process may use (GKRT_THREADS, the process's cap for the compute runtime too, lowers the number). With one
// thread, or when all of them take under 0.4 ms (`total_ns`, roughly, on one core), they run in order on the
// caller's: the workers' waking, and their spinning after the work, would cost more than they save. Returns
// when all have run.
void ParallelFor(int count, double total_ns, const std::function<void(int)>& body);

// Replaces the worker threads by `threads` of them, never more than there would be by default; not while
// ParallelFor runs. Results are the same on any number: this lets them be compared.
void SetWorkerThreads(int threads);

}  // namespace kvo
