#pragma once

namespace orvistan::assets {

// True when the program's pictures are linked in (":/orvistan/..."); without them the windows
// would show empty slots and a bare toolbar.
[[nodiscard]] bool available();

} // namespace orvistan::assets
