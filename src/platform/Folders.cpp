// Folders and paths, the same on every system through the standard library.

#include "Files.h"

#include <filesystem>
#include <system_error>

namespace platform {

namespace fs = std::filesystem;

namespace {

// Makes the missing folders from the top down; a folder another process makes meanwhile counts
// as made.
bool MakeFolders(const fs::path &folder, FolderAccess access, std::error_code &error) {
    const fs::file_status status = fs::status(folder, error);
    if (fs::is_directory(status))
        return true;
    if (status.type() != fs::file_type::not_found) { // a file of that name, or no access
        if (!error)
            error = std::make_error_code(std::errc::not_a_directory);
        return false;
    }
    error.clear();
    const fs::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder && !MakeFolders(parent, access, error))
        return false;
    if (!fs::create_directory(folder, error)) {
        if (error)
            return false;
        return fs::is_directory(folder, error); // made by someone else meanwhile
    }
    if (access == FolderAccess::Owner)
        fs::permissions(folder, fs::perms::owner_all, error);
    return !error;
}

} // namespace

void MakeFolder(const std::string &path, FolderAccess access) {
    std::error_code error;
    if (!MakeFolders(fs::u8path(path), access, error))
        throw FileError(FileStep::MakeFolder, path, error.message());
}

bool KeepToOwner(const std::string &path) {
    std::error_code error;
    fs::permissions(fs::u8path(path), fs::perms::owner_all, error);
    return !error;
}

std::string CanonicalPath(const std::string &path) {
    std::error_code error;
    const fs::path resolved = fs::canonical(fs::u8path(path), error);
    return error ? std::string() : resolved.u8string();
}

} // namespace platform
