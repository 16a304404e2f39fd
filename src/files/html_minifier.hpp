#pragma once
// A conservative HTML minifier: its output shows and runs exactly what its input
// does.
//
// - Comments are dropped (conditional and server-side-include comments too), and
//   so are processing instructions (HTML parses them as comments anyway).
// - "<!DOCTYPE html>" is written "<!doctype html>"; any other doctype, which
//   may choose a rendering mode, and other "<!" declarations stay as written.
// - Style sheets in <style> are minified (comments, white space that CSS ignores).
// - Runs of white space in text become one character (a line break when the run
//   held one). Never inside pre, textarea, listing, xmp, plaintext, title, script,
//   style, svg or math, and nowhere at all when the page mentions "white-space"
//   (its CSS might make any element preformatted).
// - Tags, attributes and script contents are written unchanged.

#include <string>
#include <string_view>

namespace quorvane::files {

std::string minify_html(std::string_view html);

// Conservative CSS minification: comments dropped, white space collapsed and
// removed around "{", "}", ";" and ",", a ";" before "}" dropped. Strings and
// url() contents stay as written.
std::string minify_css(std::string_view css);

// The command's answer: the minified text when it is valid UTF-8, else `html`.
std::string minify_html_or_original(std::string_view html);

}  // namespace quorvane::files
