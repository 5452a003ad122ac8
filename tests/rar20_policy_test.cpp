// The archive tool's own policy, below its command line: which entry names
// it writes and chooses, how a file it writes gets its name, and what it
// says when a file's mode or time can't be set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "tools/rar20/atomic_file.h"
#include "tools/rar20/names.h"
#include "tools/rar20/stamps.h"

namespace fs = std::filesystem;

namespace {

// A fresh directory, open, removed afterwards.
class Folder {
public:
    Folder()
    {
        std::string pattern = (fs::temp_directory_path() / "rar20-policy-XXXXXX").string();
        if (::mkdtemp(&pattern[0]) != nullptr)
            path = pattern;
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    ~Folder()
    {
        if (fd >= 0)
            ::close(fd);
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    std::vector<std::string> names() const
    {
        std::vector<std::string> all;
        for (const auto& e : fs::directory_iterator(path))
            all.push_back(e.path().filename().string());
        return all;
    }
    std::string read(const std::string& name) const
    {
        std::ifstream in(path / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    fs::path path;
    int fd = -1;
};

bool put(const AtomicFile& f, const std::string& text)
{
    return ::write(f.fd(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

}  // namespace

TEST(Rar20Names, PathsAndPatterns)
{
    std::vector<std::string> parts;
    std::string why;
    EXPECT_EQ(entry_path_parts("a\\b/./c", parts, why), 1);
    EXPECT_EQ(parts, (std::vector<std::string>{"a", "b", "c"}));
    for (const char* bad : {"..", "a/../b", "/abs", "\\abs", "C:x", "", "./"})
        EXPECT_EQ(entry_path_parts(bad, parts, why), 0) << bad;
    EXPECT_EQ(entry_path_parts(std::string("a\0b", 3), parts, why), 0);

    struct Match {
        const char* pattern;
        const char* name;
        int matches;
    };
    const Match matches[] = {
        {"*.txt", "dir\\read.TXT", 1}, {"dir", "dir\\read.txt", 1}, {"dir/", "DIR\\sub\\x", 1},
        {"di", "dir\\read.txt", 0},    {"?.bin", "\xD1\x82.bin", 1}, {"a*b*c", "axxbyyc", 1},
        {"a*b*c", "axxbyy", 0},        {"*", "anything", 1},         {"dir/*.txt", "dir/sub/x.txt", 1},
    };
    for (const Match& m : matches)
        EXPECT_EQ(name_matches(m.pattern, m.name), m.matches) << m.pattern << " " << m.name;
}

// A hostile name of 64 KB, every other byte a separator: matching costs steps
// in proportion to the name's length times the pattern's, never the square
// of the name's length (each separator ends a leading part to be tried).
TEST(Rar20Names, MatchingCostsNoMoreThanTheNameTimesThePattern)
{
    std::string name;
    while (name.size() < 65533)
        name += "a/";
    name += "b";
    struct Case {
        const char* pattern;
        int matches;
    };
    const Case cases[] = {
        {"*.txt", 0}, {"*", 1}, {"*a*a*b", 1}, {"*a/b", 1}, {"a/*/a", 1}, {"*?/?", 1}, {"a*c", 0}, {"*/*/*.b*", 0},
    };
    for (const Case& c : cases) {
        uint64_t steps = 0;
        EXPECT_EQ(name_matches(c.pattern, name, &steps), c.matches) << c.pattern;
        const uint64_t bound = 2 * (name.size() + 1) * (std::string(c.pattern).size() + 3);
        EXPECT_LE(steps, bound) << c.pattern;
    }
}

// A name that appears while the file is written is never replaced without
// leave, whether the file waited without a name or under a temporary one;
// with leave it is replaced whole. Nothing else is left in the folder.
TEST(Rar20Files, ANameTakenMeanwhileIsKeptUnlessReplacing)
{
    for (const bool parked : {false, true}) {
        Folder dir;
        ASSERT_GE(dir.fd, 0);
        AtomicFile f;
        ASSERT_TRUE(f.create(dir.fd, 0644));
        ASSERT_TRUE(put(f, "new"));
        if (parked) {
            ASSERT_TRUE(f.park());
            ASSERT_TRUE(f.reopen());
        }
        std::ofstream(dir.path / "out") << "theirs";
        EXPECT_FALSE(f.commit("out", false)) << parked;
        EXPECT_EQ(f.failed_step(), AtomicFile::EXISTS) << parked;
        EXPECT_EQ(dir.read("out"), "theirs") << parked;
        EXPECT_EQ(dir.names(), std::vector<std::string>{"out"}) << parked;

        AtomicFile g;
        ASSERT_TRUE(g.create(dir.fd, 0644));
        ASSERT_TRUE(put(g, "new"));
        EXPECT_TRUE(g.commit("out", true)) << parked;
        EXPECT_EQ(dir.read("out"), "new") << parked;
        EXPECT_EQ(dir.names(), std::vector<std::string>{"out"}) << parked;
    }
}

// A commit of several files that fails midway is undone: a file it replaced
// or removed comes back, a name it created goes, and no second name stays.
// One that succeeds leaves only its own names.
TEST(Rar20Files, AFailedCommitOfSeveralFilesIsUndone)
{
    for (const bool fails : {true, false}) {
        Folder dir;
        ASSERT_GE(dir.fd, 0);
        std::ofstream(dir.path / "replaced") << "old replaced";
        std::ofstream(dir.path / "removed") << "old removed";
        std::ofstream(dir.path / "untouched") << "old untouched";
        {
            NamesUndo undo(dir.fd);
            ASSERT_TRUE(undo.keep("replaced"));
            ASSERT_TRUE(undo.keep("removed"));
            ASSERT_TRUE(undo.keep("untouched"));  // kept, but the commit ends before it is replaced
            for (const char* leaf : {"replaced", "created"}) {
                AtomicFile f;
                ASSERT_TRUE(f.create(dir.fd, 0644));
                ASSERT_TRUE(put(f, std::string("new ") + leaf));
                const bool replacing = std::string(leaf) == "replaced";
                ASSERT_TRUE(f.commit(leaf, replacing)) << leaf;
                undo.placed(leaf, replacing);
            }
            ASSERT_EQ(::unlinkat(dir.fd, "removed", 0), 0);
            undo.done("removed");
            if (fails)
                undo.roll_back();
        }
        std::vector<std::string> names = dir.names();
        std::sort(names.begin(), names.end());
        if (fails) {
            EXPECT_EQ(names, (std::vector<std::string>{"removed", "replaced", "untouched"}));
            EXPECT_EQ(dir.read("replaced"), "old replaced");
            EXPECT_EQ(dir.read("removed"), "old removed");
        } else {
            EXPECT_EQ(names, (std::vector<std::string>{"created", "replaced", "untouched"}));
            EXPECT_EQ(dir.read("replaced"), "new replaced");
            EXPECT_EQ(dir.read("created"), "new created");
        }
        EXPECT_EQ(dir.read("untouched"), "old untouched");
    }
}

// A file whose mode or time can't be set fails with a message saying which;
// a descriptor opened with O_PATH refuses both.
TEST(Rar20Files, AModeOrTimeThatCantBeSetIsReported)
{
    Folder dir;
    std::ofstream(dir.path / "f") << "f";
    const int fd = ::open((dir.path / "f").c_str(), O_PATH | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ArchiveEntry unix_file{};
    unix_file.HOST_OS = 3;
    unix_file.ATTR = 0644;
    unix_file.FTIME = (41u << 25) | (6u << 21) | (15u << 16);  // 2021-06-15
    ArchiveEntry dos_read_only{};
    dos_read_only.ATTR = 0x01;
    ArchiveEntry no_date{};  // nothing to set: no failure

    std::string why;
    EXPECT_FALSE(apply_stamps(fd, unix_file, false, why));
    EXPECT_EQ(why, std::string("cannot set the permissions: ") + std::strerror(EBADF));
    EXPECT_FALSE(apply_stamps(fd, unix_file, true, why));
    EXPECT_EQ(why, std::string("cannot set the time: ") + std::strerror(EBADF));
    EXPECT_FALSE(apply_stamps(fd, dos_read_only, false, why));
    EXPECT_EQ(why, std::string("cannot set the permissions: ") + std::strerror(EBADF));
    EXPECT_TRUE(apply_stamps(fd, no_date, false, why));
    ::close(fd);
}
