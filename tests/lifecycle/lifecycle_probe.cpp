// Checks, in a child process, that unloading the module deletes the settings
// singleton exactly once, after every other unit is torn down and before the
// first unit's own registration ends.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "velmar/core/velmar.h"

namespace {
int g_event_fd = -1;
}

// The module reports its load and unload events here.
extern "C" __attribute__((visibility("default"))) void velmar_lifecycle_event(const char* event) {
  if (g_event_fd < 0) return;
  std::string line = std::string(event) + "\n";
  ssize_t written = write(g_event_fd, line.data(), line.size());
  (void)written;
}

namespace {

bool is_first_unit(const std::string& event) {
  size_t slash = event.find_last_of('/');
  std::string base = event.substr(slash == std::string::npos ? event.find(':') + 1 : slash + 1);
  return base == "velmar.cpp";
}

int check(const std::vector<std::string>& events) {
  int settings_at = -1;
  int settings_count = 0;
  int first_unit_exit = -1;
  int last_other_exit = -1;
  int other_units = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    const std::string& e = events[i];
    if (e == "settings-deleted") {
      settings_at = static_cast<int>(i);
      ++settings_count;
    } else if (e.rfind("mem-exit:", 0) == 0) {
      if (is_first_unit(e)) {
        first_unit_exit = static_cast<int>(i);
      } else {
        last_other_exit = static_cast<int>(i);
        ++other_units;
      }
    }
  }
  if (settings_count != 1) {
    std::fprintf(stderr, "settings singleton deleted %d times, expected once\n", settings_count);
    return 1;
  }
  if (other_units == 0) {
    std::fprintf(stderr, "no other unit reported its unload\n");
    return 1;
  }
  if (last_other_exit > settings_at) {
    std::fprintf(stderr, "a unit was torn down after the settings singleton was deleted\n");
    return 1;
  }
  if (first_unit_exit < settings_at) {
    std::fprintf(stderr, "the first unit's registration ended before the settings singleton was deleted\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main() {
  int fds[2];
  if (pipe(fds) != 0) return 2;
  pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    close(fds[0]);
    g_event_fd = fds[1];
    VELMAR_SETTING_MGR::set_debug_level(1);  // makes the singleton
    return 0;                                // static destruction sends the unload events
  }
  // The child's load events were sent before it had the pipe: only unload events are read.
  close(fds[1]);
  std::string data;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) data.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "child failed\n");
    return 1;
  }
  std::vector<std::string> events;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\n', start);
    events.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  for (const auto& e : events) std::printf("%s\n", e.c_str());
  return check(events);
}
