// Real faults for the tests of the exception filter and the crash catcher: a write through null,
// an integer division by zero and a stack overflow, none of which the compiler can see through.
#pragma once

#include <cstdio>

namespace qm_test {

inline int* volatile g_null = nullptr;
inline volatile int g_zero = 0;
inline volatile int g_hundred = 100;
inline volatile int g_depth_limit = 1 << 30;

// Each recursion keeps a frame that the optimiser cannot drop.
inline int deep(int n) {
  volatile char frame[512];
  frame[0] = static_cast<char>(n);
  if (n >= g_depth_limit) return frame[0];
  return deep(n + 1) + frame[0];
}

inline void write_through_null() { *g_null = 1; }
inline void divide_by_zero() { std::printf("%d", g_hundred / g_zero); }
inline void overflow_stack() { std::printf("%d", deep(0)); }

}  // namespace qm_test
