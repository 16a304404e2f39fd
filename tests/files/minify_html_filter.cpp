// Reads a page on standard input and writes it minified to standard output.

#include <iostream>
#include <iterator>
#include <string>

#include "files/html_minifier.hpp"

int main() {
  std::string page((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  std::cout << quorvane::files::minify_html_or_original(page);
  return std::cout ? 0 : 1;
}
