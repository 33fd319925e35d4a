// The signed-in user's settings and temp folders: their names, the rename of the old-style folder, creation.
#include "client/cloud/session.h"

#include "utils/crypto/base64.h"
#include "utils/crypto/digest.h"
#include "utils/debug/process_info.h"
#include "utils/exceptions.h"
#include "utils/filesystem/filesystem.h"

#include <stdexcept>

namespace vfs_quillmere {

namespace {

// The old folder was named after the user name the service answers; a name that would climb out
// of the settings root (or is the root itself) names no folder of the user's.
bool names_folder_below_root(const win::path& name) {
    if (name.empty() || name.has_root_path())
        return false;
    for (const win::path& element : name) {
        if (element.empty() || element == L"." || element == L"..")
            return false;
    }
    return true;
}

} // namespace

std::string make_user_temp_name(const std::string& owner_sid, const std::string& user_key) {
    const std::string text = owner_sid + user_key;
    qm_crypt::md5 digest;
    digest.update(text.data(), static_cast<unsigned>(text.size()));
    unsigned char bytes[16];
    digest.final(bytes, sizeof bytes);
    qm_crypt::base64_encode base64;
    char encoded[32];
    const unsigned length = base64.process_data_final(bytes, sizeof bytes, encoded, sizeof encoded, nullptr);
    std::string name(encoded, length);
    name = name.substr(0, name.find('='));
    // A '/' would make the name a path of two folders.
    for (char& c : name) {
        if (c == '/')
            c = '-';
    }
    return name;
}

void session::check_user_settings_directory() {
    const win::path root = get_settings_directory();
    const win::path fresh = root / utils::filesystem::utf8_to_path(user_info_.user_key);
    const win::path old_name = utils::filesystem::utf8_to_path(user_info_.user_name);
    win::path chosen = fresh;
    if (names_folder_below_root(old_name)) {
        const win::path old = root / old_name;
        if (utils::filesystem::exists(old) && !utils::filesystem::exists(fresh)) {
            try {
                utils::filesystem::rename(old, fresh, false);
            } catch (const std::exception&) {
                // Something holds the old folder: it stays in use under its old name.
                chosen = old;
            }
        }
    }
    user_settings_directory_ = chosen;
    if (!utils::filesystem::exists(chosen) && !utils::filesystem::create_directories(chosen))
        throw std::runtime_error("Can't create user settings directory\nPath: " +
                                 utils::filesystem::path_to_utf8(chosen));

    try {
        const std::string name = make_user_temp_name(utils::debug::process_info().get_owner_sid(), user_info_.user_key);
        user_temp_directory_ = get_temp_directory() / utils::filesystem::utf8_to_path(name);
        if (!utils::filesystem::exists(user_temp_directory_) &&
            !::CreateDirectoryW(utils::filesystem::make_long_path(user_temp_directory_).c_str(), nullptr)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_ALREADY_EXISTS)
                throw std::runtime_error("Can't create user temp directory");
            utils::throw_windows_error(error, "Create user temp directory");
        }
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string(e.what()) + "\nPath: " +
                                 utils::filesystem::path_to_utf8(user_temp_directory_));
    }
}

} // namespace vfs_quillmere
