// velmar_commands: the commands of the stand-alone program and what they
// share. Each command takes the arguments that follow its name and returns
// the program's exit code:
//   0  done;
//   1  refused: what a file holds was refused (a damaged or unsupported
//      bitstream, design image or key; for check, a defect found), an output
//      would replace one of the inputs, or an output could not be written;
//   2  usage: the command line cannot be carried out as given: an unknown
//      command or option, a missing or bad value, or a file it names that
//      cannot be read as that kind of file (missing, a directory, a FIFO or
//      other special file, larger than its kind may be, a wrong extension),
//      or an output whose folder is missing or cannot be written.
// Every refusal is one line "velmar COMMAND: ..." on standard error; a check
// of the library that reaches the top of the program is printed the same way
// and ends it with 1.
//
// Streams: a command's answers (verdicts, tables, JSON, "-o -" data) go to
// answers(), the process's real standard output; everything the library
// prints goes to standard error, and standard output itself points there
// while a command runs, so that no stray print reaches an answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmar/core/velmar_signature_descriptor_layout.h"

struct VELMAR_SOF_DEVICE_INFO;

namespace velmar_tool {

enum exit_code : int { kDone = 0, kRefused = 1, kUsage = 2 };

// velmar create: the bitstream of a design image, written as an RBF.
int run_create(const std::vector<std::string>& args);
extern const char* const kCreateUsage;

// velmar embed: a copy of a design image with its bitstream (or, with
// --bootloader, an HPS bootloader) embedded.
int run_embed(const std::vector<std::string>& args);
extern const char* const kEmbedUsage;

// velmar analyse: a bitstream's sections (or records) as a table or JSON,
// and why it is damaged when it is.
int run_analyse(const std::vector<std::string>& args);
extern const char* const kAnalyseUsage;

// velmar check: the integrity verdict on a bitstream file or standard input.
int run_check(const std::vector<std::string>& args);
extern const char* const kCheckUsage;

// velmar dump: the annotated text dump (.dat) of a bitstream.
int run_dump(const std::vector<std::string>& args);
extern const char* const kDumpUsage;

// velmar repair: a copy of a bitstream with its broken digests rebuilt.
int run_repair(const std::vector<std::string>& args);
extern const char* const kRepairUsage;

// velmar fuse-info: the root-key fuse value of a key-chain file (printed) or
// the root key of an encryption-key file (written to a private file only).
int run_fuse_info(const std::vector<std::string>& args);
extern const char* const kFuseInfoUsage;

// velmar cert: an unsigned CERT image.
int run_cert(const std::vector<std::string>& args);
extern const char* const kCertUsage;

// velmar ccert: compact certificates, made or verified.
int run_ccert(const std::vector<std::string>& args);
extern const char* const kCcertUsage;

// velmar ccert-db: the engineering compact-certificate database (add,
// delete, read, list); add and delete run the access lock on the terminal.
int run_ccert_db(const std::vector<std::string>& args);
extern const char* const kCcertDbUsage;

// velmar encrypt: a copy of a bitstream encrypted under the user's key (a
// .zek file or a key string).
int run_encrypt(const std::vector<std::string>& args);
extern const char* const kEncryptUsage;

// velmar decrypt: the plain form of an encrypted bitstream.
int run_decrypt(const std::vector<std::string>& args);
extern const char* const kDecryptUsage;

// ----- shared by the commands (velmar_cli_common.cpp) ---------------------------
// A command's name and usage text, for its messages.
struct command {
  const char* name;
  const char* usage;
};
// "velmar <name>: <text>" and a pointer to the usage on standard error; kUsage.
int usage(const command& c, const std::string& text);
// "velmar <name>: <text>" on standard error; kUsage (a file named on the
// command line that cannot be used as it stands).
int cannot_use(const command& c, const std::string& text);
// "velmar <name>: <text>" on standard error; kRefused.
int refuse(const command& c, const std::string& text);
// A decimal or 0x-hexadecimal 32-bit number, the whole text.
bool parse_number(const std::string& text, uint32_t& value);
// Exactly `size` bytes written as 2 * size hexadecimal digits.
bool parse_hex_bytes(const std::string& text, size_t size, std::vector<uint8_t>& out);
// The fuse text of a root-key fuse value (32 or 48 bytes): its
// little-endian words as "%08X", joined by blanks.
std::string fuse_text(const uint8_t* digest, uint32_t size);
// Runs a call into the library; empty when it returned, else the text of the
// check that ended it (the library's own words, one line), so that a command
// can refuse with it instead of ending at the top of the program.
std::string library_refusal(const std::function<void()>& call);

// The command line of one command. Options are declared with where their
// values go, then parse() reads the arguments: "--name VALUE",
// "--name=VALUE", "-o VALUE", flags, operands anywhere, "--" ending the
// options and "-" as an operand. -h/--help prints the usage as the answer;
// -q and -v set the log level as they do before the command. A mistake is a
// usage error naming the option (with the nearest known option for an
// unknown one).
class command_line {
 public:
  command_line(const command& c, const std::vector<std::string>& args) : m_command(c), m_args(args) {}

