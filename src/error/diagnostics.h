// The one diagnostic channel: single lines "[tag] message" on standard error.
#ifndef VELMO_ERROR_DIAGNOSTICS_H_
#define VELMO_ERROR_DIAGNOSTICS_H_

#include <string_view>

namespace velmo {

// Writes "[tag] message\n" to standard error in one write, so lines from
// different threads never interleave. `tag` is the bare area name ("save").
void diag(std::string_view tag, std::string_view message);

}  // namespace velmo

#endif  // VELMO_ERROR_DIAGNOSTICS_H_
