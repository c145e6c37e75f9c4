// velmar_signals: how the program ends when a signal stops a run from
// outside. An interrupt (Ctrl-C), SIGTERM or SIGHUP removes the temporary
// files that outputs are written to (fio_remove_temporary_files), so the old
// outputs stay as they were with nothing beside them, gives a terminal whose
// echo a password prompt turned off its settings back
// (fio_restore_terminals), and then ends the
// program by the same signal: the shell sees 128 + its number, and a script
// that runs the program stops as it would for any program so ended. A
// signal that was ignored when the program started (nohup, a background job
// of a script) stays ignored. SIGXFSZ is ignored, so that a write past the
// file-size limit fails as any other write ("File too large") and is
// reported, with exit code 1, instead of ending the program unexplained.
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "velmar_commands.h"
#include "wux_fio.h"

namespace velmar_tool {

namespace {

// The thread that runs the commands and writes their outputs.
pid_t g_command_thread = 0;

pid_t this_thread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

void end_by_signal(int number) {
  // The system hands the signal to any thread. Handled beside the command's
  // thread, it would race a rename going on there: it is passed on, so the
  // command stops where it is before its files are removed.
  if (this_thread() != g_command_thread) {
    const int saved = errno;
    ::syscall(SYS_tgkill, ::getpid(), g_command_thread, number);
    errno = saved;
    return;
  }
  fio_remove_temporary_files();
  fio_restore_terminals();  // an interrupt at a password prompt leaves the echo on
  // The default action again: the signal, raised and let through, ends the
  // process at once.
  struct sigaction fatal {};
  fatal.sa_handler = SIG_DFL;
  ::sigaction(number, &fatal, nullptr);
  ::raise(number);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, number);
  pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
}

}  // namespace

void handle_ending_signals() {
  g_command_thread = this_thread();
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction previous {};
    if (::sigaction(number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = &end_by_signal;
    sigfillset(&action.sa_mask);  // nothing else is handled on the way out
    ::sigaction(number, &action, nullptr);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace velmar_tool
