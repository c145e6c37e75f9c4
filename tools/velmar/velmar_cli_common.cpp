// velmar_cli_common: what every command of the stand-alone program shares:
// the usage and refusal lines with their exit codes, the command-line
// reader, the stream of answers and the log level, option values, numbers
// and hexadecimal byte strings, calls into the library whose failed checks
// become refusals, the checks of files named on the command line, outputs
// replaced in one step, and secrets (passwords, key texts) read from a file
// or the terminal and wiped after use.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "velmar/core/velmar.h"
#include "velmar_commands.h"
#include "wux_cfg_ini.h"
#include "wux_fio.h"
#include "wux_gen.h"
#include "wux_msg.h"
#include "zul_common.h"

namespace velmar_tool {

namespace {

FILE* g_answers = stdout;

std::string quote_text(const std::string& text) { return "\"" + text + "\""; }

// The spellings of an option: "-o, --output" -> {"-o", "--output"}.
std::vector<std::string> split_names(const char* names) {
  std::vector<std::string> out;
  std::string current;
  for (const char* p = names;; ++p) {
    if (*p == ',' || *p == '\0') {
      if (!current.empty()) out.push_back(current);
      current.clear();
      if (*p == '\0') break;
    } else if (*p != ' ') {
      current += *p;
    }
  }
  return out;
}

// The argument after args[i] (i advances to it); false when there is none.
bool take_value(const std::vector<std::string>& args, size_t& i, std::string& out) {
  if (i + 1 >= args.size()) return false;
  out = args[++i];
  return true;
}

// Optimal string alignment distance: a swap of two neighbouring letters
// ("chekc") is one slip, not two.
size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<size_t> before(b.size() + 1), previous(b.size() + 1), row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    before.swap(previous);
    previous.swap(row);
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      row[j] = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        row[j] = std::min(row[j], before[j - 2] + 1);
      }
    }
  }
  return row[b.size()];
}

}  // namespace

// ----- messages and values ----------------------------------------------------------

int usage(const command& c, const std::string& text) {
  finish_log();
  std::fprintf(stderr, "velmar %s: %s (velmar %s --help shows the usage)\n", c.name, text.c_str(), c.name);
  return kUsage;
}

int cannot_use(const command& c, const std::string& text) {
  finish_log();
  std::fprintf(stderr, "velmar %s: %s\n", c.name, text.c_str());
  return kUsage;
}

int refuse(const command& c, const std::string& text) {
  finish_log();
  std::fprintf(stderr, "velmar %s: %s\n", c.name, text.c_str());
  return kRefused;
}

bool parse_number(const std::string& text, uint32_t& value) {
  bool ok = false;
  value = ZUL_COMMON::convert_string_to_dword(text, true, ok);
  return ok;
}

bool parse_hex_bytes(const std::string& text, size_t size, std::vector<uint8_t>& out) {
  if (text.size() != 2 * size) return false;
  out.assign(size, 0);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    int nibble = -1;
    if (c >= '0' && c <= '9') nibble = c - '0';
    if (c >= 'a' && c <= 'f') nibble = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') nibble = c - 'A' + 10;
    if (nibble < 0) return false;
    out[i / 2] = static_cast<uint8_t>(out[i / 2] << 4 | nibble);
  }
  return true;
}

