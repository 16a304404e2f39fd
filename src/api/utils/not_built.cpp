// Placeholders for the bodies that are not written yet; each answers
// "ERR_NOT_BUILT: {name}".
// Move a body out of this file when it is written.

#include "api/utils/commands.hpp"

namespace quorvane::api::utils {

}  // namespace quorvane::api::utils
