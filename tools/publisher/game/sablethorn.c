/* Stand-in game program: says which version it is, optionally records how it
 * was started, runs for a while (or until SIGTERM) and exits with a chosen code.
 *
 *   SABLETHORN_MARKER=<file>  append pid, ppid, argv, cwd and open descriptors
 *   SABLETHORN_RUN_MS=<ms>    how long to run (default 3000)
 *   SABLETHORN_EXIT=<code>    exit code (default 0)
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Prints its version, records how it was started if asked, then sleeps in short slices until its
   time is up or SIGTERM arrives. The handler does nothing but set this flag, which the loop in
   main polls, so a terminated run still ends with the chosen exit code. */
static volatile sig_atomic_t g_stop = 0;

static void on_term(int sig) {
  (void)sig;
  g_stop = 1;
}

/* Reads "version=" from Data/config.txt beside the program. */
static void read_version(char* out, size_t size) {
  char exe[PATH_MAX];
  /* Written first, so that every early return below leaves a valid string. */
  snprintf(out, size, "unknown");
  /* readlink adds no terminator; the byte held back leaves room for the one set below. */
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0) return;
  exe[n] = '\0';
  char* slash = strrchr(exe, '/');
  if (slash == NULL) return;
  *slash = '\0';
  char path[PATH_MAX + 32];
  snprintf(path, sizeof(path), "%s/Data/config.txt", exe);
  FILE* f = fopen(path, "r");
  if (f == NULL) return;
  char line[256];
  while (fgets(line, sizeof(line), f) != NULL) {
    if (strncmp(line, "version=", 8) == 0) {
      line[strcspn(line, "\r\n")] = '\0';
      size_t n = strlen(line + 8);
      /* Cuts a long version to fit: a 128-byte buffer takes at most 127 characters plus the
         terminator. */
      if (n >= size) n = size - 1;
      memcpy(out, line + 8, n);
      out[n] = '\0';
      break;
    }
  }
  fclose(f);
}

static void write_marker(const char* marker, int argc, char** argv) {
  FILE* f = fopen(marker, "a");
  if (f == NULL) return;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof(cwd)) == NULL) snprintf(cwd, sizeof(cwd), "?");
  fprintf(f, "pid=%ld\nppid=%ld\n", (long)getpid(), (long)getppid());
  for (int i = 0; i < argc; ++i) fprintf(f, "argv[%d]=%s\n", i, argv[i]);
  fprintf(f, "cwd=%s\nfds=", cwd);
  DIR* d = opendir("/proc/self/fd");
  if (d != NULL) {
    int own = dirfd(d);
    struct dirent* e;
    int first = 1;
    while ((e = readdir(d)) != NULL) {
      /* Skips the dot entries and the descriptor that opendir itself holds for this listing. */
      if (e->d_name[0] == '.' || atoi(e->d_name) == own) continue;
      fprintf(f, "%s%s", first ? "" : ",", e->d_name);
      first = 0;
    }
    closedir(d);
  }
  fprintf(f, "\n");
  fclose(f);
}

int main(int argc, char** argv) {
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = on_term;
  sigaction(SIGTERM, &sa, NULL);

  char version[128];
  read_version(version, sizeof(version));
  printf("Sablethorn %s running\n", version);
  /* Output to a pipe is buffered, so without this the line might not be seen until exit. */
  fflush(stdout);
  const char* marker = getenv("SABLETHORN_MARKER");
  if (marker != NULL && marker[0] != '\0') write_marker(marker, argc, argv);

  const char* run = getenv("SABLETHORN_RUN_MS");
  long runMs = run != NULL ? atol(run) : 3000;
  const char* code = getenv("SABLETHORN_EXIT");
  int exitCode = code != NULL ? atoi(code) : 0;

  struct timespec slice = {0, 10 * 1000 * 1000};
  /* Counts whole slices, so 25 ms runs three of them, about 30 ms; zero or less runs none. */
  for (long waited = 0; waited < runMs && !g_stop; waited += 10) {
    /* When a signal interrupts the sleep, nanosleep stores the remaining time in slice, so the
       retry sleeps just the rest. */
    while (nanosleep(&slice, &slice) != 0 && errno == EINTR && !g_stop) {
    }
    /* Restores the full 10 ms, since an interrupted sleep leaves a shorter value behind. */
    slice.tv_sec = 0;
    slice.tv_nsec = 10 * 1000 * 1000;
  }
  return exitCode;
}
