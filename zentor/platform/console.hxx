// The standard streams and the places a program's messages go besides them.
#pragma once

namespace zentor {
namespace platform {

// Whether a standard descriptor (1 or 2) leads somewhere: a file, a character
// device, a FIFO or a socket.
bool isValidStandardStream(int fd);

// Points a standard descriptor that leads nowhere at the null device, so that
// a file opened later cannot take its number and receive stray output.
void reopenOnNullDevice(int fd);

// A message for the user that a desktop system would show in a message box:
// written to standard error as "caption: text".
void showErrorMessage(const char* caption, const char* text);

// The debugger's output channel; this system has none, so it writes nothing.
void debuggerOutput(const char* text);

} // namespace platform
} // namespace zentor
