/*
 * Reports start-up phase times: the start moment is read once from the environment, and each phase
 * prints to stderr the microseconds since that moment.
 */
#include "protocols/StartupTrace.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace qm {

namespace {

// The start moment in nanoseconds, or 0 when start-up is not traced.
long long TraceStart() {
    const char* value = std::getenv("QM_STARTUP_TRACE");
    if (!value) return 0;
    long long ns = 0;
    const char* end = value + std::strlen(value);
    auto [at, ec] = std::from_chars(value, end, ns);
    // Trailing text, a number that overflows or one not above zero gives 0, which turns tracing
    // off.
    return ec == std::errc() && at == end && ns > 0 ? ns : 0;
}

} // namespace

void StartupPhase(const char* name) {
    // Read only on the first call; later changes to the variable are ignored.
    static const long long start = TraceStart();
    if (start == 0) return;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    // For example, 2500000 ns after the start prints 2500.
    std::fprintf(stderr, "qm-phase %s %lld\n", name, (ns - start) / 1000);
}

} // namespace qm
