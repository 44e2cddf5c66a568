/*
 * Reads the CPU time the calling thread has used, kernel and user together, in nanoseconds.
 */
#include "metafile_canvas.h"

// Apart from the canvas: <windows.h> names DrawText and others as macros.
#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

int64_t TWorkBudget::ThreadCpuNanoseconds()
{
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user))
        return 0;
    const auto ticks = [](const FILETIME &t) {
        // Widened before the shift: moving a 32-bit value by 32 is undefined.
        return int64_t((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    };
    // Ticks are 100 ns each, so 10,000 of them give 1,000,000 ns.
    return (ticks(kernel) + ticks(user)) * 100;
#else
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
#endif
}
