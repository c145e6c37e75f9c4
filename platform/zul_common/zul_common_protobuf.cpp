// zul_common_protobuf: the option tree and its editor (see ZUL_PROTOBUF in
// zul_common.h). The tree reads and writes the protocol-buffer text form
// without knowing the message's schema; the caller parses the edited text
// back into its message, which is where a value of the wrong kind is caught.
#include <cctype>
#include <memory>

#include "zul_common.h"

// Deletes the children from last to first. The tree owns its children through raw pointers, so
// each node's destructor frees its whole subtree in turn.
ZUL_PROTOBUF::~ZUL_PROTOBUF() {
  for (auto it = children.rbegin(); it != children.rend(); ++it) delete *it;
  children.clear();
}

namespace {

// The parser reads text with a single forward cursor, m_pos, which every helper advances. m_text
// is a reference, so the string must outlive the parser.
class text_parser {
 public:
  explicit text_parser(const std::string& text) : m_text(text) {}

  // Fields up to the end (root) or up to the closing bracket (a message).
  bool parse_fields(ZUL_PROTOBUF& parent, char closing, std::string& error) {
    // Each pass reads one field: a name, then an optional colon, then either a bracketed message
    // or a scalar value. A message is read by a recursive call with its own closing bracket. A
    // scalar needs the colon. For example, "a { b: 1 } c: 'x'" gives two root children: message a
    // holding b with value 1, and c with the value 'x' kept with its quotes. The root passes 0 as
    // its closing bracket, so only the end of the text ends it.
    while (true) {
      skip_blanks();
      if (m_pos >= m_text.size()) {
        if (closing == 0) return true;
        error = "missing '" + std::string(1, closing) + "' at the end of the text";
        return false;
      }
      char c = m_text[m_pos];
      if (c == closing) {
        ++m_pos;
        return true;
      }
      std::string name;
      if (!read_name(name)) {
        error = "expected a field name at offset " + std::to_string(m_pos);
        return false;
      }
      skip_blanks();
      bool colon = m_pos < m_text.size() && m_text[m_pos] == ':';
      if (colon) {
        ++m_pos;
        skip_blanks();
      }
      // The unique_ptr frees the node on every early return. The parent takes the raw pointer only
      // once the field has been read in full.
      auto node = std::make_unique<ZUL_PROTOBUF>();
      node->name = name;
      if (m_pos < m_text.size() && (m_text[m_pos] == '{' || m_text[m_pos] == '<')) {
        char close = m_text[m_pos] == '{' ? '}' : '>';
        ++m_pos;
        node->is_message = true;
        // m_depth counts the messages that are open. Going past kMaxDepth stops before another
        // recursive frame starts.
        if (++m_depth > kMaxDepth) {
          error = "messages nested deeper than " + std::to_string(kMaxDepth) + " levels";
          return false;
        }
        if (!parse_fields(*node, close, error)) return false;
        --m_depth;
      } else if (!colon || !read_value(node->value)) {
        error = "expected a value for field " + name + " at offset " + std::to_string(m_pos);
        return false;
      }
      parent.children.push_back(node.release());
      skip_blanks();
      // One ';' or ',' after a field is skipped, so "a: 1; b: 2" and "a: 1, b: 2" read the same.
      if (m_pos < m_text.size() && (m_text[m_pos] == ';' || m_text[m_pos] == ',')) ++m_pos;
    }
  }

 private:
  // Skips blanks and '#' comments. A comment runs up to the newline, which the next pass then eats
  // as whitespace.
  void skip_blanks() {
    while (m_pos < m_text.size()) {
      char c = m_text[m_pos];
      if (c == '#') {
        while (m_pos < m_text.size() && m_text[m_pos] != '\n') ++m_pos;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        ++m_pos;
      } else {
        return;
      }
    }
  }
  bool read_name(std::string& name) {
    size_t start = m_pos;
    while (m_pos < m_text.size() &&
           (std::isalnum(static_cast<unsigned char>(m_text[m_pos])) || m_text[m_pos] == '_'))
      ++m_pos;
    name = m_text.substr(start, m_pos - start);
    // A name is letters, digits and underscores and may not start with a digit, so "1a" fails, and
    // so does an empty run.
    return !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0]));
  }
  // A quoted string (kept with its quotes and escapes) or a bare token.
  bool read_value(std::string& value) {
    if (m_pos >= m_text.size()) return false;
    size_t start = m_pos;
    char quote = m_text[m_pos];
    if (quote == '"' || quote == '\'') {
      ++m_pos;
      while (m_pos < m_text.size() && m_text[m_pos] != quote) {
        if (m_text[m_pos] == '\n') return false;
        // A backslash also skips the character after it, so an escaped quote does not end the
        // string. A raw newline inside quotes fails.
        m_pos += m_text[m_pos] == '\\' ? 2 : 1;
      }
      if (m_pos >= m_text.size()) return false;
      ++m_pos;
    } else {
      while (m_pos < m_text.size() && is_token_char(m_text[m_pos])) ++m_pos;
    }
    value = m_text.substr(start, m_pos - start);
    return !value.empty();
  }

 public:
  // overwrite_zul_protobuf also uses these token characters to vet an unquoted replacement, so
  // text such as "-1.5e+3" or "TRUE" passes both.
  static bool is_token_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '+' || c == '.';
  }

 private:
  static constexpr uint32_t kMaxDepth = 64;  // options nest a few levels; a bound keeps recursion short
  const std::string& m_text;
  size_t m_pos = 0;
  uint32_t m_depth = 0;
};

