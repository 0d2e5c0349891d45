// How many threads the toolkit may use for one operation (decoding the tiles
// of a rectangle read, compressing the tiles of an image being written). Process-wide: set through PYX_SetThreads, else taken
// from the environment variable VX410_FPX_THREADS, else automatic. 1 keeps
// every operation on the calling thread.
#pragma once

// Largest number of threads any operation uses: beyond it the calling
// thread, which reads the file in order, cannot keep more workers busy.
inline constexpr int PYX_MAX_THREADS = 8;

// The setting: 0 automatic (one per processor, at most PYX_MAX_THREADS), or a
// count from 1 to PYX_MAX_THREADS. Anything else is refused with false.
bool PYXSetThreadSetting(int threads);
// Forgets a count set through PYXSetThreadSetting: the environment decides
// again.
void PYXResetThreadSetting();
// The count an operation uses now (1 to PYX_MAX_THREADS): the count set, else
// VX410_FPX_THREADS (a whole number; 0 or a value that is not one means
// automatic, larger values are capped), else automatic.
int PYXThreadCount();
