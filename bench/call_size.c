/* Does the size of each copy_file_range call matter? Joins set.bin.001 ...
 * set.bin.COUNT in FOLDER into FOLDER/call_size.out in one process, once
 * with one call per part (as cat makes them) and once with a call per 1 MiB
 * block (as plyx makes them), alternating which goes first, PASSES times.
 * The output is removed and sync() run before every pass, so no pass pays
 * for writing back the one before it. Prints the median time of each and
 * the median of the per-pass ratios (1 MiB calls over whole-part calls).
 * No process start, no shell and no progress output is in the figures.
 *
 * Then the fixed cost of one call, which is what the 1 MiB calls add: the
 * best of 9 runs of 20000 calls that copy 4 KiB and of 20000 that copy
 * 64 KiB from the start of set.bin.001 onto the same pages of a scratch
 * file, extrapolated to a call of 0 bytes. Best-of figures like these
 * barely move with the machine's load, unlike the joins above.
 *
 *   call_size FOLDER COUNT PASSES
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "tool_common.h"

#define BLOCK ((size_t)1 << 20)
#define WHOLE ((size_t)1 << 30)

/* One join with calls of at most `chunk` bytes; the time in ms, or -1. */
static double join(int count, size_t chunk) {
  const double start = now_ns();
  const int out = open("call_size.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) return -1;
  for (int i = 1; i <= count; ++i) {
    char name[32];
    snprintf(name, sizeof name, "set.bin.%03d", i);
    const int in = open(name, O_RDONLY);
    if (in < 0) return -1;
    ssize_t moved;
    while ((moved = copy_file_range(in, NULL, out, NULL, chunk, 0)) > 0) {
    }
    close(in);
    if (moved < 0) return -1;
  }
  if (close(out) != 0) return -1;
  return (now_ns() - start) / 1e6;
}

/* Best time of one call copying `len` bytes, in microseconds; -1 on error. */
static double call_us(int in, int out, size_t len) {
  double best = -1;
  for (int run = 0; run < 9; ++run) {
    const double start = now_ns();
    for (int i = 0; i < 20000; ++i) {
      loff_t from = 0, to = 0;
      if (copy_file_range(in, &from, out, &to, len, 0) != (ssize_t)len) {
        return -1;
      }
    }
    const double us = (now_ns() - start) / 1e3 / 20000;
    if (best < 0 || us < best) best = us;
  }
  return best;
}

int main(int argc, char **argv) {
  int count, passes;
  const int bad = parse_command_line(argc, argv, "call_size", &count, &passes);
  if (bad != 0) return bad;
  double *whole = calloc((size_t)passes, sizeof *whole);
  double *blocks = calloc((size_t)passes, sizeof *blocks);
  double *ratio = calloc((size_t)passes, sizeof *ratio);
  if (!whole || !blocks || !ratio) return 1;
  for (int p = 0; p < passes; ++p) {
    for (int k = 0; k < 2; ++k) {
      const int block_calls = (k + p) % 2;
      unlink("call_size.out");
      sync();
      const double ms = join(count, block_calls ? BLOCK : WHOLE);
      if (ms < 0) {
        perror("call_size");
        return 1;
      }
      (block_calls ? blocks : whole)[p] = ms;
    }
    ratio[p] = blocks[p] / whole[p];
  }
  unlink("call_size.out");
  const double r = median(ratio, passes);
  printf("whole-part calls %.1f ms, 1 MiB calls %.1f ms, per-pass ratio %.3f\n",
         median(whole, passes), median(blocks, passes), r);

  const int in = open("set.bin.001", O_RDONLY);
  const int out = open("call_size.out", O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) {
    perror("call_size");
    return 1;
  }
  const double small = call_us(in, out, 4096), large = call_us(in, out, 65536);
  close(in);
  close(out);
  unlink("call_size.out");
  if (small < 0 || large < 0) {
    perror("call_size");
    return 1;
  }
  const double fixed = small - (large - small) / 15;
  printf("fixed cost of one call %.2f us (4 KiB %.2f us, 64 KiB %.2f us)\n",
         fixed, small, large);
  return 0;
}