// Writes a message as "name {", then its children two spaces deeper, then "}". A scalar is written
// as "name: value", with the value copied as it is, quotes included.
void write_node(const ZUL_PROTOBUF& node, uint32_t depth, std::string& text) {
  std::string indent(2 * depth, ' ');
  if (node.is_message) {
    text += indent + node.name + " {\n";
    for (const ZUL_PROTOBUF* child : node.children) write_node(*child, depth + 1, text);
    text += indent + "}\n";
  } else {
    text += indent + node.name + ": " + node.value + "\n";
  }
}

std::string trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// One path component: "name" or "name[index]".
bool split_component(const std::string& component, std::string& name, uint32_t& index) {
  index = 0;
  size_t open = component.find('[');
  if (open == std::string::npos) {
    name = component;
    return !name.empty();
  }
  if (component.back() != ']' || open == 0) return false;
  name = component.substr(0, open);
  // The index digits lie between '[' and the final ']'. For "port[12]", open is 4 and the size is
  // 8, so the substring starts at 5 with length 2 and gives "12".
  std::string digits = component.substr(open + 1, component.size() - open - 2);
  // At most six digits keeps stoul in range. The loop below rejects the blanks and signs that
  // stoul would accept.
  if (digits.empty() || digits.size() > 6) return false;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  index = static_cast<uint32_t>(std::stoul(digits));
  return true;
}

std::string quote(const std::string& value) {
  std::string text = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') text += '\\';
    text += c;
  }
  return text + "\"";
}

}  // namespace

// On failure the partly built tree is freed, the reason is stored if error is given, and null is
// returned. On success the caller owns the root.
ZUL_PROTOBUF* ZUL_COMMON::convert_string_to_zul_protobuf(const std::string& text, std::string* error) {
  auto root = std::make_unique<ZUL_PROTOBUF>();
  root->is_message = true;
  std::string reason;
  text_parser parser(text);
  if (!parser.parse_fields(*root, 0, reason)) {
    if (error != nullptr) *error = reason;
    return nullptr;
  }
  return root.release();
}

// Applies one "path = value" override in place. The path is split on '.', and each part picks the
// index-th child of that name, the first by default. For example, "server.ports[1] = 8080" takes
// the second ports inside the first server. option and value are filled before the checks so that
// a caller can report them on failure.
bool ZUL_COMMON::overwrite_zul_protobuf(ZUL_PROTOBUF* tree, const std::string& text, std::string& option,
                                        std::string& value, std::string& reason) {
  option.clear();
  value.clear();
  reason.clear();
  size_t equal = text.find('=');
  if (equal == std::string::npos) {
    option = trim(text);
    reason = "the override has no '='";
    return false;
  }
  option = trim(text.substr(0, equal));
  value = trim(text.substr(equal + 1));
  if (tree == nullptr) {
    reason = "there is no option tree";
    return false;
  }
  if (option.empty() || value.empty()) {
    reason = "the override needs a field path and a value";
    return false;
  }
  ZUL_PROTOBUF* node = tree;
  size_t start = 0;
  while (true) {
    size_t dot = option.find('.', start);
    std::string component = option.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    std::string name;
    uint32_t index = 0;
    if (!split_component(component, name, index)) {
      reason = "\"" + component + "\" is not a field name";
      return false;
    }
    if (!node->is_message) {
      reason = "field " + node->name + " holds a value, not fields";
      return false;
    }
    ZUL_PROTOBUF* found = nullptr;
    uint32_t seen = 0;
    for (ZUL_PROTOBUF* child : node->children) {
      // seen counts only children with this name, so the index counts per name. The post-increment
      // compares the count as it was before this match.
      if (child->name == name && seen++ == index) {
        found = child;
        break;
      }
    }
    if (found == nullptr) {
      reason = "the options have no field " + component;
      return false;
    }
    node = found;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (node->is_message) {
    reason = "field " + node->name + " is a message, not a value";
    return false;
  }
  // The stored value's quoting decides its kind: a quoted value takes a string, and anything else
  // must be a bare token. With no schema, this is the only type check.
  const bool string_field = !node->value.empty() && (node->value[0] == '"' || node->value[0] == '\'');
  if (string_field) {
    std::string bare = value;
    // Outer double quotes in the override are dropped before the check, so both x and "x" are
    // stored as "\"x\"".
    if (bare.size() >= 2 && bare.front() == '"' && bare.back() == '"') bare = bare.substr(1, bare.size() - 2);
    if (bare.find_first_of("\"\\\n") != std::string::npos) {
      reason = "a string value may not hold quotes, backslashes or line breaks";
      return false;
    }
    node->value = quote(bare);
    return true;
  }
  // An unquoted field accepts only token characters, so the value written back cannot carry
  // spaces, quotes or brackets into the text.
  for (char c : value) {
    if (!text_parser::is_token_char(c)) {
      reason = "value " + value + " is not a number or a name";
      return false;
    }
  }
  node->value = value;
  return true;
}

// Writes each top-level child at depth 0, so the root gets no braces. It returns an empty string
// on success, or an error text with text left empty.
std::string ZUL_COMMON::convert_zul_protobuf_to_string(const ZUL_PROTOBUF* tree, std::string& text) {
  text.clear();
  if (tree == nullptr) return "ZUL_COMMON::convert_zul_protobuf_to_string: no option tree";
  if (!tree->is_message) return "ZUL_COMMON::convert_zul_protobuf_to_string: the root is not a message";
  for (const ZUL_PROTOBUF* child : tree->children) write_node(*child, 0, text);
  return std::string();
}
