// A router plug-in for tests. Its behaviour is picked by the router address it is called with (or,
// when that is a null pointer, by QM_TEST_PLUGIN_MODE):
//   "code:N"      answer N and write nothing
//   "overflow"    write a document that runs past the end of the exchange buffer
//   "nonul"       fill the whole buffer without a terminating zero
//   "ownptr"      answer with a document of its own (static storage) through *buffer
//   "nullptr"     set *buffer to a null pointer
//   "outside"     set *buffer to a place past the end of the buffer
//   "malformed"   answer text that is not a document
//   "echo"        leave the buffer as it is
//   "crash"       write through a null pointer
//   "hang"        never return
//   "exit"        end the process without answering
//   "closefd"     close the host's socket (descriptor 3), then answer normally
//   "garbage"     write bytes that are no reply over the host's socket, then answer normally
//   "probe:PATH"  answer what the plug-in can do: <probe read=".." exec=".." env=".." fds=".."/> with
//                 read 1 when PATH could be opened for reading, exec 1 when a program could be run,
//                 env the number of environment variables (but sanitizer settings), fds the number of open
//                 descriptors
//   "forget"      like "table", but a write changes nothing and is answered with the table as it was
//   "table"       keep the router's table in the file QM_TEST_PLUGIN_TABLE: GetPortForward answers the
//                 file; SetPortForward drops the entries marked 3 or 4, keeps the others marked 0,
//                 stores the result and answers it. QM_TEST_PLUGIN_EXTRA adds this entry (an XML
//                 fragment) in front of the answer of SetPortForward, as a router's own entry would be.
// Every call appends "export|routerIp|user|password|input length" to QM_TEST_PLUGIN_LOG when set,
// with "(null)" for a null pointer, and then takes QM_TEST_PLUGIN_DELAY_MS milliseconds (when set) as a
// slow router would. GetPluginVersion answers QM_TEST_PLUGIN_VERSION or "1.0.0.9".

#include "router/PluginAbi.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string Show(const char* p) {
    return p ? p : "(null)";
}

void Log(const char* what, const char* ip, const char* user, const char* pwd, const char* input) {
    std::string path = Env("QM_TEST_PLUGIN_LOG");
    if (path.empty()) return;
    std::ofstream(path, std::ios::app) << what << '|' << Show(ip) << '|' << Show(user) << '|' << Show(pwd)
                                       << '|' << std::strlen(input) << '\n';
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void Answer(char* buffer, const std::string& doc) {
    std::memcpy(buffer, doc.c_str(), doc.size() + 1); // documents of this plug-in are small
}

// The table after a write: entries marked 3 or 4 dropped, the others marked 0.
std::string ApplyRequest(const std::string& request) {
    std::string entries;
    int count = 0;
    std::size_t pos = 0;
    while ((pos = request.find("<PortForward>", pos)) != std::string::npos) {
        std::size_t end = request.find("</PortForward>", pos);
        if (end == std::string::npos) break;
        std::string entry = request.substr(pos, end + 14 - pos);
        pos = end;
        std::size_t mark = entry.find("<isUpdate>");
        char m = mark == std::string::npos ? '0' : entry[mark + 10];
        if (m == '3' || m == '4') continue;
        if (mark != std::string::npos) entry[mark + 10] = '0';
        entries += entry;
        ++count;
    }
    return "<?xml version=\"1.0\" encoding=\"GB2312\"?><PortForwards Count=\"" + std::to_string(count) +
           "\" MaxCount=\"32\">" + entries + "</PortForwards>";
}

std::string WithExtra(const std::string& doc) {
    std::string extra = Env("QM_TEST_PLUGIN_EXTRA");
    if (extra.empty()) return doc;
    std::size_t count = doc.find("Count=\"") + 7;
    int n = std::atoi(doc.c_str() + count) + 1;
    std::string out = doc.substr(0, count) + std::to_string(n) + doc.substr(doc.find('"', count));
    std::size_t open = out.find('>', out.find("<PortForwards")) + 1;
    return out.substr(0, open) + extra + out.substr(open);
}

// A real segmentation fault, also in a sanitizer build (which would otherwise end the process itself).
[[maybe_unused]] __attribute__((no_sanitize("undefined", "address"))) void Crash() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

[[maybe_unused]] std::string Probe(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool read = fd >= 0;
    if (fd >= 0) ::close(fd);
    bool exec = false;
    if (const pid_t pid = ::fork(); pid == 0) {
        char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
        ::execve("/bin/true", argv, environ);
        ::_exit(127);
    } else if (pid > 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        exec = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    int env = 0; // a sanitizer build's own settings not counted
    for (char** e = environ; *e; ++e)
        env += std::strstr(*e, "SAN_OPTIONS=") == nullptr;
    int fds = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(d))
            if (entry->d_name[0] != '.') ++fds;
        ::closedir(d);
        --fds; // the directory's own
    } else {
        fds = -1;
    }
    return "<probe read=\"" + std::to_string(read) + "\" exec=\"" + std::to_string(exec) + "\" env=\"" +
           std::to_string(env) + "\" fds=\"" + std::to_string(fds) + "\"/>";
}