std::string fuse_text(const uint8_t* digest, uint32_t size) {
  std::string text;
  for (uint32_t i = 0; i + 4 <= size; i += 4) {
    char word[9];
    const uint32_t value = static_cast<uint32_t>(digest[i]) | static_cast<uint32_t>(digest[i + 1]) << 8 |
                           static_cast<uint32_t>(digest[i + 2]) << 16 | static_cast<uint32_t>(digest[i + 3]) << 24;
    std::snprintf(word, sizeof(word), "%08X", value);
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

std::string library_refusal(const std::function<void()>& call) {
  // The program runs with the failure policy off: a failed check throws.
  std::string text;
  try {
    call();
    return std::string();
  } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
    text = e.get_text();
  } catch (const std::exception& e) {
    text = e.what();
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? std::string("the library ended the request without a reason") : text;
}

std::string nearest_name(const std::string& name, const std::vector<std::string>& known) {
  std::string best;
  size_t best_distance = 3;  // more edits than this is no longer a slip
  for (const std::string& k : known) {
    const size_t d = edit_distance(name, k);
    if (d < best_distance && d < std::max<size_t>(k.size() / 2, 1)) {
      best = k;
      best_distance = d;
    }
  }
  return best;
}

// ----- the command line ---------------------------------------------------------------

command_line& command_line::flag(const char* names, bool& out) {
  m_options.push_back({split_names(names), kind::flag, "", &out, 0});
  return *this;
}

command_line& command_line::text(const char* names, const char* what, std::string& out) {
  m_options.push_back({split_names(names), kind::text, what, &out, 0});
  return *this;
}

command_line& command_line::path(const char* names, const char* what, std::string& out) {
  m_options.push_back({split_names(names), kind::path, what, &out, 0});
  return *this;
}

command_line& command_line::number(const char* names, uint32_t max, uint32_t& out) {
  m_options.push_back({split_names(names), kind::number, "", &out, max});
  return *this;
}

command_line& command_line::texts(const char* names, const char* what, std::vector<std::string>& out) {
  m_options.push_back({split_names(names), kind::texts, what, &out, 0});
  return *this;
}

command_line& command_line::operands(size_t min, size_t max, const char* what, std::vector<std::string>& out) {
  m_min_operands = min;
  m_max_operands = max;
  m_operands_what = what;
  m_operands = &out;
  return *this;
}

bool command_line::given(const char* name) const {
  const option* o = find(name);
  return o != nullptr && std::find(m_seen.begin(), m_seen.end(), o) != m_seen.end();
}

const command_line::option* command_line::find(const std::string& name) const {
  for (const option& o : m_options) {
    if (std::find(o.names.begin(), o.names.end(), name) != o.names.end()) return &o;
  }
  return nullptr;
}

std::string command_line::nearest(const std::string& name) const {
  std::vector<std::string> known = {"--help", "--quiet", "--verbose"};
  for (const option& o : m_options) known.insert(known.end(), o.names.begin(), o.names.end());
  return nearest_name(name, known);
}

std::optional<int> command_line::take(const option& o, const std::string& name, const std::string& value) {
  if (o.type == kind::text || o.type == kind::path) {
    // An empty file name names no file (and must not fall back to a default).
    if (o.type == kind::path && value.empty()) return usage(m_command, name + " needs " + o.what + ", got an empty text");
    *static_cast<std::string*>(o.out) = value;
    return std::nullopt;
  }
  if (o.type == kind::texts) {
    static_cast<std::vector<std::string>*>(o.out)->push_back(value);
    return std::nullopt;
  }
  uint32_t n = 0;
  if (!parse_number(value, n) || n > o.max) {
    return usage(m_command, name + " needs a number from 0 to " + std::to_string(o.max) + ", got " + quote_text(value));
  }
  *static_cast<uint32_t*>(o.out) = n;
  return std::nullopt;
}

std::optional<int> command_line::parse() {
  std::vector<std::string> operands;
  bool options_ended = false;
  for (size_t i = 0; i < m_args.size(); ++i) {
    const std::string& arg = m_args[i];
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      std::fputs(m_command.usage, answers());
      return kDone;
    }
    std::string log_error;
    if (take_log_option(arg, log_error)) {
      if (!log_error.empty()) return usage(m_command, log_error);
      continue;
    }
    const size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
    const std::string name = arg.substr(0, equals);
    const option* o = find(name);
    if (o == nullptr) {
      const std::string hint = nearest(name);
      return usage(m_command, "unknown option " + quote_text(arg) + (hint.empty() ? "" : "; did you mean " + hint + "?"));
    }
    m_seen.push_back(o);
    if (o->type == kind::flag) {
      if (equals != std::string::npos) return usage(m_command, name + " takes no value");
      *static_cast<bool*>(o->out) = true;
      continue;
    }
    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (!take_value(m_args, i, value)) {
      return usage(m_command, name + " needs " + (o->type == kind::number ? "a number" : std::string(o->what)));
    }
    if (auto code = take(*o, name, value)) return code;
  }
  if (operands.size() < m_min_operands) return usage(m_command, std::string("needs ") + m_operands_what);
  if (operands.size() > m_max_operands) {
    if (m_max_operands == 0) return usage(m_command, "takes no operand, got " + quote_text(operands.front()));
    return usage(m_command, std::string("takes ") + m_operands_what + "; " + quote_text(operands[m_max_operands]) +
                                " is one too many");
  }
  if (m_operands != nullptr) *m_operands = operands;
  // The installation's settings file is read by the run that follows: one
  // that cannot be used (a FIFO, far too large) ends the command here, in a
  // line of its own, before any work.
  const std::string settings = cfg_settings_file_error();
  if (!settings.empty()) return cannot_use(m_command, settings);
  // So is an installation that is not there (VELMAR_HOME naming a missing
  // or empty folder): one line, not the first failure of the work.
  const std::string installation = gen_installation_error();
  if (!installation.empty()) return cannot_use(m_command, installation);
  return std::nullopt;
}

// ----- streams and the log --------------------------------------------------------------

FILE* answers() {
  finish_log();
  return g_answers;
}

void set_answers(FILE* stream) { g_answers = stream; }

std::string write_answer_bytes(const void* data, size_t size) {
  if (size != 0 && std::fwrite(data, 1, size, g_answers) != size) {
    return std::string("cannot write to standard output: ") + std::strerror(errno);
  }
  return std::string();
}

namespace {

// The log as the program shows it. The library's lines come through the
// message sink, from any thread; the lock keeps them whole and the
// repeated warnings' counts right.
std::mutex g_log_mutex;
log_level g_log_level = log_level::normal;
bool g_quiet_given = false;
bool g_verbose_given = false;
// At the normal level each warning text is shown once; the repeats are
// counted and said at the end.
struct shown_warning {
  std::string line;  // as it first came
  std::string key;   // its group (warning_key)
  uint64_t more = 0;
  bool varied = false;  // a repeat differed in its numbers
};
std::vector<shown_warning> g_warnings;
std::unordered_map<std::string, size_t> g_warning_index;

// A warning's text with each run of digits, whatever its width, as "<n>":
// texts that differ only in numbers (a table's index, a location) count as
// one.
std::string warning_key(const std::string& line) {
  std::string key;
  key.reserve(line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (!digit) {
      key += line[i];
    } else if (i == 0 || line[i - 1] < '0' || line[i - 1] > '9') {
      key += "<n>";
    }
  }
  return key;
}

void write_log_line(const std::string& line) {
  // One write per line: lines of processes sharing the stream stay whole.
  const std::string whole = line + '\n';
  std::fwrite(whole.data(), 1, whole.size(), stderr);
  std::fflush(stderr);
}

void log_line(uint32_t kind, const std::string& line) {
  const bool error = kind == 3 || kind == 7;
  const bool warning = kind == 1 || kind == 5;
  std::lock_guard<std::mutex> lock(g_log_mutex);
  if (error || g_log_level >= log_level::verbose) return write_log_line(line);
  if (!warning || g_log_level == log_level::quiet) return;
  std::string key = warning_key(line);
  const auto [at, first] = g_warning_index.try_emplace(key, g_warnings.size());
  if (first) {
    g_warnings.push_back({line, std::move(key)});
    write_log_line(line);
  } else {
    shown_warning& w = g_warnings[at->second];
    ++w.more;
    w.varied = w.varied || line != w.line;
  }
}

}  // namespace

bool take_log_option(const std::string& arg, std::string& error) {
  error.clear();
  if (arg == "-q" || arg == "--quiet") {
    g_quiet_given = true;
  } else if (arg == "-v" || arg == "--verbose" || arg == "-vv") {
    // A second -v (or -vv) asks for the detail.
    set_log_level(g_verbose_given || arg == "-vv" ? log_level::detail : log_level::verbose);
    g_verbose_given = true;
  } else {
    return false;
  }
  if (g_quiet_given && g_verbose_given) {
    error = "-q and -v cannot be given together";
  } else if (g_quiet_given) {
    set_log_level(log_level::quiet);
  }
  return true;
}

void set_log_level(log_level level) {
  {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log_level = level;
  }
  if (level == log_level::detail) {
    // The runs set their debug level from this variable; the detail lines
    // of levels 1 and 2 come with it.
    cfg_set_value("VELMAR_DEBUG_LEVEL", "2");
    VELMAR_SETTING_MGR::set_debug_level(2);
    VELMAR_SETTING_MGR::set_print_level(1);
  }
}

log_level get_log_level() {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  return g_log_level;
}

void start_log() { ZUL_COMMON_MSG::set_sink(&log_line); }

namespace {

// How the closing count names a group: its text, or, when the repeats
// differed in their numbers, its text with "<n>" for each number, so that
// it names no one of them as if it were all. Either way two groups are
// never named alike: a text without digits is its own group's key, and a
// text with digits is no group's key.
const std::string& counted_text(const shown_warning& w) { return w.varied ? w.key : w.line; }

}  // namespace

void finish_log() {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  for (shown_warning& w : g_warnings) {
    if (w.more == 0) continue;
    write_log_line(counted_text(w) + " ... and " + std::to_string(w.more) + " more like this");
    w.more = 0;
  }
}

// ----- files named on the command line ----------------------------------------------

std::optional<int> check_input(const command& c, const std::string& path, uint64_t max_size, const char* what) {
  const std::string error = FIO_FILE_SYSTEM::check_input(path, max_size, what);
  if (error.empty()) return std::nullopt;
  return cannot_use(c, error);
}

std::optional<int> check_output(const command& c, const std::string& path, const std::vector<named_input>& inputs,
                                output_kind kind) {
  if (path == "-") {
    // As compressors do: binary data would fill the screen with bytes and
    // escape sequences; a pipe or a file takes it.
    if (kind == output_kind::binary && ::isatty(::fileno(g_answers)) == 1) {
      return usage(c, "-o - would write binary data to the terminal; redirect standard output to a file or a pipe");
    }
    return std::nullopt;
  }
  if (path.empty()) return cannot_use(c, "the output file name is empty");
  for (const named_input& input : inputs) {
    if (!input.path.empty() && input.path != "-" && FIO_FILE_SYSTEM::same_file(path, input.path)) {
      return refuse(c, "the output " + quote_text(path) + " is the " + input.what + " " + quote_text(input.path) +
                           " (the same file); nothing was written");
    }
  }
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return cannot_use(c, "the output " + quote_text(path) + " is a directory");
    if (!S_ISREG(status.st_mode)) return cannot_use(c, "the output " + quote_text(path) + " is not a regular file");
  }
  const std::filesystem::path target(path);
  const std::string folder = target.has_parent_path() ? target.parent_path().string() : std::string(".");
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    return cannot_use(c, "the folder of the output " + quote_text(path) + " does not exist");
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return cannot_use(c, "the folder of the output " + quote_text(path) + " cannot be written: " + std::strerror(errno));
  }
  // A name the folder cannot hold would fail only at the end of the work.
  const std::string name = target.filename().string();
  const long name_max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  const size_t longest = name_max > 0 ? static_cast<size_t>(name_max) : NAME_MAX;
  if (name.size() > longest) {
    return cannot_use(c, "the output name " + quote_text(name) + " has " + std::to_string(name.size()) +
                             " bytes, more than the " + std::to_string(longest) + " a name in its folder may have");
  }
  if (path.size() >= PATH_MAX) {
    return cannot_use(c, "the output path has " + std::to_string(path.size()) + " bytes, more than the " +
                             std::to_string(PATH_MAX - 1) + " a path may have");
  }
  // The output is written beside itself first, under a longer name.
  const size_t temporary = FIO_ATOMIC_FILE::temporary_path_size(path);
  if (temporary >= PATH_MAX) {
    return cannot_use(c, "the output path has " + std::to_string(path.size()) + " bytes; the file written beside it " +
                             "first would have " + std::to_string(temporary) + ", more than the " +
                             std::to_string(PATH_MAX - 1) + " a path may have");
  }
  return std::nullopt;
}

