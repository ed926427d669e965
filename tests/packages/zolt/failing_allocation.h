// A test binary's own operator new, which can be told to fail as though memory had run out.
#pragma once

namespace test_memory {

// Allocations on this thread that are to succeed before one fails by throwing std::bad_alloc; -1: none fails.
// It is -1 again once the failure has happened.
extern thread_local int allocations_before_failure;

}  // namespace test_memory
