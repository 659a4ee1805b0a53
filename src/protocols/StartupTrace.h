#pragma once
// Start-up phases for the start-up benchmark. When QM_STARTUP_TRACE holds the moment the process was
// started (nanoseconds of the real-time clock, as `date +%s%N` prints them), each StartupPhase writes
// "qm-phase NAME MICROSECONDS" to stderr: the time from that moment until the phase ended. Without the
// variable nothing is written.

namespace qm {

void StartupPhase(const char* name);

} // namespace qm
