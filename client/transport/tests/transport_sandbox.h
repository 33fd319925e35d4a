// Test support: a temporary home, temporary and kernel-object folder for the whole test program,
// the session holder's shared blocks, and a plain loopback server for answers the emulator never gives.
#pragma once

#include "client/vfs/session_holder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace qm_transport_test {

// Every folder the program could write to lies in one temporary folder, removed at exit.
inline const std::string& sandbox() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/qm-transport-test-XXXXXX";
        std::string made = ::mkdtemp(pattern);
        for (const char* sub : {"tmp", "home", "objects", "data", "config"})
            std::filesystem::create_directories(made + "/" + sub);
        ::setenv("TMPDIR", (made + "/tmp").c_str(), 1);
        ::setenv("HOME", (made + "/home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (made + "/data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (made + "/config").c_str(), 1);
        ::setenv("QUILLMERE_KERNEL_OBJECTS", (made + "/objects").c_str(), 1);
        ::setenv("QUILLMERE_USER_SID", "S-1-5-21-1004336348-1177238915-682003330-1001", 1);
        static std::string removed = made;
        std::atexit([] { std::filesystem::remove_all(removed); });
        return made;
    }();
    return folder;
}

// The folder where logs given by a relative name land.
inline std::string logger_folder() { return sandbox() + "/tmp/Quillmere/Logger"; }

inline std::string read_file(const std::string& host_path) {
    std::ifstream in(host_path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Keeps the session holder's blocks (the transfer block among them) for the test's lifetime.
struct session_holder_scope {
    session_holder_scope() {
        sandbox();
        vfs::start_session_holder(win::path());
    }
    ~session_holder_scope() { vfs::stop_session_holder(); }
    session_holder_scope(const session_holder_scope&) = delete;
    session_holder_scope& operator=(const session_holder_scope&) = delete;
};

// Waits until the condition holds or the time is up; answers the condition's last value.
inline bool await(const std::function<bool()>& condition,
                  std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Answers every connection on 127.0.0.1 with the given bytes after reading the request's head,
// then closes it; counts the connections.
class raw_server {
public:
    // read_body false: answers as soon as the head is in, as a server refusing an upload early does.
    explicit raw_server(std::string answer, bool read_body = true) : answer_(std::move(answer)), read_body_(read_body) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        ::listen(listener_, 16);
        thread_ = std::thread([this] { serve(); });
    }
    ~raw_server() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    raw_server(const raw_server&) = delete;
    raw_server& operator=(const raw_server&) = delete;

    std::string base_address() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int connections() const { return connections_; }

private:
    void serve() {
        while (!stopping_) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                return;
            ++connections_;
            timeval wait{2, 0};
            ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            std::string head;
            char piece[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(connection, piece, sizeof piece, 0);
                if (n <= 0)
                    break;
                head.append(piece, static_cast<std::size_t>(n));
            }
            // The body too, so that the client has sent everything before the answer comes.
            std::string lower_head = head;
            for (char& ch : lower_head)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            const std::size_t length_at = lower_head.find("content-length:");
            const std::size_t body_at = head.find("\r\n\r\n");
            if (read_body_ && length_at != std::string::npos && body_at != std::string::npos) {
                const std::size_t wanted = std::stoul(head.substr(length_at + 15));
                while (head.size() - (body_at + 4) < wanted) {
                    const ssize_t n = ::recv(connection, piece, sizeof piece, 0);
                    if (n <= 0)
                        break;
                    head.append(piece, static_cast<std::size_t>(n));
                }
            }
            std::size_t sent = 0;
            while (sent < answer_.size()) {
                const ssize_t n = ::send(connection, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<std::size_t>(n);
            }
            ::shutdown(connection, SHUT_WR);
            while (::recv(connection, piece, sizeof piece, 0) > 0) {
            }
            ::close(connection);
        }
    }

    std::string answer_;
    bool read_body_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

} // namespace qm_transport_test
