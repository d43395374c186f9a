/*
 * Lists a folder's files by name and decodes a picture through one function pointer, which is
 * looked up in a separate module on the first read and kept, found or not, for the rest of the
 * process.
 */
#include "platform/camera/picture_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "platform/modules.h"

namespace platform {

namespace {

// The module's one entry (picture_reader.cpp).
using ReadPicture = bool (*)(const char* path, int width, int height, uint8_t* rgb);

}  // namespace

bool ListPictureFiles(const std::string& folder, std::vector<std::string>* names) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    while (const dirent* entry = readdir(dir)) {
        struct stat st;
        if (entry->d_name[0] == '.') continue;
        // stat follows links, so a link to a regular file counts and a dangling one is left out.
        if (stat((folder + "/" + entry->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names->push_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names->begin(), names->end());
    return true;
}

bool ReadPictureFile(const std::string& path, int width, int height, std::vector<uint8_t>* rgb,
                     std::string* why) {
    static std::once_flag once;
    static ReadPicture read = nullptr;
    static std::string loadFailure;
    bool first = false;
    std::call_once(once, [&] {
        read = reinterpret_cast<ReadPicture>(LoadModuleEntry(
            "glimpy-pictures.so", "the pictures module", "glimpy_read_picture", &loadFailure));
        // Set only in the call that ran the load, so later failures leave *why alone.
        first = true;
    });
    if (!read) {
        if (first) *why = loadFailure;
        return false;
    }
    // The module writes through a bare pointer, so the buffer needs its full size first: 640 x 480
    // takes 921600 bytes.
    rgb->assign(size_t(width) * height * 3, 0);
    return read(path.c_str(), width, height, rgb->data());
}

}  // namespace platform
