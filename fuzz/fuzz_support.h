// fuzz_support: what the fuzz targets share. One input runs on a fresh
// settings singleton with the memory tracker on; the library's refusals are
// told apart from findings; a scratch folder takes the files that path-taking
// readers need; and a small reader splits the fuzzer's bytes into arguments.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace velmar_fuzz {

// Reports a finding: prints the text to standard error and aborts, so that
// libFuzzer keeps the input and a replay fails.
[[noreturn]] void finding(const char* format, ...) __attribute__((format(printf, 1, 2)));

#define FUZZ_CHECK(cond)                                                                 \
  do {                                                                                   \
    if (!(cond)) velmar_fuzz::finding("%s:%d: check failed: %s", __FILE__, __LINE__, #cond); \
  } while (0)

namespace detail {
void begin_input();
void end_input(bool completed);
// Returns when the exception is a refusal of bad input and refusals are
// allowed; a finding otherwise.
void classify(std::exception_ptr failure, bool refusals_allowed);
}  // namespace detail

// Runs one input's work. An internal error (MSG_INTERNAL_ERROR_EXCEPTION), or
// the plain std::runtime_error that the failure policy throws, is how the
// library refuses bad input: run() then returns false. Any other exception
// is a finding. Work that ends normally must have released every block it
// got from the library (the tracker must be empty afterwards).
template <class F>
bool run(F&& work) {
  detail::begin_input();
  bool completed = false;
  try {
    work();
    completed = true;
  } catch (...) {
    detail::classify(std::current_exception(), true);
  }
  detail::end_input(completed);
  return completed;
}

// Work that must succeed, inside run(): the input is valid by construction,
// so a refusal is a finding too (reported with its text).
template <class F>
void require(F&& work) {
  try {
    work();
  } catch (...) {
    detail::classify(std::current_exception(), false);
  }
}

// This process's scratch folder (ending with '/'), removed at exit.
const std::string& scratch_dir();
// Writes the bytes to scratch_dir() + name (replacing it) and returns the path.
std::string write_scratch(const std::string& name, const void* data, size_t size);
inline std::string write_scratch(const std::string& name, const std::string& bytes) {
  return write_scratch(name, bytes.data(), bytes.size());
}
// The whole file; empty when it cannot be read.
std::string read_file(const std::string& path);

// Takes arguments off the front of the fuzzer's bytes. Reads past the end
// give zeros and empty texts, so every input is usable.
class input {
 public:
  input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool empty() const { return m_pos >= m_size; }
  uint8_t byte() { return empty() ? 0 : m_data[m_pos++]; }
  uint32_t u32() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(byte()) << (8 * i);
    return value;
  }
  uint64_t u64() {
    uint64_t low = u32();
    return low | static_cast<uint64_t>(u32()) << 32;
  }
  // Up to `count` bytes.
  std::string bytes(size_t count) {
    const size_t n = std::min(count, m_size - m_pos);
    std::string out(reinterpret_cast<const char*>(m_data + m_pos), n);
    m_pos += n;
    return out;
  }
  // Up to the next '\n' (which is consumed, not returned), or the rest.
  std::string line() {
    std::string out;
    while (!empty()) {
      char c = static_cast<char>(m_data[m_pos++]);
      if (c == '\n') break;
      out.push_back(c);
    }
    return out;
  }
  std::string rest() { return bytes(m_size); }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
};

}  // namespace velmar_fuzz
