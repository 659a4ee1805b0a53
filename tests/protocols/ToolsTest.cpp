/*
 * Tests the file-system and environment helpers in Tools, each against a fresh directory from
 * TempDir and, where the result depends on the environment, with variables set through EnvGuard,
 * which restores them at scope end. FindFilesTest and DeleteTreeTest build trees with files,
 * subdirectories and symbolic links that point outside the tree, so the tests can check that links
 * are listed or removed as links and never followed. The program-name expectations assume the test
 * binary is named test_protocols. The last test forks a child that drops to another user, so that
 * an undeletable entry can be produced.
 */
#include "protocols/Tools.h"

#include <cstdlib>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using qm::tools::FoundFile;

namespace {

// A fresh directory under /tmp, removed with everything in it afterwards (links are not followed).
class TempDir {
  public:
    // mkdtemp replaces the XXXXXX in place in the string's own buffer and creates the directory;
    // throwing keeps a test from running without it.
    TempDir() {
        std::string templ = (fs::temp_directory_path() / "qm-tools-XXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = templ;
    }
    // The error_code overload keeps the destructor from throwing when some entry cannot be
    // removed.
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& Path() const { return path_; }
    // The trailing slash matches helpers that take directory strings ending in "/".
    std::string Dir() const { return path_.string() + "/"; }

  private:
    fs::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable for the scope.
class EnvGuard {
  public:
    // The previous value is saved before the change so the destructor can restore it; only the
    // name pointer is kept, so the name must outlive the guard.
    EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~EnvGuard() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// Missing parent directories are created first; the temporary stream writes and closes at the end
// of the statement.
void WriteFile(const fs::path& p, const std::string& text = "data") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

TEST(TempPath, ComesFromTmpdirWithOneTrailingSlash) {
    struct Case {
        std::optional<std::string> tmpdir;
        std::string expected;
    };
    // The trailing slash is added only when missing, and an unset or empty TMPDIR both fall back
    // to /tmp/.
    const Case cases[] = {
        {"/var/tmp", "/var/tmp/"}, {"/var/tmp/", "/var/tmp/"}, {std::nullopt, "/tmp/"}, {"", "/tmp/"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpdir.value_or("(unset)"));
        EnvGuard env("TMPDIR", c.tmpdir);
        EXPECT_EQ(qm::tools::TempPath(), c.expected);
    }
}

TEST(ProgramPaths, NameTheRunningTestProgram) {
    const std::string file = qm::tools::ModuleFileName();
    EXPECT_TRUE(fs::is_regular_file(file)) << file;
    EXPECT_EQ(qm::tools::ProgramName(), "test_protocols");
    // ExeDir ends in a slash, so appending ProgramName rebuilds the full path ModuleFileName
    // reports.
    EXPECT_EQ(qm::tools::ExeDir() + qm::tools::ProgramName(), file);
    EXPECT_EQ(qm::tools::ExeDir().front(), '/');
    EXPECT_EQ(qm::tools::ExeDir().back(), '/');
}

TEST(AppDataDir, UsesXdgConfigHomeThenHomeAndCreatesOnRequest) {
    TempDir tmp;
    const std::string xdg = tmp.Dir() + "xdg/deeper";
    const std::string home = tmp.Dir() + "home";
    {
        EnvGuard x("XDG_CONFIG_HOME", xdg);
        EnvGuard h("HOME", home);
        // With false the path is only computed and nothing is created; with true every missing
        // level, "deeper" included, is made.
        EXPECT_EQ(qm::tools::AppDataDir(false), xdg + "/test_protocols/");
        EXPECT_FALSE(fs::exists(xdg));
        EXPECT_EQ(qm::tools::AppDataDir(true), xdg + "/test_protocols/");
        EXPECT_TRUE(fs::is_directory(xdg + "/test_protocols"));
    }
    {
        // A relative XDG_CONFIG_HOME is ignored and the path falls back to HOME/.config.
        EnvGuard x("XDG_CONFIG_HOME", "relative/not/allowed");
        EnvGuard h("HOME", home);
        EXPECT_EQ(qm::tools::AppDataDir(false), home + "/.config/test_protocols/");
    }
    {
        EnvGuard x("XDG_CONFIG_HOME", std::nullopt);
        EnvGuard h("HOME", std::nullopt);
        // With neither variable set the result is empty, even when creation is requested.
        EXPECT_EQ(qm::tools::AppDataDir(true), "");
    }
}

TEST(ForceDirs, CreatesEveryLevelAndTellsWhetherTheDirectoryExists) {
    TempDir tmp;
    WriteFile(tmp.Path() / "plain");
    // An empty path counts as success.
    EXPECT_TRUE(qm::tools::ForceDirs(""));
    EXPECT_TRUE(qm::tools::ForceDirs(tmp.Dir()));
    EXPECT_TRUE(qm::tools::ForceDirs(tmp.Dir() + "a/b/c/"));
    EXPECT_TRUE(fs::is_directory(tmp.Path() / "a/b/c"));
    EXPECT_TRUE(qm::tools::ForceDirs(tmp.Dir() + "x/y"));
    EXPECT_TRUE(fs::is_directory(tmp.Path() / "x/y"));
    // A regular file at the path, or on the way to it, makes the call fail.
    EXPECT_FALSE(qm::tools::ForceDirs(tmp.Dir() + "plain")); // a file is in the way
    EXPECT_FALSE(qm::tools::ForceDirs(tmp.Dir() + "plain/sub/"));
}

TEST(SplitText, KeepsEveryPieceIncludingEmptyOnes) {
    struct Case {
        const char* text;
        const char* sep;
        std::vector<std::string> pieces;
    };
    // The separator matches as a whole string and case-sensitively; an empty separator leaves the
    // text whole, and empty text still gives one empty piece.
    const Case cases[] = {
        {"a,b,c", ",", {"a", "b", "c"}},
        {"a,,b", ",", {"a", "", "b"}}, // two separators in a row
        {"a,", ",", {"a", ""}},
        {",a", ",", {"", "a"}},
        {"", ",", {""}},
        {"abc", ",", {"abc"}},
        {"a::b:c", "::", {"a", "b:c"}},
        {"aXbxc", "x", {"aXb", "c"}}, // case-sensitive
        {"a,b", "", {"a,b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.sep);
        // The vector starts with "kept" to show that SplitText appends to it rather than replacing
        // its contents.
        std::vector<std::string> out{"kept"};
        qm::tools::SplitText(c.text, c.sep, out);
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(out, expected);
    }
}

class FindFilesTest : public ::testing::Test {
  protected:
    // The tree holds a directory named dir.txt that matches "*.txt" but must not be listed itself,
    // a bracketed name, an upper-case extension, a name without a dot, and links to a directory
    // outside and to a file inside.
    void SetUp() override {
        root = tmp.Dir() + "root/";
        for (const char* f : {"a.txt", "ab.txt", "b.log", "c.TXT", "[x].txt", "noext", "dir.txt/inner.txt",
                              "sub/d.txt", "sub/deeper/e.txt"})
            WriteFile(root + f);
        WriteFile(tmp.Path() / "outside/out.txt");
        fs::create_directory_symlink(tmp.Path() / "outside", root + "link-to-outside");
        fs::create_symlink(root + "a.txt", root + "link-file.txt");
    }

    // Paths relative to root, in the order found.
    std::vector<std::string> Find(const std::string& masks, bool recurse, bool unique = false,
                                  const std::function<bool()>& cont = nullptr) {
        std::vector<FoundFile> list;
        qm::tools::FindFiles(list, root, unique, cont, recurse, masks);
        return Relative(list);
    }
    // rfind from position 0 is a prefix test; paths outside root are returned whole.
    std::vector<std::string> Relative(const std::vector<FoundFile>& list) const {
        std::vector<std::string> out;
        for (const FoundFile& f : list)
            out.push_back(f.path.rfind(root, 0) == 0 ? f.path.substr(root.size()) : f.path);
        return out;
    }

    TempDir tmp;
    std::string root;
};

TEST_F(FindFilesTest, MatchesMasksCaseSensitivelyAndSkipsDirectories) {
    using V = std::vector<std::string>;
    // Within one mask, names come in byte order ('[' sorts before 'a'); the file link is listed,
    // the directory link is not.
    const V txt{"[x].txt", "a.txt", "ab.txt", "link-file.txt"};
    EXPECT_EQ(Find("*.txt", false), txt);
    EXPECT_EQ(Find("?.txt", false), (V{"a.txt"}));
    EXPECT_EQ(Find("[x].txt", false), (V{"[x].txt"})); // brackets are plain characters
    EXPECT_EQ(Find("*.TXT", false), (V{"c.TXT"}));
    V txtLog = txt;
    txtLog.push_back("b.log");
    // Masks are handled one after another, so b.log follows all the .txt names; ';' and '|' both
    // separate masks.
    EXPECT_EQ(Find("*.txt;*.log", false), txtLog);
    EXPECT_EQ(Find("*.txt|*.log", false), txtLog);
    const V all{"[x].txt", "a.txt", "ab.txt", "b.log", "c.TXT", "link-file.txt", "noext"};
    // "*.*" also matches "noext", which has no dot, and neither mask lists a directory.
    EXPECT_EQ(Find("*", false), all);
    EXPECT_EQ(Find("*.*", false), all);
    EXPECT_EQ(Find("nothing*", false), V{});
}

TEST_F(FindFilesTest, RecursesIntoRealSubdirectoriesOnlyWhenTheCallbackAgrees) {
    using V = std::vector<std::string>;
    const V top{"[x].txt", "a.txt", "ab.txt", "link-file.txt"};
    V all = top;
    for (const char* f : {"dir.txt/inner.txt", "sub/d.txt", "sub/deeper/e.txt"})
        all.push_back(f); // never "link-to-outside/out.txt"
    // Files at the top come first, then the contents of each subdirectory; the link to the outside
    // directory is never entered.
    EXPECT_EQ(Find("*.txt", true), all);

    int calls = 0;
    EXPECT_EQ(Find("*.txt", true, false,
                   [&] {
                       ++calls;
                       return true;
                   }),
              all);
    // The callback is asked once before descending.
    EXPECT_EQ(calls, 1); // asked once, sub-directories are walked without it
    // A callback that refuses keeps the search at the top level.
    EXPECT_EQ(Find("*.txt", true, false, [] { return false; }), top);
}

TEST_F(FindFilesTest, UniqueSkipsPathsAlreadyListed) {
    // With unique set, a.txt is already listed, so "a.*" adds nothing and "*.txt" adds only the
    // other names.
    std::vector<FoundFile> list{{root + "a.txt", {}}};
    qm::tools::FindFiles(list, root, true, nullptr, false, "a.*;*.txt");
    EXPECT_EQ(Relative(list), (std::vector<std::string>{"a.txt", "[x].txt", "ab.txt", "link-file.txt"}));

    list = {{root + "a.txt", {}}};
    // Without unique, "a.*" and "?.txt" each add a.txt again, giving three copies.
    qm::tools::FindFiles(list, root, false, nullptr, false, "a.*;?.txt");
    EXPECT_EQ(Relative(list), (std::vector<std::string>{"a.txt", "a.txt", "a.txt"}));
}

TEST_F(FindFilesTest, GivesTimeStampsAndTakesADirectoryWithoutSlash) {
    // Moving the time 50 hours back makes it differ from the creation time, so exact equality
    // proves the stamp is the last write time.
    const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(50);
    fs::last_write_time(root + "a.txt", stamp);
    std::vector<FoundFile> list;
    // A directory given without its trailing slash still yields a path with exactly one slash.
    qm::tools::FindFiles(list, root.substr(0, root.size() - 1), false, nullptr, false, "a.txt");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, root + "a.txt");
    EXPECT_EQ(list[0].stamp, stamp);

    // An empty or missing directory adds nothing and leaves the list as it was.
    qm::tools::FindFiles(list, "", false, nullptr, true, "*");
    qm::tools::FindFiles(list, tmp.Dir() + "missing/", false, nullptr, true, "*");
    EXPECT_EQ(list.size(), 1u);
}

class DeleteTreeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = tmp.Path() / "root";
        outside = tmp.Path() / "outside";
        WriteFile(outside / "keep.txt");
        WriteFile(outside / "sub/keep2.txt");
        WriteFile(tmp.Path() / "outside-file.txt");
        WriteFile(root / "a.txt");
        WriteFile(root / "sub/b.txt");
        WriteFile(root / "sub/deeper/c.txt");
        WriteFile(root / "readonly/d.txt");
        // "readonly" loses owner write permission, so the file inside it cannot be unlinked
        // through the directory's ordinary permissions.
        fs::permissions(root / "readonly", fs::perms::owner_read | fs::perms::owner_exec);
        // A link to an outside directory, a link to an outside file and a dangling link: none of
        // their targets may be touched.
        fs::create_directory_symlink(outside, root / "sub/link-to-outside");
        fs::create_symlink(tmp.Path() / "outside-file.txt", root / "link-to-file");
        fs::create_symlink(tmp.Path() / "nowhere", root / "dangling");
    }

    bool OutsideIntact() const {
        return fs::exists(outside / "keep.txt") && fs::exists(outside / "sub/keep2.txt") &&
               fs::exists(tmp.Path() / "outside-file.txt");
    }

    TempDir tmp;
    fs::path root;
    fs::path outside;
};

TEST_F(DeleteTreeTest, EmptiesTheTreeRemovingLinksAsLinks) {
    // With a trailing slash and false, the root stays but is emptied; the second call, without the
    // slash and with true, removes the root itself.
    EXPECT_TRUE(qm::tools::DeleteTree(root.string() + "/", false));
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_TRUE(fs::is_empty(root));
    EXPECT_TRUE(OutsideIntact());

    WriteFile(root / "again/e.txt");
    EXPECT_TRUE(qm::tools::DeleteTree(root.string(), true));
    // symlink_status also notices a link left behind, which exists() would not if its target were
    // gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
    EXPECT_TRUE(OutsideIntact());
}

TEST_F(DeleteTreeTest, ARootThatIsALinkIsNeverWalked) {
    const fs::path link = tmp.Path() / "root-link";
    fs::create_directory_symlink(outside, link);
    // A root that is a link is refused without walking into it; with true only the link itself
    // goes.
    EXPECT_FALSE(qm::tools::DeleteTree(link.string() + "/", false));
    EXPECT_TRUE(OutsideIntact());
    EXPECT_TRUE(qm::tools::DeleteTree(link.string() + "/", true));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_TRUE(OutsideIntact());
}

TEST_F(DeleteTreeTest, ReportsWhatIsLeft) {
    // A missing path counts as done, while an empty path is a failure.
    EXPECT_TRUE(qm::tools::DeleteTree((tmp.Path() / "missing").string(), true)); // nothing there
    EXPECT_FALSE(qm::tools::DeleteTree("", true));
    // A file named as the directory: nothing below it to delete, and it is not removed.
    EXPECT_FALSE(qm::tools::DeleteTree((root / "a.txt").string() + "/", true));
    EXPECT_TRUE(fs::exists(root / "a.txt"));
    // A path below a regular file also fails.
    EXPECT_FALSE(qm::tools::DeleteTree((root / "a.txt/below").string(), false));
}

// Runs DeleteTree in a child process as the unprivileged user "nobody", so that an entry below a
// directory owned by root cannot be removed.
TEST_F(DeleteTreeTest, FailsWhenAnEntryCannotBeDeleted) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to create entries another user cannot delete";
    const fs::path base = tmp.Path() / "shared";
    WriteFile(base / "free.txt");
    WriteFile(base / "locked/keep.txt");
    // The base directory and free.txt become writable by anyone, and the temporary directory gets
    // search permission for others, so the unprivileged child can reach base and delete free.txt.
    fs::permissions(base, fs::perms::all);
    fs::permissions(base / "free.txt", fs::perms::all);
    fs::permissions(tmp.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    // "locked" keeps mode 755: others may look but not delete inside it.

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Supplementary groups and the group are dropped before the user, since after setuid the
        // process could no longer change them; _exit leaves the child without running the parent's
        // cleanup.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        _exit(qm::tools::DeleteTree(base.string(), true) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: DeleteTree reported success, 2: could not drop rights";
    // Deletion goes as far as it can: the locked entry stays while the free file is gone.
    EXPECT_TRUE(fs::exists(base / "locked/keep.txt"));
    EXPECT_FALSE(fs::exists(base / "free.txt")); // what could go, went
}

} // namespace
