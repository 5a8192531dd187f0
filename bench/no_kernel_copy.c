/* Preloaded into plyx and cat for the fallback case: copy_file_range is
 * refused as on a file system without in-kernel copies, so both take their
 * read/write loop. */
#define _GNU_SOURCE
#include <errno.h>
#include <sys/types.h>

ssize_t copy_file_range(int fd_in, off_t *off_in, int fd_out, off_t *off_out,
                        size_t len, unsigned int flags) {
  (void)fd_in;
  (void)off_in;
  (void)fd_out;
  (void)off_out;
  (void)len;
  (void)flags;
  errno = ENOSYS;
  return -1;
}
