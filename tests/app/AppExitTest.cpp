// The built program, started as a user starts it, ends on SIGTERM, SIGINT and SIGHUP as when its window
// is closed: status 0, and its language folder, single-instance lock and local socket are gone. It runs
// offscreen, in a network namespace with nothing but loopback, so its searches reach no network.

#include "support/PrivateNetwork.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class AppExitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("qm-exit-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        for (const char* d : {"tmp", "run", "home", "cfg/quillmoor"})
            fs::create_directories(root_ / d);
        fs::permissions(root_ / "run", fs::perms::owner_all);
    }
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (!root_.empty()) fs::remove_all(root_);
    }

    // Starts the program with folders of its own and waits until it listens on its local socket (it has
    // made its language folder and holds the lock by then).
    bool Start() {
        std::vector<std::string> env = {
            "PATH=/usr/bin:/bin",
            "HOME=" + (root_ / "home").string(),
            "TMPDIR=" + (root_ / "tmp").string(),
            "XDG_RUNTIME_DIR=" + (root_ / "run").string(),
            "XDG_CONFIG_HOME=" + (root_ / "cfg").string(),
            "QT_QPA_PLATFORM=offscreen",
        };
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string log = (root_ / "out.log").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            char* argv[] = {const_cast<char*>(QM_APP_PATH), nullptr};
            ::execve(QM_APP_PATH, argv, envp.data());
            ::_exit(127);
        }
        if (pid_ <= 0) return false;
        auto listens = [&] {
            for (const auto& n : Names(root_ / "run"))
                if (n.ends_with(".sock")) return true;
            return false;
        };
        auto ended = [&] {
            if (::waitpid(pid_, nullptr, WNOHANG) != pid_) return false;
            pid_ = -1;
            return true;
        };
        return WaitUntil([&] { return listens() || ended(); }, std::chrono::seconds(30)) && pid_ > 0;
    }

    // The wait status, or -1 when the program still runs after the time limit.
    int WaitForEnd() {
        int status = -1;
        auto ended = [&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; };
        if (!WaitUntil(ended, std::chrono::seconds(20))) return -1;
        pid_ = -1;
        return status;
    }

    fs::path root_;
    pid_t pid_ = -1;
};

TEST_F(AppExitTest, EachSignalEndsTheRunLikeClosingTheWindow) {
    const std::string options = "; mine\r\n[DevFind]\r\nadvmode=0\r\n";
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(sig));
        std::ofstream(root_ / "cfg/quillmoor/option.ini", std::ios::binary) << options;
        // Left by a run that was killed outright, and one of a process that still runs (this test).
        pid_t gone = ::fork();
        if (gone == 0) ::_exit(0);
        ::waitpid(gone, nullptr, 0);
        const std::string stale = "quillmoor-" + std::to_string(gone) + ".Ab3xYz";
        const std::string live = "quillmoor-" + std::to_string(::getpid()) + ".Ab3xYz";
        fs::create_directories(root_ / "tmp" / stale);
        fs::create_directories(root_ / "tmp" / live);

        ASSERT_TRUE(Start()) << ReadFile(root_ / "out.log");
        EXPECT_FALSE(fs::exists(root_ / "tmp" / stale));
        EXPECT_EQ(Names(root_ / "tmp").size(), 2u); // the live one and the program's own
        ASSERT_EQ(::kill(pid_, sig), 0);
        int status = WaitForEnd();
        ASSERT_NE(status, -1) << "still running 20 s after the signal";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;

        EXPECT_EQ(Names(root_ / "tmp"), std::set<std::string>{live});
        EXPECT_TRUE(Names(root_ / "run").empty());
        EXPECT_EQ(Names(root_ / "cfg/quillmoor"), std::set<std::string>{"option.ini"});
        EXPECT_EQ(ReadFile(root_ / "cfg/quillmoor/option.ini"), options);
        fs::remove_all(root_ / "tmp" / live);
    }
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Before any thread starts; the program inherits the namespace. Without one it is not started at all.
    if (!qmtest::EnterPrivateNetwork()) {
        std::puts("no network namespace could be made; skipped");
        return 77;
    }
    return RUN_ALL_TESTS();
}
