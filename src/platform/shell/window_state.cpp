/*
 * Turns the window-state text into a map of WindowState by label and back, and loads and stores
 * that text as a file. Reading goes file, text, StateReader, map; writing goes map, text, file.
 * StateReader walks the text once with a single position and tells two kinds of trouble apart:
 * broken syntax drops the whole result, while a well-formed but unusable entry drops only itself.
 * The key names in apply() and in format_window_states must stay the same, or written entries are
 * no longer read back.
 */
#include "platform/shell/window_state.hpp"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <variant>

#include "support/file_io.hpp"

namespace quorvane::shell {
namespace {

// The file holds nothing but objects of numbers and booleans, so a small
// reader of just that shape serves; anything else in a member is skipped.
class StateReader {
 public:
  // The reader keeps only a view, so the text must outlive it. Parsing moves pos_ forward and
  // never back, so one reader serves one read().
  explicit StateReader(std::string_view text) : text_(text) {}

  // Each member is either an object, taken as a window entry, or something else, which is stepped
  // over. A label that occurs twice keeps its last usable entry.
  std::optional<WindowStates> read() {
    WindowStates states;
    if (!consume('{')) return std::nullopt;
    if (consume('}')) return finish(states);
    do {
      auto label = read_string();
      if (!label || !consume(':')) return std::nullopt;
      if (peek() == '{') {
        auto state = read_state();
        if (!state) return std::nullopt;
        // An empty inner optional leaves this label out and reading goes on with the next member.
        if (*state) states[*label] = **state;
      } else if (!skip_value()) {
        return std::nullopt;
      }
    } while (consume(','));
    if (!consume('}')) return std::nullopt;
    return finish(states);
  }

 private:
  using Scalar = std::variant<std::monostate, bool, std::int64_t>;

  // Only whitespace may follow the closing brace: "{} x" is refused as a whole.
  std::optional<WindowStates> finish(WindowStates& states) {
    skip_space();
    if (pos_ != text_.size()) return std::nullopt;
    return std::move(states);
  }

  // Outer optional: well-formed; inner: a usable entry with every key valid.
  std::optional<std::optional<WindowState>> read_state() {
    // The result can be ignored because read() has already peeked the brace.
    consume('{');
    WindowState state;
    bool usable = true;
    int seen = 0;
    if (consume('}')) return std::optional<WindowState>();
    do {
      auto key = read_string();
      if (!key || !consume(':')) return std::nullopt;
      auto value = read_scalar();
      if (!value) return std::nullopt;
      // An unknown key spoils the entry just as a bad value does, so a new field needs a line in
      // apply() before files may carry it. The loop still runs on, since the position must reach
      // the end of this object for the next label to be read.
      if (!apply(state, *key, *value)) {
        usable = false;
      } else {
        ++seen;
      }
    } while (consume(','));
    if (!consume('}')) return std::nullopt;
    // Ten is the number of keys apply() knows. An entry with only nine of them is dropped here
    // instead of being filled up with the defaults of WindowState.
    if (!usable || seen < 10) return std::optional<WindowState>();
    return std::optional<WindowState>(state);
  }

  static bool unsigned32(const Scalar& v, std::uint32_t& out) {
    auto* n = std::get_if<std::int64_t>(&v);
    // The comparison is made in 64 bits, before the cast could wrap: 4294967295 passes, while
    // 4294967296 and -1 are refused.
    if (!n || *n < 0 || *n > std::numeric_limits<std::uint32_t>::max()) return false;
    out = static_cast<std::uint32_t>(*n);
    return true;
  }
  static bool signed32(const Scalar& v, std::int32_t& out) {
    auto* n = std::get_if<std::int64_t>(&v);
    if (!n || *n < std::numeric_limits<std::int32_t>::min() ||
        *n > std::numeric_limits<std::int32_t>::max()) {
      return false;
    }
    out = static_cast<std::int32_t>(*n);
    return true;
  }
  static bool boolean(const Scalar& v, bool& out) {
    auto* b = std::get_if<bool>(&v);
    if (!b) return false;
    out = *b;
    return true;
  }

  static bool apply(WindowState& s, std::string_view key, const Scalar& v) {
    if (key == "width") return unsigned32(v, s.width);
    if (key == "height") return unsigned32(v, s.height);
    if (key == "x") return signed32(v, s.x);
    if (key == "y") return signed32(v, s.y);
    if (key == "prev_x") return signed32(v, s.prev_x);
    if (key == "prev_y") return signed32(v, s.prev_y);
    if (key == "maximized") return boolean(v, s.maximized);
    if (key == "visible") return boolean(v, s.visible);
    if (key == "decorated") return boolean(v, s.decorated);
    if (key == "fullscreen") return boolean(v, s.fullscreen);
    return false;
  }

  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\t')) {
      ++pos_;
    }
  }
  // Skips whitespace first, so callers need not do so between tokens. At the end of the text it
  // gives '\0', which matches none of the characters the reader asks for.
  char peek() {
    skip_space();
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }
  // Moves on only when the character matches, so a failed try can be followed by another, as with
  // '}' and then a label.
  bool consume(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }

