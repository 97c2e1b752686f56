#pragma once

// What the drawing process gives up once its libraries are loaded and its picture is read: the
// platform's way of refusing it new files, sockets and processes.
namespace orvistan::decode {

// false when the sandbox could not be closed; the process must then not draw.
[[nodiscard]] bool enterSandbox();

} // namespace orvistan::decode
