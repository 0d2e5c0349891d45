// How many threads the toolkit's image work may use (tile compression when
// writing): the environment variable VX410_FPX_THREADS (1 to 16; 1 keeps all
// work on the calling thread), else the number of cores, at most 4.
#pragma once

int PYXThreadCount();
