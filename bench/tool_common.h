/* What the small C tools of bench/ share: a clock, a median and the
 * FOLDER COUNT PASSES command line. */
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static double now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

static int by_value(const void *a, const void *b) {
  const double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

/* Sorts v. */
static double median(double *v, int n) {
  qsort(v, (size_t)n, sizeof *v, by_value);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

/* "tool FOLDER COUNT PASSES": enters FOLDER and sets count and passes, both
 * at least 1. Returns 0, or the exit status for a bad command line. */
static int parse_command_line(int argc, char **argv, const char *tool,
                              int *count, int *passes) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s FOLDER COUNT PASSES\n", tool);
    return 2;
  }
  if (chdir(argv[1]) != 0) {
    perror(argv[1]);
    return 1;
  }
  *count = atoi(argv[2]);
  *passes = atoi(argv[3]);
  return *count < 1 || *passes < 1 ? 2 : 0;
}