  // `names`: the spellings, comma-separated ("-o, --output"); `what`: the
  // value as the usage error names it ("a file name").
  command_line& flag(const char* names, bool& out);
  command_line& text(const char* names, const char* what, std::string& out);
  // A text that names a file (or where files come from): an empty one is a
  // usage error.
  command_line& path(const char* names, const char* what, std::string& out);
  command_line& number(const char* names, uint32_t max, uint32_t& out);
  // An option that may be given more than once; each value is appended.
  command_line& texts(const char* names, const char* what, std::vector<std::string>& out);
  // Operands in order; `what` names them for the usage errors ("a design
  // image", "a design image and an output image").
  command_line& operands(size_t min, size_t max, const char* what, std::vector<std::string>& out);

  // Reads the arguments: nothing when the command goes on, else the exit
  // code to return at once (kDone after the help, kUsage after a mistake).
  std::optional<int> parse();
  // Whether the option (any of its spellings) was on the command line.
  bool given(const char* name) const;

 private:
  enum class kind { flag, text, path, texts, number };
  struct option {
    std::vector<std::string> names;
    kind type;
    const char* what;
    void* out;
    uint32_t max;
  };
  const option* find(const std::string& name) const;
  std::string nearest(const std::string& name) const;
  std::optional<int> take(const option& o, const std::string& name, const std::string& value);

  const command& m_command;
  const std::vector<std::string>& m_args;
  std::vector<option> m_options;
  std::vector<const option*> m_seen;
  size_t m_min_operands = 0;
  size_t m_max_operands = 0;
  const char* m_operands_what = "";
  std::vector<std::string>* m_operands = nullptr;
};

// The closest of `known` to `name` (a few edits away at most), or empty.
std::string nearest_name(const std::string& name, const std::vector<std::string>& known);

// ----- streams and the log ------------------------------------------------------
// The stream of the answers: the real standard output of the process. The
// log's pending repeat counts are said first (finish_log), so that an
// answer comes after the log of the work it reports.
FILE* answers();
// Makes `stream` the answers (main does this while a command runs).
void set_answers(FILE* stream);
// Writes bytes to the answers as they are ("-o -"); empty, else the reason.
std::string write_answer_bytes(const void* data, size_t size);

// Installs the program's handling of the signals that end a run from
// outside (velmar_signals.cpp): SIGINT, SIGTERM and SIGHUP remove the
// temporary files beside the outputs and end the program by that signal;
// SIGXFSZ is ignored, so a write past the file-size limit fails as a write.
void handle_ending_signals();

// The log on standard error. quiet (-q): errors only; normal: warnings and
// errors, each warning text once (texts that differ only in their numbers
// count as one) and, at the end, how many more of it came;
// verbose (-v): every line of the library as it comes, Info lines included;
// detail (-vv, -v -v): its debug detail as well.
enum class log_level { quiet, normal, verbose, detail };
void set_log_level(log_level level);
log_level get_log_level();
// -q, --quiet, -v, --verbose, -vv, before or after the command: true when
// `arg` is one of them (the level is set); `error` then holds the usage
// text when -q and -v have both been given, else is empty.
bool take_log_option(const std::string& arg, std::string& error);
// Sends the library's lines to the log (main does this as a command starts).
void start_log();
// Says how many more of each warning shown once came; answers(), usage,
// cannot_use and refuse do it before their line, and a command before a
// summary line on standard error, so that the line that ends a run is last.
void finish_log();

// ----- files named on the command line ----------------------------------------
// An input of a kind ("design image"): a regular file of at most `max_size`
// bytes; nothing when it is, else kUsage after the one-line reason.
std::optional<int> check_input(const command& c, const std::string& path, uint64_t max_size, const char* what);
// A file the command reads, as the output check names it: what it is
// ("input", "key file") and its path ("" and "-" are skipped).
struct named_input {
  const char* what;
  std::string path;
};
// An output: not one of the inputs by identity (another spelling, a
// symbolic or a hard link: kRefused), not a directory or special file, in a
// folder that exists and can be written, and with a name that folder can
// hold (kUsage otherwise). Nothing is made for it. "-" is standard output,
// refused (kUsage) for binary data when it is a terminal.
enum class output_kind { binary, text };
std::optional<int> check_output(const command& c, const std::string& path, const std::vector<named_input>& inputs,
                                output_kind kind = output_kind::binary);
// A whole input read within its bound; "-" reads standard input (also
// bounded). Nothing when read, else kUsage after the reason.
std::optional<int> read_input(const command& c, const std::string& path, uint64_t max_size, const char* what,
                              std::vector<uint8_t>& bytes);
// Writes a command's output: replaced in one step (a failed write keeps the
// old file and names the reason), or "-" for standard output. Empty, else
// the reason.
std::string write_output(const std::string& path, const uint8_t* data, size_t size);
// Where a command's closing "wrote ..." line goes, and the name it gives the
// output: with "-o -" the data own standard output, so the line goes to the
// log ("standard output"), after the counts of the repeated warnings; with
// -q it goes nowhere (a stream that drops it).
FILE* summary_stream(const std::string& output);
std::string output_name(const std::string& output);

// ----- secrets --------------------------------------------------------------------
// Bytes of a password or a key text, wiped when they are dropped or grow.
class secret {
 public:
  secret() = default;
  ~secret();
  secret(const secret&) = delete;
  secret& operator=(const secret&) = delete;
  void push(uint8_t byte);
  void pop();
  const uint8_t* data() const { return m_data.get(); }
  size_t size() const { return m_size; }
  // A copy as text, for a library call that wipes the text it is handed.
  std::string text() const;

