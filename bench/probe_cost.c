/* What one existence probe costs: stat() of every part of a set in FOLDER
 * (set.bin.001 up to set.bin.COUNT) and of as many names that do not exist,
 * as plyx probes each part and the numbers after the last one, by the same
 * relative names from inside the folder. Prints the
 * median over PASSES passes of the time per stat() for the hits and the
 * misses, and the time per open()+close() of the hits for comparison.
 *
 *   probe_cost FOLDER COUNT PASSES
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "tool_common.h"

int main(int argc, char **argv) {
  int count, passes;
  const int bad = parse_command_line(argc, argv, "probe_cost", &count, &passes);
  if (bad != 0) return bad;
  char **hits = calloc((size_t)count, sizeof *hits);
  char **misses = calloc((size_t)count, sizeof *misses);
  double *hit_ns = calloc((size_t)passes, sizeof *hit_ns);
  double *miss_ns = calloc((size_t)passes, sizeof *miss_ns);
  double *open_ns = calloc((size_t)passes, sizeof *open_ns);
  if (!hits || !misses || !hit_ns || !miss_ns || !open_ns) return 1;
  for (int i = 0; i < count; ++i) {
    if (asprintf(&hits[i], "set.bin.%03d", i + 1) < 0 ||
        asprintf(&misses[i], "set.bin.%03d", count + 1 + i) < 0) {
      return 1;
    }
  }
  struct stat info;
  for (int i = 0; i < count; ++i) {
    if (stat(hits[i], &info) != 0) {
      fprintf(stderr, "probe_cost: %s is missing\n", hits[i]);
      return 1;
    }
    if (stat(misses[i], &info) == 0) {
      fprintf(stderr, "probe_cost: %s exists\n", misses[i]);
      return 1;
    }
  }
  for (int p = 0; p < passes; ++p) {
    double t = now_ns();
    for (int i = 0; i < count; ++i) stat(hits[i], &info);
    hit_ns[p] = (now_ns() - t) / count;
    t = now_ns();
    for (int i = 0; i < count; ++i) stat(misses[i], &info);
    miss_ns[p] = (now_ns() - t) / count;
    t = now_ns();
    for (int i = 0; i < count; ++i) close(open(hits[i], O_RDONLY | O_CLOEXEC));
    open_ns[p] = (now_ns() - t) / count;
  }
  printf("%.0f %.0f %.0f\n", median(hit_ns, passes), median(miss_ns, passes),
         median(open_ns, passes));
  return 0;
}
