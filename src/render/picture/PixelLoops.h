#pragma once

// The loops that touch every pixel of a slide are built twice on x86-64, for AVX2 and for the baseline
// instruction set, and the machine running the program picks one when it starts; their files are built
// with -O3, so that the compiler vectorises them.
#if defined(__x86_64__)
#define TESSALY_PIXEL_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define TESSALY_PIXEL_LOOP
#endif
