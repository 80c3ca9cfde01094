#include "support/terminal_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace vantelo::testing {

namespace {

// Reads what is there; false once the other side is closed (a pseudo-terminal's master reads EIO
// then) or on an error.
bool ReadSome(int fd, std::string& into) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

// Runs the program with the pseudo-terminal on `terminal_fd` (1 or 2) and a pipe on the other of
// the two; RunResult::out and ::err are what each stream carried.
RunResult RunWithTerminalOn(int terminal_fd, const BlackBox& box, const std::vector<std::string>& args,
                            std::chrono::seconds timeout) {
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
  termios t{};
  if (::tcgetattr(slave, &t) == 0) {
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // no "\n" -> "\r\n": the bytes as written
    ::tcsetattr(slave, TCSANOW, &t);
  }
  int other_pipe[2];
  if (::pipe(other_pipe) != 0) throw std::runtime_error("pipe failed");
  const int piped_fd = terminal_fd == 1 ? 2 : 1;

  const std::string program = BlackBox::Binary();
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = box.RunEnvironment();
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string home = box.home();

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::setpgid(0, 0);
    const int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(null_in, 0);
    ::dup2(slave, terminal_fd);
    ::dup2(other_pipe[1], piped_fd);
    ::close(null_in);
    ::close(slave);
    ::close(master);
    ::close(other_pipe[0]);
    ::close(other_pipe[1]);
    if (::chdir(home.c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  ::close(slave);
  ::close(other_pipe[1]);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  ::fcntl(other_pipe[0], F_SETFL, ::fcntl(other_pipe[0], F_GETFL) | O_NONBLOCK);

  RunResult result;
  result.pid = pid;
  // Stream 0 is the terminal, stream 1 the pipe.
  bool term_open = true, pipe_open = true, exited = false;
  int status = 0;
  const auto give_up = std::chrono::steady_clock::now() + timeout;
  // Until the program has ended and both streams are read out. A stream whose other end a
  // process the program started still holds stays open only until the program has ended.
  while (!exited || term_open || pipe_open) {
    if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) exited = true;
    if (!exited && std::chrono::steady_clock::now() > give_up) {
      ::kill(-pid, SIGKILL);
      result.timed_out = true;
    }
    pollfd fds[2] = {{term_open ? master : -1, POLLIN, 0}, {pipe_open ? other_pipe[0] : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 2, exited ? 0 : 100);
    if (ready < 0 && errno != EINTR) break;
    bool got = false;
    for (int i = 0; i < 2; ++i) {
      bool& open = i == 0 ? term_open : pipe_open;
      if (!open || fds[i].revents == 0) continue;
      const int fd = i == 0 ? terminal_fd : piped_fd;
      std::string& into = fd == 1 ? result.out : result.err;
      const size_t before = into.size();
      open = ReadSome(fds[i].fd, into);
      got = got || into.size() > before;
    }
    // Ended, and nothing more came at once: what a leftover process still holds open is not ours.
    if (exited && !got) break;
  }
  ::close(master);
  ::close(other_pipe[0]);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.exit_code = 128 + WTERMSIG(status);
  return result;
}

}  // namespace

RunResult RunOnTerminal(const BlackBox& box, const std::vector<std::string>& args, std::chrono::seconds timeout) {
  return RunWithTerminalOn(1, box, args, timeout);
}

RunResult RunWithTerminalStderr(const BlackBox& box, const std::vector<std::string>& args,
                                std::chrono::seconds timeout) {
  return RunWithTerminalOn(2, box, args, timeout);
}

}  // namespace vantelo::testing
