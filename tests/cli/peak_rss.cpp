// velorn_peak_rss FILE PROGRAM ARGS...: runs PROGRAM and writes its peak
// resident memory in KiB to FILE, ending as PROGRAM ended.
//
// A child's ru_maxrss counts the memory of the process it was started from
// (the kernel takes the old image's high-water mark at exec, and a vfork'd or
// forked child starts from its parent's image): a scan started straight from a
// test or benchmark that holds simulated instruments' replies would be charged
// for them. Started from this small program, it is charged only for itself.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: velorn_peak_rss FILE PROGRAM ARGS...\n");
    return 2;
  }
  const pid_t pid = ::fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    ::execvp(argv[2], argv + 2);
    _exit(127);
  }
  // Signals meant for the program reach it rather than end this one.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_IGN);
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  if (std::FILE* out = std::fopen(argv[1], "w")) {
    std::fprintf(out, "%ld\n", usage.ru_maxrss);
    std::fclose(out);
  }
  if (WIFSIGNALED(status)) {
    ::signal(WTERMSIG(status), SIG_DFL);
    ::kill(::getpid(), WTERMSIG(status));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