std::optional<int> read_input(const command& c, const std::string& path, uint64_t max_size, const char* what,
                              std::vector<uint8_t>& bytes) {
  bytes.clear();
  if (path != "-") {
    const std::string error = FIO_FILE_SYSTEM::read_file(path, max_size, what, bytes);
    if (error.empty()) return std::nullopt;
    return cannot_use(c, error);
  }
  // Standard input is read to its end, but never past the bound.
  uint8_t buffer[1 << 16];
  while (true) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return cannot_use(c, std::string("cannot read standard input: ") + std::strerror(errno));
    if (n == 0) break;
    if (bytes.size() + static_cast<size_t>(n) > max_size) {
      return cannot_use(c, "standard input has more than the " + std::to_string(max_size) + " bytes a " + what +
                          " may have");
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return std::nullopt;
}

std::string write_output(const std::string& path, const uint8_t* data, size_t size) {
  if (path == "-") return write_answer_bytes(data, size);
  return fio_write_file_atomically(path, data, size);
}

namespace {

// A stream that takes every byte and keeps none: where -q sends a closing line.
FILE* dropping_stream() {
  static FILE* const stream = [] {
    cookie_io_functions_t functions{};
    functions.write = [](void*, const char*, size_t size) { return static_cast<ssize_t>(size); };
    return ::fopencookie(nullptr, "w", functions);
  }();
  return stream;
}

}  // namespace

FILE* summary_stream(const std::string& output) {
  finish_log();
  if (get_log_level() == log_level::quiet && dropping_stream() != nullptr) return dropping_stream();
  return output == "-" ? stderr : answers();
}

std::string output_name(const std::string& output) { return output == "-" ? "standard output" : output; }

// ----- secrets ------------------------------------------------------------------------

secret::~secret() { wipe(); }

void secret::push(uint8_t byte) {
  if (m_size == m_capacity) {
    // A bigger buffer: the old one is wiped before it is given back.
    const size_t capacity = m_capacity == 0 ? 64 : 2 * m_capacity;
    std::unique_ptr<uint8_t[]> bigger(new uint8_t[capacity]());
    for (size_t i = 0; i < m_size; ++i) bigger[i] = m_data[i];
    wipe();
    m_data = std::move(bigger);
    m_capacity = capacity;
  }
  m_data[m_size++] = byte;
}

void secret::pop() {
  if (m_size > 0) m_data[--m_size] = 0;
}

std::string secret::text() const { return std::string(reinterpret_cast<const char*>(m_data.get()), m_size); }

void secret::wipe() {
  if (m_data != nullptr) explicit_bzero(m_data.get(), m_capacity);
}

namespace {

// The first line of a secret file (without its line end); empty on success,
// else the reason. Only a regular file within the bound is read, and never
// more than its bound even when it grows meanwhile.
std::string read_secret_file(const secret_line& kind, const std::string& path, secret& out, bool& usable) {
  uint64_t size = 0;
  std::string error;
  usable = false;
  const int fd = FIO_FILE_SYSTEM::open_input(path, kind.max_size, kind.file_what, size, error);
  if (fd < 0) return error;
  usable = true;
  bool line_done = false;
  uint8_t buffer[256];
  uint64_t seen = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = std::string("cannot read ") + kind.file_what + " " + quote_text(path) + ": " + std::strerror(errno);
    if (n <= 0) break;
    seen += static_cast<uint64_t>(n);
    for (ssize_t i = 0; i < n && !line_done; ++i) {
      if (buffer[i] == '\n') {
        line_done = true;
      } else {
        out.push(buffer[i]);
      }
    }
    if (line_done || seen > kind.max_size) break;
  }
  explicit_bzero(buffer, sizeof(buffer));
  ::close(fd);
  if (error.empty() && !line_done && seen > kind.max_size) {
    error = std::string(kind.file_what) + " " + quote_text(path) + " grew past " + std::to_string(kind.max_size) +
            " bytes while it was read";
  }
  if (out.size() > 0 && out.data()[out.size() - 1] == '\r') out.pop();
  if (error.empty() && out.size() == 0) {
    error = std::string(kind.file_what) + " " + quote_text(path) + " holds no " + kind.noun + " on its first line";
  }
  return error;
}

// Asks on the controlling terminal with echo off; false when there is none.
bool read_secret_terminal(const std::string& prompt, secret& out) {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  if (::write(fd, prompt.data(), prompt.size()) < 0) {
    ::close(fd);
    return false;
  }
  {
    const FIO_HIDDEN_INPUT hidden(fd);
    uint8_t c = 0;
    for (;;) {
      const ssize_t n = ::read(fd, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == '\n') break;
      out.push(c);
    }
    c = 0;
  }
  ::close(fd);
  if (out.size() > 0 && out.data()[out.size() - 1] == '\r') out.pop();
  return true;
}

}  // namespace

std::optional<int> read_secret_line(const command& c, const secret_line& kind, const std::string& file,
                                    const std::string& prompt, secret& out) {
  if (!file.empty()) {
    bool usable = false;
    const std::string error = read_secret_file(kind, file, out, usable);
    if (error.empty()) return std::nullopt;
    return usable ? refuse(c, error) : cannot_use(c, error);
  }
  if (!read_secret_terminal(prompt, out)) {
    return cannot_use(c, std::string("no terminal to ask the ") + kind.noun + " on; give " + kind.file_option + " FILE");
  }
  if (out.size() == 0) return refuse(c, std::string("no ") + kind.noun + " was given on the terminal");
  return std::nullopt;
}

}  // namespace velmar_tool
