// qm-www: a plain static HTTP server for the lab's "Internet" (the router list and plug-in files
// the port-mapping dialog downloads).
//
//   qm-www --root DIR [--listen ADDR] [--port P]
//
// Answers GET and HEAD of "/a/b/file" with the file DIR/a/b/file (200 with Content-Length), anything
// else with 404 (also paths with "..", empty or hidden components) or 405 (other methods). One request
// per connection, served one at a time; a request must arrive within 5 s. --listen defaults to
// 127.0.0.1, --port to 80 (0: any free port). Prints "qm-www: ready on ADDR:PORT" when listening and
// runs until SIGINT or SIGTERM (exit 0); 1 when it cannot start, 2 for a bad command line.

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) {
    g_stop = 1;
}

// "/a/b/c" -> "a/b/c" when every component is a plain name; empty when not acceptable.
std::string SafeRelativePath(std::string target) {
    if (auto q = target.find_first_of("?#"); q != std::string::npos) target.resize(q);
    if (target.empty() || target[0] != '/') return {};
    std::string out;
    std::stringstream parts(target.substr(1));
    std::string part;
    while (std::getline(parts, part, '/')) {
        if (part.empty() || part[0] == '.' || part.find('\\') != std::string::npos) return {};
        out += (out.empty() ? "" : "/") + part;
    }
    return out;
}

bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void Answer(int fd, int status, const char* reason, const std::string& body, bool withBody) {
    std::string head =
        "HTTP/1.1 " + std::to_string(status) + " " + reason +
        "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n";
    if (withBody) head += body;
    SendAll(fd, head.data(), head.size());
}

void Serve(int fd, const std::string& root) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) return;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        request.append(buffer, static_cast<size_t>(n));
    }
    std::istringstream line(request.substr(0, request.find("\r\n")));
    std::string method, target;
    line >> method >> target;
    if (method != "GET" && method != "HEAD") {
        Answer(fd, 405, "Method Not Allowed", "", false);
        return;
    }
    const std::string relative = SafeRelativePath(target);
    std::ifstream file;
    if (!relative.empty()) file.open(root + "/" + relative, std::ios::binary);
    std::ostringstream body;
    if (!file || !(body << file.rdbuf())) {
        std::fprintf(stderr, "qm-www: %s %s -> 404\n", method.c_str(), target.c_str());
        Answer(fd, 404, "Not Found", "", false);
        return;
    }
    std::fprintf(stderr, "qm-www: %s %s -> 200\n", method.c_str(), target.c_str());
    Answer(fd, 200, "OK", body.str(), method == "GET");
}

int Usage() {
    std::fputs("usage: qm-www --root DIR [--listen ADDR] [--port P]\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string root, listenAddress = "127.0.0.1";
    long port = 80;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return Usage();
        const std::string value = argv[++i];
        if (arg == "--root")
            root = value;
        else if (arg == "--listen")
            listenAddress = value;
        else if (arg == "--port") {
            char* end = nullptr;
            port = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end || port < 0 || port > 65535) return Usage();
        } else
            return Usage();
    }
    if (root.empty()) return Usage();

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, listenAddress.c_str(), &address.sin_addr) != 1) return Usage();
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::fprintf(stderr, "qm-www: cannot listen on %s:%ld: %s\n", listenAddress.c_str(), port,
                     std::strerror(errno));
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::printf("qm-www: ready on %s:%u\n", listenAddress.c_str(), ntohs(address.sin_port));
    std::fflush(stdout);
    while (!g_stop) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 500) <= 0) continue;
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        Serve(fd, root);
        close(fd);
    }
    close(listener);
    return 0;
}
