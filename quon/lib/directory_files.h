#pragma once

// The walk over a directory of list files that the list loaders share.

#include <dirent.h>

namespace quon {

// What a loader made of one directory entry.
enum class directory_entry { skipped, loaded, failed };

// Hands the name of every entry of `directory` to `load`, in the order
// readdir returns them; `load` picks the files it reads (".", ".." and the
// like come too). The number of files loaded, or minus the number that
// failed when any did; -1 when the directory does not open.
template <typename Load> int load_directory_files(const char *directory, Load &&load) {
    DIR *folder = opendir(directory);
    if (!folder)
        return -1;
    int loaded = 0;
    int failed = 0;
    while (const dirent *item = readdir(folder)) {
        switch (load(static_cast<const char *>(item->d_name))) {
        case directory_entry::skipped:
            break;
        case directory_entry::loaded:
            loaded++;
            break;
        case directory_entry::failed:
            failed++;
            break;
        }
    }
    closedir(folder);
    return failed > 0 ? -failed : loaded;
}

} // namespace quon
