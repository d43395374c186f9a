#include "platform/camera/picture_files.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "platform/control_program.h"

namespace platform {

namespace {

// The module's one entry (picture_reader.cpp).
using ReadPicture = bool (*)(const char* path, int width, int height, uint8_t* rgb);

// Installed, the module lies in the library folder beside bin/; in a build
// tree, in its modules/ folder.
ReadPicture LoadReader(std::string* why) {
    for (const std::string& folder :
         {ExecutableFolder() + "/" + GLIMPY_MODULES_FROM_BIN, std::string(GLIMPY_BUILD_MODULES)}) {
        const std::string path = folder + "/glimpy-pictures.so";
        if (access(path.c_str(), R_OK) != 0) continue;
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            const char* error = dlerror();
            *why = "cannot load " + path + ": " + (error ? error : "unknown error");
            return nullptr;
        }
        if (auto read = reinterpret_cast<ReadPicture>(dlsym(module, "glimpy_read_picture")))
            return read;
        *why = path + " is not the pictures module";
        return nullptr;
    }
    *why = "the pictures module glimpy-pictures.so is not installed";
    return nullptr;
}

}  // namespace

bool ListPictureFiles(const std::string& folder, std::vector<std::string>* names) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    while (const dirent* entry = readdir(dir)) {
        struct stat st;
        if (entry->d_name[0] == '.') continue;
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
        read = LoadReader(&loadFailure);
        first = true;
    });
    if (!read) {
        if (first) *why = loadFailure;
        return false;
    }
    rgb->assign(size_t(width) * height * 3, 0);
    return read(path.c_str(), width, height, rgb->data());
}

}  // namespace platform
