// A switch for tests: GKRT_FAIL_ALLOCATION=N makes the Nth allocation of a runtime object in the process fail
// as though memory had run out, so that a test can fail each allocation in turn and see every caller cope.
#pragma once

namespace gkrt {

// Whether this allocation is the one to fail; reports it on standard error when it is.
bool AllocationFails();

}  // namespace gkrt
