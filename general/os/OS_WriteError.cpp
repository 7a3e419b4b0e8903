#include "OS_WriteError.h"

#include <atomic>

namespace {

std::atomic<int> g_lastWriteError{0};

} // namespace

extern "C" {

void OS_NoteWriteError(int error)
{
    if (error != 0)
        g_lastWriteError.store(error);
}

int OS_TakeWriteError(void)
{
    return g_lastWriteError.exchange(0);
}

} // extern "C"
