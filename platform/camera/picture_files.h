// The picture files the simulated camera shows (GLIMPY_SIM_SOURCE=dir:),
// read by the toolkit's image readers (every format Qt reads) in a module
// of their own, glimpy-pictures.so, loaded when the first picture is read:
// a program that reads none (glimpy-tool with the test scene) loads no
// window library for them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The regular files of a folder (links to them too), hidden ones aside, in
// the order of their names' bytes; false when it is not a folder.
bool ListPictureFiles(const std::string& folder, std::vector<std::string>* names);
// The picture in a file scaled to width x height, as RGB rows from the top;
// false when the file holds no picture the readers know, or when they
// cannot be loaded (*why then says so, once per process).
bool ReadPictureFile(const std::string& path, int width, int height, std::vector<uint8_t>* rgb,
                     std::string* why);

}  // namespace platform
