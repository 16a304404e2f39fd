#pragma once
// Chooses how WebKit draws the window on this machine, before GTK and WebKit
// start.

#include <filesystem>

namespace quorvane::shell {

enum class DmabufRenderer { keep_defaults, disable };

// The choice alone: WebKit's DMA-BUF renderer is turned off only where the
// machine has no DRM render node and the user has not set the variable that
// governs it (their own value always wins). Cannot fail.
DmabufRenderer choose_dmabuf_renderer(bool render_node_present, bool user_has_set_variable);

// True when `device_folder` holds a DRM render node (an entry named renderD
// followed by its number). A missing or unreadable folder holds none.
bool has_render_node(const std::filesystem::path& device_folder);

// Looks for a render node in `device_folder` and at the environment, and sets
// WEBKIT_DISABLE_DMABUF_RENDERER=1 when the choice says so, with GDK_GL=disable
// (GTK's own GL, which that path never uses) unless the user has set GDK_GL. Changes the
// process's environment: call it before GTK or WebKit initialise and before
// any other thread starts. Where the folder cannot be read it counts as
// having no render node.
void choose_renderer(const std::filesystem::path& device_folder = "/dev/dri");

}  // namespace quorvane::shell
