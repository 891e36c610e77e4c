// A tiny HTTP/1.1 server on 127.0.0.1 for tests: every connection runs a handler on a thread of
// its own, which writes whatever raw bytes the test wants (whole answers, answers in pieces,
// answers that break off, or nothing at all). It serves absolute-URL requests too, so it can
// stand in as the http_proxy of the programs' requests. Every request head is recorded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qltest {

struct HttpRequest {
    std::string method;
    std::string target;  // as sent: a path, or an absolute URL when we act as a proxy
    std::vector<std::pair<std::string, std::string>> headers;

    // The value of the first header of that name (any letter case), or "".
    std::string Header(std::string_view name) const {
        for (const auto& [key, value] : headers) {
            if (std::equal(key.begin(), key.end(), name.begin(), name.end(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) ==
                           std::tolower(static_cast<unsigned char>(b));
                })) {
                return value;
            }
        }
        return {};
    }
};

// A complete response with Content-Length and "Connection: close".
inline std::string HttpResponse(int status, std::string_view body,
                                std::string_view extraHeaders = {}) {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "Connection: close\r\n";
    text += extraHeaders;
    text += "\r\n";
    text += body;
    return text;
}

// A loopback port on which nothing listens right now (connects to it are refused).
inline uint16_t UnusedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

class LoopbackHttpServer;

// What a handler may do with its connection.
class HttpConnection {
public:
    // Writes all bytes; false when the peer has gone.
    bool Send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<size_t>(sent));
        }
        return true;
    }
    // Waits until the server stops or `time` has passed; true when the server is stopping.
    bool WaitForStop(std::chrono::milliseconds time);

private:
    friend class LoopbackHttpServer;
    HttpConnection(int fd, LoopbackHttpServer& server) : m_fd(fd), m_server(server) {}
    int m_fd;
    LoopbackHttpServer& m_server;
};

using HttpHandler = std::function<void(const HttpRequest&, HttpConnection&)>;

class LoopbackHttpServer {
public:
    // Listens on `port`, or on a free port when it is 0.
    explicit LoopbackHttpServer(HttpHandler handler, uint16_t port = 0)
        : m_handler(std::move(handler)) {
        m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int reuse = 1;
        ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listenFd, 64);
        socklen_t length = sizeof address;
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { AcceptLoop(); });
    }

    ~LoopbackHttpServer() {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_stopped.notify_all();
        ::shutdown(m_listenFd, SHUT_RDWR);
        m_acceptor.join();
        for (std::thread& worker : m_workers) {
            worker.join();
        }
        ::close(m_listenFd);
    }

    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    uint16_t Port() const { return m_port; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string Url(std::string_view path = "/") const {
        return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
    }

    std::vector<HttpRequest> Requests() const {
        const std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    friend class HttpConnection;

    void AcceptLoop() {
        for (;;) {
            const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                const std::lock_guard lock(m_mutex);
                if (m_stopping) {
                    return;
                }
                continue;
            }
            m_workers.emplace_back([this, fd] { Serve(fd); });
        }
    }

    void Serve(int fd) {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                ::close(fd);
                return;
            }
            head.append(buffer, static_cast<size_t>(got));
        }
        HttpRequest request = Parse(head.substr(0, head.find("\r\n\r\n")));
        {
            const std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
        }
        HttpConnection connection(fd, *this);
        m_handler(request, connection);
        ::shutdown(fd, SHUT_WR);
        // Let the peer read everything before the socket goes away (bounded wait).
        const timeval patience{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(fd);
    }

    static HttpRequest Parse(const std::string& head) {
        HttpRequest request;
        size_t lineStart = 0;
        bool first = true;
        while (lineStart < head.size()) {
            size_t lineEnd = head.find("\r\n", lineStart);
            if (lineEnd == std::string::npos) {
                lineEnd = head.size();
            }
            const std::string line = head.substr(lineStart, lineEnd - lineStart);
            if (first) {
                const size_t space1 = line.find(' ');
                const size_t space2 = line.find(' ', space1 + 1);
                request.method = line.substr(0, space1);
                request.target = line.substr(space1 + 1, space2 - space1 - 1);
                first = false;
            } else if (const size_t colon = line.find(':'); colon != std::string::npos) {
                const size_t value = line.find_first_not_of(' ', colon + 1);
                request.headers.emplace_back(line.substr(0, colon),
                                             value == std::string::npos ? "" : line.substr(value));
            }
            lineStart = lineEnd + 2;
        }
        return request;
    }

    HttpHandler m_handler;
    int m_listenFd = -1;
    uint16_t m_port = 0;
    std::thread m_acceptor;
    std::vector<std::thread> m_workers;  // touched by the acceptor only, then joined
    mutable std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stopping = false;
    std::vector<HttpRequest> m_requests;
};

inline bool HttpConnection::WaitForStop(std::chrono::milliseconds time) {
    std::unique_lock lock(m_server.m_mutex);
    return m_server.m_stopped.wait_for(lock, time, [this] { return m_server.m_stopping; });
}

}  // namespace qltest
