#pragma once

// The process-wide objects are built before main in one fixed order, and torn down in reverse:
// the frame decoder, the tower monitor, then the link's factory and receive buffer. They are
// defined in different files, and C++ orders only the objects of one file; each definition
// therefore carries its place below (GCC's and Clang's init_priority, on ELF and PE alike: lower
// numbers first, all before objects without one).
#define ORVANE_BUILT_FIRST __attribute__((init_priority(1001)))  // the frame decoder
#define ORVANE_BUILT_SECOND __attribute__((init_priority(1002))) // the tower monitor
#define ORVANE_BUILT_THIRD __attribute__((init_priority(1003)))  // the link factory
#define ORVANE_BUILT_FOURTH __attribute__((init_priority(1004))) // the receive buffer