  // Labels and keys are plain; an escape other than \" or \\ is refused.
  std::optional<std::string> read_string() {
    if (!consume('"')) return std::nullopt;
    std::string out;
    while (pos_ < text_.size() && text_[pos_] != '"') {
      char c = text_[pos_++];
      if (c == '\\') {
        if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\\')) {
          return std::nullopt;
        }
        c = text_[pos_++];
      }
      out += c;
    }
    // The loop also stops at the end of the text; without a closing quote the string is refused.
    if (pos_ >= text_.size()) return std::nullopt;
    ++pos_;
    return out;
  }

  // An empty result means broken syntax. A Scalar holding monostate means a valid value no field
  // accepts (null, a string, a fraction), which apply() then refuses.
  std::optional<Scalar> read_scalar() {
    // peek() also moves pos_ to the start of the value, which the substr comparisons below rely
    // on.
    const char c = peek();
    if (text_.substr(pos_).starts_with("true")) return pos_ += 4, Scalar(true);
    if (text_.substr(pos_).starts_with("false")) return pos_ += 5, Scalar(false);
    if (text_.substr(pos_).starts_with("null")) return pos_ += 4, Scalar();
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::int64_t n = 0;
      auto [end, error] = std::from_chars(text_.data() + pos_, text_.data() + text_.size(), n);
      if (error != std::errc()) return std::nullopt;
      pos_ = static_cast<std::size_t>(end - text_.data());
      // A fraction or exponent makes it no integer: read it as unusable.
      if (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E')) {
        while (pos_ < text_.size() && std::strchr("0123456789.eE+-", text_[pos_])) ++pos_;
        return Scalar();
      }
      return Scalar(n);
    }
    if (c == '"') {
      if (!read_string()) return std::nullopt;
      return Scalar();
    }
    return std::nullopt;
  }

  // Steps over a value of any shape, calling itself for nested ones. Objects and arrays share the
  // loop; an object only has a key and colon before each value.
  bool skip_value() {
    const char c = peek();
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++pos_;
      if (consume(close)) return true;
      do {
        if (c == '{' && (!read_string() || !consume(':'))) return false;
        if (!skip_value()) return false;
      } while (consume(','));
      return consume(close);
    }
    return read_scalar().has_value();
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Escapes just the two characters read_string() takes back, so a label a"b is written as a\"b and
// read as a"b.
void append_label(std::string& out, std::string_view label) {
  out += '"';
  for (char c : label) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

}  // namespace

WindowStates parse_window_states(std::string_view text) {
  auto states = StateReader(text).read();
  return states ? std::move(*states) : WindowStates{};
}

// Labels come out in the sorted order of the map, so equal states give equal text.
std::string format_window_states(const WindowStates& states) {
  std::string out = "{";
  bool first = true;
  for (const auto& [label, s] : states) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    append_label(out, label);
    out += ": {\n";
    // `auto` keeps the type of each field, so std::to_string prints a width of 3000000000 as
    // unsigned and an x of -5 with its sign.
    auto number = [&](const char* key, auto value, bool last = false) {
      out += "    \"";
      out += key;
      out += "\": " + std::to_string(value) + (last ? "\n" : ",\n");
    };
    auto flag = [&](const char* key, bool value, bool last = false) {
      out += "    \"";
      out += key;
      out += std::string("\": ") + (value ? "true" : "false") + (last ? "\n" : ",\n");
    };
    number("width", s.width);
    number("height", s.height);
    number("x", s.x);
    number("y", s.y);
    number("prev_x", s.prev_x);
    number("prev_y", s.prev_y);
    flag("maximized", s.maximized);
    flag("visible", s.visible);
    flag("decorated", s.decorated);
    // The last member must be the one passed `true`: it leaves out the comma, and StateReader
    // refuses a comma before a closing brace.
    flag("fullscreen", s.fullscreen, true);
    out += "  }";
  }
  out += states.empty() ? "}" : "\n}";
  return out;
}

WindowStates read_window_states(const std::filesystem::path& file) {
  auto text = read_whole_file(file);
  if (!text) return {};
  return parse_window_states(*text);
}

Status write_window_states(const std::filesystem::path& file, const WindowStates& states) {
  std::error_code error;
  // The folder has to exist before the file can be written into it; one that is already there is
  // no error.
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return fail(error.message());
  return write_file_atomically(file, format_window_states(states));
}

}  // namespace quorvane::shell
