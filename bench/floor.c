/* The least a joiner must do, timed beside cat and plyx as the floor: for
 * each part one open, one fstat, one copy_file_range of the whole part and
 * one close, onto the result. No existence probes, no look-ahead past the
 * last part, no settings, no output. Built static, so that it pays nothing
 * for the dynamic loader either.
 *
 *   floor NAME.001    joins NAME.001, NAME.002, ... into NAME, for as long
 *                     as the next part opens
 *   floor --list NAME.001
 *                     the same after reading the folder's listing once, as
 *                     every join of plyx does to find the files beside the
 *                     set that may prove or contradict it
 *
 * copy_file_range is called again only when the kernel copies less than
 * asked. A file system without in-kernel copies is an error, not a
 * fallback: the floor is only timed where the copy stays in the kernel.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int fail(const char *what) {
  perror(what);
  return 1;
}

int main(int argc, char **argv) {
  const int list = argc == 3 && strcmp(argv[1], "--list") == 0;
  if (argc != 2 + list) {
    fprintf(stderr, "usage: floor [--list] NAME.001\n");
    return 2;
  }
  const char *first = argv[1 + list];
  if (list) {
    DIR *folder = opendir(".");
    if (!folder) return fail(".");
    while (readdir(folder)) {
    }
    closedir(folder);
  }
  const char *dot = strrchr(first, '.');
  const size_t width = dot ? strlen(dot + 1) : 0;
  if (!dot || width == 0 || strspn(dot + 1, "0123456789") != width) {
    fprintf(stderr, "floor: %s does not end in a part number\n", first);
    return 2;
  }
  char result[PATH_MAX];
  const int base = (int)(dot - first);
  if (snprintf(result, sizeof result, "%.*s", base, first) >=
      (int)sizeof result) {
    return 2;
  }
  const int out = open(result, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) return fail(result);

  int parts = 0;
  for (long number = strtol(dot + 1, NULL, 10);; ++number) {
    char name[PATH_MAX];
    snprintf(name, sizeof name, "%s.%0*ld", result, (int)width, number);
    const int in = open(name, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
      if (errno == ENOENT && parts > 0) break;
      return fail(name);
    }
    struct stat info;
    if (fstat(in, &info) != 0) return fail(name);
    for (off_t left = info.st_size; left > 0;) {
      const ssize_t moved =
          copy_file_range(in, NULL, out, NULL, (size_t)left, 0);
      if (moved <= 0) {
        if (moved == 0) errno = EIO;  // the part shrank under us
        return fail(name);
      }
      left -= moved;
    }
    close(in);
    ++parts;
  }
  if (close(out) != 0) return fail(result);
  return 0;
}
