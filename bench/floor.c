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
 *   floor --show NAME.001
 *                     the same as --list, and what plyx shows of each part
 *                     written to standard output through stdio: the part's
 *                     line, its progress and its final line, the part timed
 *                     by two reads of the monotonic clock; the part names
 *                     counted up in place and the figures put in by hand,
 *                     not with printf.
 *                     The least a joiner must do to show what plyx shows
 *                     for a set of small parts with nothing beside it.
 *   floor --calls NAME.001
 *                     the same as --show, and the other system calls plyx
 *                     makes on such a set, each as plyx makes it: the
 *                     standard streams and signals made safe, the settings
 *                     file looked for, the moving join's record, the first
 *                     part, the names of the other numberings and the
 *                     result looked for, the result made new and locked,
 *                     the first two parts' heads read, a clone tried, the
 *                     result's length, the 20 numbers above the first
 *                     missing one looked for, the result looked for again.
 *                     What is left between it and plyx is plyx's own work
 *                     in user space.
 *   floor --records NAME.001
 *                     the same as --calls, and a record of 104 bytes kept
 *                     for each part, as plyx keeps one for every part it
 *                     may delete afterwards (its number, name and identity):
 *                     the pages they take are a fresh page's cost each.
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
#include <linux/fs.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int fail(const char *what) {
  perror(what);
  return 1;
}

/* The coarse clock, as plyx reads it: its steps of a few milliseconds are
 * finer than any time shown. */
