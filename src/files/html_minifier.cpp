/*
 * Shrinks an HTML page in one pass from left to right, copying what matters and leaving out
 * comments and surplus white space. run() hands each stretch up to the next '<' to text() and each
 * '<' to markup(); both append to out_ and answer the index where reading goes on. markup() counts
 * the open space-preserving elements in open_, and text() looks at those counts before it
 * collapses anything. The content of raw-text elements bypasses text() and is copied whole, except
 * that style sheets outside svg and math go through minify_css, a separate scanner that can also
 * be called by itself.
 */
#include "files/html_minifier.hpp"

#include <array>
#include <map>

#include "config/file_io.hpp"

namespace quorvane::files {
namespace {

// ASCII white space only. A no-break space is not in the list, so it passes through as an ordinary
// character.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

// `prefix` must already be lower case, since only `text` is folded. `at` must not exceed
// text.size(), or the unsigned subtraction wraps round.
bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view prefix) {
  if (text.size() - at < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[at + i]) != prefix[i]) return false;
  }
  return true;
}

// Elements whose content the tokenizer takes as raw text up to their end tag.
bool is_raw_text(std::string_view name) {
  static constexpr std::array<std::string_view, 10> names = {
      "script", "style",   "textarea", "title",    "xmp",
      "iframe", "noembed", "noframes", "noscript", "plaintext"};
  for (auto n : names) {
    if (n == name) return true;
  }
  return false;
}

// Elements inside which white space is kept exactly.
bool preserves_space(std::string_view name) {
  // svg and math serve a second purpose here: being counted in open_ is what lets foreign() tell
  // that the scan is inside one.
  static constexpr std::array<std::string_view, 4> names = {"pre", "listing", "svg", "math"};
  for (auto n : names) {
    if (n == name) return true;
  }
  return false;
}