 private:
  void wipe();
  std::unique_ptr<uint8_t[]> m_data;
  size_t m_size = 0;
  size_t m_capacity = 0;
};

// Where a secret of one short line comes from: the first line of a file
// named by an option, or, without one, the terminal with echo off. Never
// the command line.
struct secret_line {
  const char* noun;         // "password"
  const char* file_what;    // "password file"
  const char* file_option;  // "--password-file"
  uint64_t max_size;        // the file's bound
};
// Reads the secret from `file` (a regular file within the bound; its line
// end dropped) or, when `file` is empty, asks on the terminal with `prompt`.
// Nothing when read, else the exit code after the reason: kUsage for a file
// that cannot be used as named or no terminal to ask on, kRefused for a file
// or an answer that holds no secret.
std::optional<int> read_secret_line(const command& c, const secret_line& kind, const std::string& file,
                                    const std::string& prompt, secret& out);

// Bounds of the key files the commands read, from their formats: a key chain
// (.zky) of at most 3744 bytes, an encryption-key file (.zek) of 144 or 176,
// a password file of one short line.
inline constexpr uint64_t kZkyMaxSize = velmar::signature_chain::max_size;  // 3744
inline constexpr uint64_t kZekSize = 144;
inline constexpr uint64_t kZekSizeWithChallenge = 176;
inline constexpr uint64_t kPasswordFileMaxSize = 1024;

// --cmf-firmware-source of a run for a device PCF and family: empty, an
// archive that is a regular file, or a text that leads to the device's
// archive (PROD, TEST, SECURE, DEBUG, ...); kUsage after the reason otherwise.
std::optional<int> check_firmware_source(const command& c, const std::string& source, const std::string& device_pcf,
                                         const std::string& family);

// Opens the design image of a run that makes a bitstream from it (`handle`,
// which the caller frees) and checks what the run needs before it starts: an
// image read without error, of a device that supports `unsupported` (the end
// of the refusal's text), and a usable --cmf-firmware-source.
std::optional<int> open_design_image(const command& c, const std::string& input, const char* unsupported,
                                     const std::string& cmf_firmware_source, void*& handle,
                                     VELMAR_SOF_DEVICE_INFO& info);

// The largest bitstream (RBF, CMF) the commands read: the analyser's sizes
// are 32-bit and whole 4 KB blocks.
inline constexpr uint64_t kMaxBitstreamSize = 0xFFFFF000ull;
// The largest bootloader HEX file: a bootloader fills at most the HPS's
// on-chip RAM (well below 1 MB), and its HEX text is under three times that.
inline constexpr uint64_t kMaxBootloaderHexSize = 16ull << 20;

}  // namespace velmar_tool