static long milliseconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return (long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

/* "%s%03ldm:%02lds" */
static char *put_duration(char *at, const char *label, long ms) {
  const long seconds = ms / 1000, minutes = seconds / 60;
  at = stpcpy(at, label);
  *at++ = (char)('0' + minutes / 100 % 10);
  *at++ = (char)('0' + minutes / 10 % 10);
  *at++ = (char)('0' + minutes % 10);
  *at++ = 'm';
  *at++ = ':';
  *at++ = (char)('0' + seconds % 60 / 10);
  *at++ = (char)('0' + seconds % 10);
  *at++ = 's';
  return at;
}

/* "%03ld" for a number that is not negative */
static char *put_number(char *at, long n) {
  char digits[24];
  int k = 0;
  do {
    digits[k++] = (char)('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (k < 3) digits[k++] = '0';
  while (k > 0) *at++ = digits[--k];
  return at;
}

/* Adds one to the digits that end `name`, *end long, with one digit more
 * when they all carry (999 to 1000, as the printf form widens). */
static void count_up(char *name, size_t digits_at, size_t *end) {
  for (size_t at = *end; at > digits_at; --at) {
    if (name[at - 1] != '9') {
      ++name[at - 1];
      return;
    }
    name[at - 1] = '0';
  }
  name[digits_at] = '1';
  name[(*end)++] = '0';
  name[*end] = '\0';
}

/* The size of plyx's record of a part. */
enum { kRecord = 104 };
_Static_assert(sizeof(struct stat) >= kRecord,
               "a part's status fills a record");

/* lstat of a name, with the result thrown away: a name looked for */
static void look_for(const char *name) {
  struct stat info;
  (void)lstat(name, &info);
}

/* What plyx does before its first part, as --calls makes it. */
static void calls_at_start(const char *first, const char *result) {
  for (int fd = 0; fd <= 2; ++fd) (void)fcntl(fd, F_GETFD);
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  (void)isatty(STDOUT_FILENO);
  char name[PATH_MAX];
  const char *config = getenv("XDG_CONFIG_HOME");
  const char *home = getenv("HOME");
  if (config && *config == '/') {
    snprintf(name, sizeof name, "%s/plyx/registry.reg", config);
  } else {
    snprintf(name, sizeof name, "%s/.config/plyx/registry.reg",
             home ? home : "");
  }
  const int settings = open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (settings >= 0) close(settings);
  snprintf(name, sizeof name, "%s.plyx-journal", result);
  look_for(name);
  struct stat info;
  (void)stat(first, &info);
  snprintf(name, sizeof name, "%s.00a", result);
  (void)stat(name, &info);
  snprintf(name, sizeof name, "%s.000", result);
  (void)stat(name, &info);
  look_for(result);
}

/* The head of a part read, and for the first a clone tried, as plyx does
 * for the first two parts. */
static void calls_at_part(int in, int out, int number) {
  char head[16];
  (void)pread(in, head, sizeof head, 0);
  if (number == 1) {
    (void)lseek(in, 0, SEEK_CUR);
    (void)lseek(out, 0, SEEK_CUR);
    struct file_clone_range range = {.src_fd = in};
    (void)ioctl(out, FICLONERANGE, &range);
  }
}

/* What plyx does after its last part: the result's length, the 20 numbers
 * above the first missing one looked for, and the result looked for
 * again. */
static void calls_at_end(int out, const char *result, long missing, int width) {
  struct stat info;
  (void)fstat(out, &info);
  char name[PATH_MAX];
  for (long k = missing + 1; k <= missing + 20; ++k) {
    snprintf(name, sizeof name, "%s.%0*ld", result, width, k);
    (void)stat(name, &info);
  }
  look_for(result);
}

int main(int argc, char **argv) {
  const int records = argc == 3 && strcmp(argv[1], "--records") == 0;
  const int calls = records || (argc == 3 && strcmp(argv[1], "--calls") == 0);
  const int show = calls || (argc == 3 && strcmp(argv[1], "--show") == 0);
  const int list = show || (argc == 3 && strcmp(argv[1], "--list") == 0);
  if (argc != 2 + list) {
    fprintf(stderr,
            "usage: floor [--list | --show | --calls | --records] NAME.001\n");
    return 2;
  }
  const char *first = argv[1 + list];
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
  if (calls) calls_at_start(first, result);
  if (list) {
    DIR *folder = opendir(".");
    if (!folder) return fail(".");
    while (readdir(folder)) {
    }
    closedir(folder);
  }
  /* plyx makes its result new, never through a link, and locks it */
  const int out =
      calls ? open(result, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   0666)
            : open(result, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) return fail(result);
  if (calls) {
    struct stat info;
    if (fstat(out, &info) != 0 || flock(out, LOCK_EX | LOCK_NB) != 0 ||
        fcntl(out, F_DUPFD_CLOEXEC, 0) < 0) {
      return fail(result);
    }
  }

  int parts = 0;
  char name[PATH_MAX];
  size_t name_length = strlen(first);
  if (name_length + 16 >= sizeof name) return 2;
  memcpy(name, first, name_length + 1);
  for (long number = strtol(dot + 1, NULL, 10);; ++number) {
    if (show) {
      if (parts > 0) count_up(name, (size_t)base + 1, &name_length);
    } else {
      snprintf(name, sizeof name, "%s.%0*ld", result, (int)width, number);
    }
    const int in = open(name, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
      if (errno == ENOENT && parts > 0) {
        if (calls) calls_at_end(out, result, number, (int)width);
        break;
      }
      return fail(name);
    }
    long started = 0;
    char line[PATH_MAX + 160];
    if (show) {
      /* "Part: %03d\tFile: %s\n\r0%", as plyx holds it before the copy */
      char *at = put_number(stpcpy(line, "Part: "), number);
      at = stpcpy(at, "\tFile: ");
      at = stpcpy(at, name);
      at = stpcpy(at, "\n\r0%");
      fwrite(line, 1, (size_t)(at - line), stdout);
      started = milliseconds();
    }
    struct stat info;
    if (fstat(in, &info) != 0) return fail(name);
    if (calls && parts < 2) calls_at_part(in, out, parts + 1);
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
    if (show) {
      const long elapsed = milliseconds() - started;
      char *at = stpcpy(line, "\r100.00%");
      at = put_duration(at, "\tElapsed time: ", elapsed);
      at = put_duration(at, "\tEstimated time: ", elapsed);
      at = stpcpy(at, "\r 100% OK!\t\t\t\t\t\t\n");
      fwrite(line, 1, (size_t)(at - line), stdout);
    }
    if (records) {
      /* the part's status stands in for its record, in blocks of 64 KiB */
      static char *kept;
      static size_t room;
      if (room < kRecord) {
        kept = malloc(65536);
        if (!kept) return fail("records");
        room = 65536;
      }
      memcpy(kept, &info, kRecord);
      kept += kRecord;
      room -= kRecord;
    }
    ++parts;
  }
  if (close(out) != 0) return fail(result);
  return 0;
}