// The end of a tag starting at `at` ('<'): the index after its '>', quotes
// respected; npos when it never ends.
std::size_t tag_end(std::string_view html, std::size_t at) {
  // Holds the quote character of the value being read, 0 outside one. With title="x > y" the '>'
  // between the quotes is passed over.
  char quote = 0;
  for (std::size_t i = at + 1; i < html.size(); ++i) {
    char c = html[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      // Quotes open a value only after '='; elsewhere they are ordinary characters.
      std::size_t k = i;
      while (k > at && is_space(html[k - 1])) --k;
      if (html[k - 1] == '=') quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// `start` is the first letter after '<' or '</', so "</PRE >" gives "pre". The lower case matters
// because the name tables and the keys of open_ are compared exactly.
std::string tag_name(std::string_view html, std::size_t start) {
  std::size_t end = start;
  while (end < html.size() && !is_space(html[end]) && html[end] != '/' && html[end] != '>') ++end;
  return lowered(html.substr(start, end - start));
}

// The end of a comment opened at `at` ("<!--"), as the HTML tokenizer ends it.
std::size_t comment_end(std::string_view html, std::size_t at) {
  std::size_t body = at + 4;
  if (html.compare(body, 1, ">") == 0) return body + 1;   // "<!-->"
  if (html.compare(body, 2, "->") == 0) return body + 2;  // "<!--->"
  // Either closer can end the comment, and the earlier one wins. npos is the largest index, so a
  // missing closer loses the comparison by itself; with both missing the comment runs to the end
  // of the page.
  std::size_t close = html.find("-->", body);
  std::size_t bang = html.find("--!>", body);
  if (bang < close) return bang + 4;
  if (close == std::string_view::npos) return html.size();
  return close + 3;
}

class Minifier {
 public:
  // html_ is only a view, so the page must outlive the object. The search covers the whole page,
  // so one mention, even inside a script, turns collapsing off everywhere.
  explicit Minifier(std::string_view html)
      : html_(html), collapse_allowed_(lowered(html).find("white-space") == std::string::npos) {}

  std::string run() {
    std::size_t i = 0;
    while (i < html_.size()) {
      if (html_[i] != '<') {
        i = text(i);
        continue;
      }
      i = markup(i);
    }
    // Moves the result out, so an object is good for one run.
    return std::move(out_);
  }

 private:
  // A depth that fell back to 0 stays in the map, so the depths are tested and not whether the map
  // is empty.
  bool preserving() const {
    for (const auto& [name, depth] : open_) {
      if (depth > 0) return true;
    }
    return false;
  }

  std::size_t text(std::size_t i) {
    std::size_t end = html_.find('<', i);
    if (end == std::string_view::npos) end = html_.size();
    std::string_view run = html_.substr(i, end - i);
    if (!collapse_allowed_ || preserving()) {
      out_.append(run);
      return end;
    }
    // A run of white space shrinks to one character, never to none, because a space beside a tag
    // can separate two words. "a \n  b" becomes "a\nb".
    for (std::size_t k = 0; k < run.size();) {
      if (!is_space(run[k])) {
        out_.push_back(run[k++]);
        continue;
      }
      bool line_break = false;
      while (k < run.size() && is_space(run[k])) line_break |= run[k++] == '\n';
      out_.push_back(line_break ? '\n' : ' ');
    }
    return end;
  }

  std::size_t markup(std::size_t i) {
    // Must come before the "<!" test below, which would match a comment too and copy it to the
    // output.
    if (html_.compare(i, 4, "<!--") == 0) return comment_end(html_, i);
    if (html_.compare(i, 2, "<?") == 0) {
      std::size_t end = html_.find('>', i);
      return end == std::string_view::npos ? html_.size() : end + 1;
    }
    if (html_.compare(i, 2, "<!") == 0) return declaration(i);
    bool closing = html_.compare(i, 2, "</") == 0;
    std::size_t name_start = i + (closing ? 2 : 1);
    if (name_start >= html_.size() || !is_alpha(html_[name_start])) {
      out_.push_back('<');  // a lone '<' is text
      return i + 1;
    }
    std::size_t end = tag_end(html_, i);
    // Without a closing '>' there is no tag to interpret, so the rest of the page is copied as it
    // stands.
    if (end == std::string_view::npos) {
      out_.append(html_.substr(i));
      return html_.size();
    }
    std::string name = tag_name(html_, name_start);
    out_.append(html_.substr(i, end - i));
    if (closing) {
      // A stray end tag must not push the depth below 0, or the next opening tag would only bring
      // it back to 0 and its content would be collapsed.
      if (preserves_space(name) && open_[name] > 0) --open_[name];
      return end;
    }
    bool self_closing = html_[end - 2] == '/';
    // Only foreign elements honour "/>"; <pre/> opens a pre.
    bool foreign_element = name == "svg" || name == "math" || foreign();
    if (preserves_space(name) && !(self_closing && foreign_element)) ++open_[name];
    if (is_raw_text(name) && !(self_closing && foreign())) return raw_text(name, end);
    return end;
  }

  // Inside svg or math a self-closing <script/> or <style/> has no content.
  bool foreign() const {
    auto svg = open_.find("svg");
    auto math = open_.find("math");
    return (svg != open_.end() && svg->second > 0) || (math != open_.end() && math->second > 0);
  }

  std::size_t declaration(std::size_t i) {
    std::size_t end = html_.find('>', i);
    if (end == std::string_view::npos) end = html_.size() - 1;
    std::string_view whole = html_.substr(i, end + 1 - i);
    if (starts_with_nocase(whole, 0, "<!doctype")) {
      // Cuts the nine characters of "<!doctype" and the final '>'. Of "<!DOCTYPE html>", 15 long,
      // the five characters " html" remain, which trim to "html".
      std::string rest = lowered(whole.substr(9, whole.size() - 10));
      std::size_t a = 0;
      std::size_t b = rest.size();
      while (a < b && is_space(rest[a])) ++a;
      while (b > a && is_space(rest[b - 1])) --b;
      if (rest.substr(a, b - a) == "html") {
        out_.append("<!doctype html>");
        return end + 1;
      }
    }
    out_.append(whole);
    return end + 1;
  }

  // Copies the content of a raw-text element up to its end tag, which the
  // markup loop then reads. Style sheets are minified on the way.
  std::size_t raw_text(const std::string& name, std::size_t start) {
    if (name == "plaintext") {
      out_.append(html_.substr(start));
      return html_.size();
    }
    std::size_t end = start;
    for (;;) {
      end = html_.find("</", end);
      if (end == std::string_view::npos) {
        end = html_.size();
        break;
      }
      // The name must be followed by a delimiter: inside a style element "</styles>" has an 's' at
      // `after`, so the search goes on behind that "</".
      std::size_t after = end + 2 + name.size();
      if (starts_with_nocase(html_, end + 2, name) &&
          (after >= html_.size() || is_space(html_[after]) || html_[after] == '/' ||
           html_[after] == '>')) {
        break;
      }
      end += 2;
    }
    std::string_view content = html_.substr(start, end - start);
    if (name == "style" && !foreign()) {
      out_.append(minify_css(content));
    } else {
      out_.append(content);
    }
    return end;
  }

  std::string_view html_;
  bool collapse_allowed_;
  // Nesting depth by element name, holding only names that preserves_space accepts.
  std::map<std::string, int> open_;
  std::string out_;
};

// Spaces beside these can go. ':' is not among them, because "a :hover" and "a:hover" select
// different elements.
bool is_css_punctuation(char c) {
  return c == '{' || c == '}' || c == ';' || c == ',';
}

}  // namespace

std::string minify_css(std::string_view css) {
  std::string out;
  bool pending_space = false;
  // White space and comments only set pending_space; the next token decides here whether a space
  // is written. Leading space is dropped because `out` is still empty, trailing space because no
  // token follows. "a { b ; }" becomes "a{b}".
  auto emit = [&](char c) {
    if (pending_space && !out.empty() && !is_css_punctuation(out.back()) &&
        !is_css_punctuation(c)) {
      out.push_back(' ');
    }
    pending_space = false;
    if (c == '}' && !out.empty() && out.back() == ';') out.pop_back();
    out.push_back(c);
  };
  std::size_t i = 0;
  while (i < css.size()) {
    char c = css[i];
    if (c == '/' && i + 1 < css.size() && css[i + 1] == '*') {
      std::size_t end = css.find("*/", i + 2);
      i = end == std::string_view::npos ? css.size() : end + 2;
      pending_space = true;  // "a/**/b" must stay two tokens
      continue;
    }
    if (is_space(c)) {
      pending_space = true;
      ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      // A backslash takes the next character with it, so an escaped quote does not end the string.
      // An unclosed string ends at its line break, and the min keeps k within the text when that
      // runs out first.
      std::size_t k = i + 1;
      while (k < css.size() && css[k] != c && css[k] != '\n') k += css[k] == '\\' ? 2 : 1;
      k = std::min(k + 1, css.size());
      emit(c);
      out.append(css.substr(i + 1, k - i - 1));
      i = k;
      continue;
    }
    if (starts_with_nocase(css, i, "url(")) {
      std::size_t end = css.find(')', i);
      end = end == std::string_view::npos ? css.size() : end + 1;
      emit(css[i]);
      out.append(css.substr(i + 1, end - i - 1));
      i = end;
      continue;
    }
    // The escaped character is copied without passing the tests above, so an escaped quote outside
    // a string does not open one.
    if (c == '\\' && i + 1 < css.size()) {
      emit(c);
      out.push_back(css[i + 1]);
      i += 2;
      continue;
    }
    emit(c);
    ++i;
  }
  return out;
}

std::string minify_html(std::string_view html) {
  return Minifier(html).run();
}

std::string minify_html_or_original(std::string_view html) {
  std::string minified = minify_html(html);
  // The test is on the result, so bad bytes that stood only in a dropped comment do not bring the
  // original back.
  if (!config::is_valid_utf8(minified)) return std::string(html);
  return minified;
}

}  // namespace quorvane::files