[[maybe_unused]] unsigned char Run(bool set, const char* ip, const char* user, const char* pwd,
                                   char** buffer) {
    Log(set ? "Set" : "Get", ip, user, pwd, *buffer);
    if (const std::string delay = Env("QM_TEST_PLUGIN_DELAY_MS"); !delay.empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay.c_str())));
    std::string mode = ip ? ip : Env("QM_TEST_PLUGIN_MODE");
    if (mode.rfind("code:", 0) == 0) return static_cast<unsigned char>(std::atoi(mode.c_str() + 5));
    if (mode == "overflow") {
        std::memset(*buffer, 'x', QM_PLUGIN_BUFFER_SIZE + 16);
        (*buffer)[QM_PLUGIN_BUFFER_SIZE + 16] = '\0';
        return 0;
    }
    if (mode == "nonul") {
        std::memset(*buffer, 'x', QM_PLUGIN_BUFFER_SIZE);
        return 0;
    }
    if (mode == "ownptr") {
        static std::string own;
        own = set ? ApplyRequest(*buffer)
                  : "<?xml version=\"1.0\" encoding=\"GB2312\"?><PortForwards Count=\"0\" MaxCount=\"16\"/>";
        *buffer = own.data();
        return 0;
    }
    if (mode == "nullptr") {
        *buffer = nullptr;
        return 0;
    }
    if (mode == "outside") {
        *buffer += QM_PLUGIN_BUFFER_SIZE + 8;
        return 0;
    }
    if (mode == "malformed") {
        Answer(*buffer, "<PortForwards Count=\"1\"><PortForward><IP>");
        return 0;
    }
    if (mode == "echo") return 0;
    if (mode == "crash") Crash();
    if (mode == "hang")
        while (true)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    if (mode == "exit") ::_exit(0);
    if (mode == "closefd" || mode == "garbage") {
        if (mode == "closefd") {
            ::close(3);
        } else {
            [[maybe_unused]] auto n = ::write(3, "HTTP/1.0 200 OK\r\n\r\n", 19);
        }
        Answer(*buffer, "<PortForwards Count=\"0\" MaxCount=\"8\"/>");
        return 0;
    }
    if (mode.rfind("probe:", 0) == 0) {
        Answer(*buffer, Probe(mode.substr(6)));
        return 0;
    }
    if (mode == "table" || mode == "forget") {
        std::string path = Env("QM_TEST_PLUGIN_TABLE");
        if (!set || mode == "forget") {
            Answer(*buffer, ReadFile(path));
            return 0;
        }
        std::string table = ApplyRequest(*buffer);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << table;
        Answer(*buffer, WithExtra(table));
        return 0;
    }
    return qmPluginParameterError;
}

} // namespace

#ifndef QM_TEST_PLUGIN_NO_EXPORTS
extern "C" {

unsigned char GetPortForward(const char* routerIp, const char* user, const char* password, char** buffer) {
    return Run(false, routerIp, user, password, buffer);
}

unsigned char SetPortForward(const char* routerIp, const char* user, const char* password, char** buffer) {
    return Run(true, routerIp, user, password, buffer);
}

const char* GetPluginVersion(void) {
    static std::string version;
    version = Env("QM_TEST_PLUGIN_VERSION");
    if (version.empty()) version = "1.0.0.9";
    return version.c_str();
}

} // extern "C"
#else
// A library without the plug-in's exports.
extern "C" QM_PLUGIN_API int NotAPlugin(void) {
    return 1;
}
#endif
