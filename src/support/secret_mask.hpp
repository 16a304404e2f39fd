#pragma once
// The secrets this process knows (the login token, the projects' Worker tokens,
// the AI keys, the Cloudflare API token) and the one routine that hides them in
// a text about to leave the backend: every error answer and every log line
// passes through mask_secrets. A response body that echoes a request, or tool
// output that prints a credential, then shows "[hidden]" in its place.
//
// A secret is remembered when it is read from or written to the credential
// store, or fetched from the tool, and kept while the process runs: a text may
// still carry a secret that has since been replaced. Callable from any thread.

#include <string>
#include <string_view>

namespace quorvane {

inline constexpr std::string_view hidden_secret_text = "[hidden]";

// Texts shorter than this are not remembered: they are placeholders ("demo",
// "********") or too common to hide without hiding ordinary words.
inline constexpr std::size_t shortest_remembered_secret = 8;

void remember_secret(std::string_view secret);

// `text` with every remembered secret, and whatever follows "Bearer " up to the
// next white space or quote, replaced by "[hidden]".
std::string mask_secrets(std::string_view text);

}  // namespace quorvane
