// The program's own lines on standard error ("glimpy: camera: ...",
// "glimpy-tool: serve: ..."): one function writes them, each whole in one
// write, so that the lines of several threads never mix and every line has
// the same form. Nothing travels through them as data: a caller that needs
// what a line says is handed it as a value.
#pragma once
#include <string>

namespace platform {

// "WHO: TEXT" and a newline on standard error, in one write.
void SayLine(const char* who, const std::string& text);
// "glimpy: TEXT": the line of the viewer and of the layer below it.
inline void Say(const std::string& text) {
    SayLine("glimpy", text);
}

}  // namespace platform
