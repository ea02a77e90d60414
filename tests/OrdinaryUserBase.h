#pragma once
// Who nobody is, how a program runs as him and whether he can reach a folder: the part of
// OrdinaryUser.h without GoogleTest, so that the bench's throwaway server (PgCluster.h) shares it.

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

constexpr uid_t OrdinaryUserId = 65534;
constexpr gid_t OrdinaryGroupId = 65534;

// The words before a program that run it as nobody, without root's groups.
inline std::vector<std::string> OrdinaryUserLauncher() {
    const std::string id = std::to_string(OrdinaryUserId), group = std::to_string(OrdinaryGroupId);
    return {"setpriv", "--reuid=" + id, "--regid=" + group, "--clear-groups"};
}

// The first folder above `path` that does not let other users pass, which keeps nobody from
// reaching `path`; empty when every one does.
inline std::filesystem::path FolderClosedToOthers(const std::filesystem::path &path) {
    for (std::filesystem::path above = path.parent_path(); !above.empty();
         above = above.parent_path()) {
        struct stat info {};
        if (stat(above.c_str(), &info) != 0 || !(info.st_mode & S_IXOTH))
            return above;
        if (above == above.root_path())
            break;
    }
    return {};
}
