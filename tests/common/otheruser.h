// Running a built program as an unprivileged user (uid 65534 through
// setpriv), since root ignores permission bits. That user may not be able to
// enter the folder the build lies in (a checkout inside a mode-0700 folder),
// so the program and the libraries beside it, which it finds through
// $ORIGIN, are put in a folder of their own that everyone can reach.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

// Puts program and the lib*.so* files of its folder into folder (made with
// mode 0755; hard links where the file system allows, else copies) and
// returns the program's new path. Empty, with the reason, when the
// unprivileged user still could not reach it.
inline std::filesystem::path CopyForAnotherUser(const std::filesystem::path &program,
                                                const std::filesystem::path &folder, std::string &reason)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path target = fs::absolute(folder, ec);
    fs::create_directories(target, ec);
    if (ec || ::chmod(target.c_str(), 0755) != 0) {
        reason = "cannot make " + target.string();
        return {};
    }
    // Every folder above must let others pass.
    for (fs::path up = target.parent_path(); !up.empty(); up = up.parent_path()) {
        struct stat st {};
        if (::stat(up.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
            reason = up.string() + " cannot be entered by other users";
            return {};
        }
        if (up == up.root_path())
            break;
    }
    for (const fs::directory_entry &entry : fs::directory_iterator(program.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        const bool library = name.rfind("lib", 0) == 0 && name.find(".so") != std::string::npos;
        if (entry.path().filename() != program.filename() && !library)
            continue;
        const fs::path copy = target / name;
        fs::remove(copy, ec);
        ec.clear();
        fs::create_hard_link(entry.path(), copy, ec);
        if (ec) {
            ec.clear();
            fs::copy_file(entry.path(), copy, fs::copy_options::overwrite_existing, ec);
        }
        if (ec || ::chmod(copy.c_str(), 0755) != 0) {
            reason = "cannot copy " + entry.path().string() + " to " + target.string();
            return {};
        }
    }
    if (ec) {
        reason = "cannot list " + program.parent_path().string();
        return {};
    }
    return target / program.filename();
}
