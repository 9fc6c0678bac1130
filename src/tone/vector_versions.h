#pragma once

// Where the system picks among versions of a function as the program loads
// (ifunc, on x86-64 ELF systems), the loops over samples come in a version
// for AVX2 as well, eight samples at once: the same operations in the same
// order, so the same bits as everywhere else. Elsewhere, one version.
#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && !defined(__EMSCRIPTEN__)
#define RND_VECTOR_VERSIONS __attribute__((target_clones("avx2", "default")))
#else
#define RND_VECTOR_VERSIONS
#endif
