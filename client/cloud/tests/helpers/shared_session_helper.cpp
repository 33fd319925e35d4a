// Second process of the shared session tests: signs in, attaches, signs out and stores on command.
// Options before the commands: "--sid <sid>" poses as another account, "--uid <n>" drops to another
// host account. Then one command a line on stdin, one answer line each on stdout:
//   hold                          start the session holder (kept until the process ends)
//   signin <user> <address> <pw>  start the shared session (the password is the rest of the line)
//   get                           "session <session id> <user id>" of get_shared_session
//   request                       one request of the shared session ("ok")
//   signout                       end the shared session
//   hold-instance                 take the instance mutex and keep it
//   store-key <n> / store-proxy <n>  "ready", wait for a line, then store n values of that field,
//                                 each time checking that the previous one is still there; "lost <k>"
//   open-block <host file>        try the session block by name and its file directly
#include "client/cloud/interprocess_session.h"
#include "client/transport/https_client.h"
#include "client/vfs/object_names.h"
#include "client/vfs/session_holder.h"
#include "platform/tests/helpers/helper_io.h"
#include "platform/windows.h"
#include "utils/interprocess/named_mutex.h"

#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

namespace {

using qm_test::say;
using namespace vfs_quillmere;

std::string kind(const std::exception& e) {
    if (dynamic_cast<const vfs::session_not_started_exception*>(&e))
        return "not_started";
    if (dynamic_cast<const vfs::session_already_started_exception*>(&e))
        return "already_started";
    if (dynamic_cast<const vfs::interprocess_session_timeout*>(&e))
        return "timeout";
    return "other";
}

key_buffer numbered_key(int n) {
    key_buffer key;
    key.size = 32;
    key.data.reset(new unsigned char[32]);
    std::memset(key.data.get(), 0, 32);
    std::memcpy(key.data.get(), &n, sizeof n);
    return key;
}

int key_number(const key_buffer& key) {
    int n = 0;
    if (key.size >= sizeof n)
        std::memcpy(&n, key.data.get(), sizeof n);
    return n;
}

// Stores count values of one field; before each, the value this process stored last must still be
// in the block, as no one else writes that field.
int store_loop(const std::string& field, int count) {
    say("ready");
    std::string go;
    std::getline(std::cin, go);
    int lost = 0;
    for (int i = 1; i <= count; ++i) {
        if (field == "key") {
            if (key_number(load_encryption_key()) != i - 1)
                ++lost;
            store_encryption_key(numbered_key(i));
        } else {
            vfs::proxy_settings proxy = load_proxy_settings();
            if (proxy.port != i - 1)
                ++lost;
            proxy.server = "proxy-" + std::to_string(i);
            proxy.port = i;
            store_proxy_settings(proxy);
        }
    }
    return lost;
}

std::shared_ptr<utils::interprocess::named_mutex> held_instance;

void run(const std::string& line) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "hold") {
        vfs::start_session_holder(win::path());
        say("ok");
    } else if (command == "signin") {
        std::string user, address, password;
        words >> user >> address;
        std::getline(words >> std::ws, password);
        vfs::connection_settings connection;
        connection.ApiAddress = address;
        say("ok " + start_shared_session(user, password, vfs::proxy_settings(), connection,
                                         boost::shared_ptr<vfs::login_callback>())
                        ->get_session_id());
    } else if (command == "get") {
        const boost::shared_ptr<session> current = get_shared_session();
        say("session " + current->get_session_id() + " " + current->get_user_id());
    } else if (command == "request") {
        get_shared_session()->get_user_info_ex();
        say("ok");
    } else if (command == "signout") {
        end_shared_session();
        say("ok");
    } else if (command == "hold-instance") {
        vfs::ensure_object_names();
        held_instance = std::make_shared<utils::interprocess::named_mutex>(vfs::session_mutex_instance_name,
                                                                           utils::interprocess::create_or_open);
        held_instance->lock();
        say("ok");
    } else if (command == "store-key" || command == "store-proxy") {
        int count = 0;
        words >> count;
        say("lost " + std::to_string(store_loop(command.substr(6), count)));
    } else if (command == "open-block") {
        std::string file;
        words >> file;
        vfs::ensure_object_names();
        SetLastError(0);
        HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, vfs::session_block_name.c_str());
        const DWORD mapping_error = mapping ? 0 : GetLastError();
        if (mapping)
            CloseHandle(mapping);
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        const int file_error = fd < 0 ? errno : 0;
        if (fd >= 0)
            ::close(fd);
        say("mapping " + std::to_string(mapping_error) + " file " + std::to_string(file_error) + " session " +
            (has_shared_session() ? "yes" : "no"));
    } else {
        say("unknown " + command);
    }
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--sid") {
            ::setenv("QUILLMERE_USER_SID", argv[i + 1], 1);
        } else if (option == "--uid") {
            const auto uid = static_cast<uid_t>(std::strtoul(argv[i + 1], nullptr, 10));
            if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)
                return 3;
        }
    }
    vfs_quillmere::transport::https::set_retry_sleeper([](int) {});
    std::string line;
    while (std::getline(std::cin, line)) {
        try {
            run(line);
        } catch (const std::exception& e) {
            say("error " + kind(e) + " " + e.what());
        }
    }
    return 0;
}
