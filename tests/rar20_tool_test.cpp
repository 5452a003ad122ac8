// The rar20 tool's l, t and x commands, run as a user would run them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/archive_builder.h"
#include "tests/support/testdata.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string shell_quoted(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A fresh directory for each test, removed afterwards.
class Rar20Tool : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override
    {
        const char* tool = std::getenv("RAR20");
        ASSERT_NE(tool, nullptr) << "RAR20 is not set";
        rar20_ = tool;
        std::string pattern = (fs::temp_directory_path() / "rar20-tool-XXXXXX").string();
        ASSERT_NE(::mkdtemp(&pattern[0]), nullptr);
        dir = pattern;
    }

    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Runs rar20 with the arguments (each quoted) in `cwd` (default: dir).
    Outcome rar20(const std::vector<std::string>& args, const fs::path& cwd = {})
    {
        std::string cmd = "cd " + shell_quoted((cwd.empty() ? dir : cwd).string()) + " && " + shell_quoted(rar20_);
        for (const std::string& a : args)
            cmd += " " + shell_quoted(a);
        const fs::path out = dir / ".out";
        const fs::path err = dir / ".err";
        cmd += " >" + shell_quoted(out.string()) + " 2>" + shell_quoted(err.string());
        const int raw = std::system(cmd.c_str());
        Outcome r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
        fs::remove(out);
        fs::remove(err);
        return r;
    }

    std::string write_archive(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const fs::path p = dir / name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<std::streamsize>(bytes.size()));
        return p.string();
    }

    // Every path under `root`, relative to it, sorted.
    std::vector<std::string> tree(const fs::path& root)
    {
        std::vector<std::string> paths;
        for (const auto& e : fs::recursive_directory_iterator(root))
            paths.push_back(fs::relative(e.path(), root).string());
        std::sort(paths.begin(), paths.end());
        return paths;
    }

private:
    std::string rar20_;
};

TestEntry entry(const std::string& name, const std::string& text, uint16_t flags = 0x8000)
{
    TestEntry e;
    e.name = name;
    e.data = to_bytes(text);
    e.flags = flags;
    return e;
}

TestEntry bad_crc(const std::string& name, const std::string& text)
{
    TestEntry e = entry(name, text);
    e.file_crc = 0x12345678;
    return e;
}

size_t count_lines(const std::string& s)
{
    return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
}

}  // namespace

TEST_F(Rar20Tool, ListShowsEveryHeaderAndATotal)
{
    const std::string a = write_archive(
        "a.rar", ArchiveBuilder()
                     .file(entry("docs\\read me.txt", "hello"))
                     .file(entry("docs", "", 0x80E0))
                     .file(entry("secret.bin", "xyz", 0x8004))
                     .file(entry("next.bin", "1234567", 0x8010))
                     .bytes());
    const Outcome r = rar20({"l", a});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(count_lines(r.out), 6u) << r.out;  // header, four entries, total
    EXPECT_NE(r.out.find("           5            5  0x30    20  3610A686  ...   docs\\read me.txt\n"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("..D   docs\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(".E.   secret.bin\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("S..   next.bin\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("          15           15  4 entries\n"), std::string::npos) << r.out;
}

TEST_F(Rar20Tool, TestReportsEveryEntryAndItsExitStatus)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> archive;
        const char* out;
        int status;
    };
    const Case cases[] = {
        {"all good", ArchiveBuilder().file(entry("a", "1")).file(entry("d", "", 0x80E0)).bytes(),
         "OK a\nOK d\n", 0},
        {"one bad", ArchiveBuilder().file(bad_crc("a", "1")).file(entry("b", "2")).bytes(),
         "FAILED a: CRC-32 mismatch\nOK b\n", 1},
        {"control bytes in a name", ArchiveBuilder().file(entry("a\x1b[2Jb", "1")).bytes(), "OK a\\x1B[2Jb\n", 0},
        {"no entries", ArchiveBuilder().bytes(), "", 0},
        {"not an archive", to_bytes("just some text, long enough to be looked at"), "", 1},
    };
    for (const Case& c : cases) {
        const Outcome r = rar20({"t", write_archive("t.rar", c.archive)});
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(count_lines(r.err), c.status == 0 ? 0u : r.out.empty() ? 1u : 0u) << c.what << r.err;
    }
}

TEST_F(Rar20Tool, TestGivesEachRealArchiveItsOutcome)
{
    struct Case {
        const char* file;
        const char* out;
        int status;
    };
    const Case cases[] = {
        {"lz-wav.rar", "OK BoatModernEnglish.wav\nOK LICENSE.txt\n", 0},
        {"multimedia-wav.rar", "OK BoatModernEnglish.wav\nOK LICENSE.txt\n", 0},
        {"solid-pair.rar", "OK p5.bin\nOK p5_solid.bin\n", 0},
        {"comments-stored.rar", "OK FILE1.TXT\nOK FILE2.TXT\n", 0},
        {"subblock-after.rar", "OK file.txt\n", 0},
        {"encrypted.rar", "FAILED FILE1.TXT: encrypted\nFAILED FILE2.TXT: encrypted\n", 1},
        {"version29.rar", "FAILED clam.exe: unsupported format version\n", 1},
        {"old-format.rar", "", 1},
        {"version15.rar", "FAILED BoatModernEnglish.wav: CRC-32 mismatch\nFAILED LICENSE.txt: data ends early\n", 1},
    };
    REQUIRE_TESTDATA();
    for (const Case& c : cases) {
        const Outcome r = rar20({"t", testdata_path(c.file)});
        EXPECT_EQ(r.out, c.out) << c.file;
        EXPECT_EQ(r.status, c.status) << c.file << ": " << r.err;
    }
}

TEST_F(Rar20Tool, UsageAndUnreadableFilesExitWith2)
{
    const std::vector<std::vector<std::string>> cases = {
        {"l"}, {"t"}, {"x"}, {"t", "a", "b"}, {"l", "a", "b"}, {"x", "a", "b", "c"}, {"x", "-q", "a"},
        {"t", "missing.rar"}, {"l", "missing.rar"}, {"x", "missing.rar", "out"}, {"t", "."},
    };
    for (const auto& args : cases) {
        const Outcome r = rar20(args);
        EXPECT_EQ(r.status, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
        EXPECT_EQ(count_lines(r.err), 1u) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST_F(Rar20Tool, ExtractWritesTheGoodEntriesUnderDir)
{
    const std::string a = write_archive(
        "a.rar", ArchiveBuilder()
                     .file(entry("top.txt", "top"))
                     .file(entry("sub\\inner.txt", "inner"))
                     .file(entry("sub/deeper\\deep.txt", "deep"))
                     .file(bad_crc("sub\\bad.txt", "bad"))
                     .file(entry("empty", "", 0x80E0))
                     .bytes());
    const Outcome r = rar20({"x", a, "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "OK top.txt\nOK sub\\inner.txt\nOK sub/deeper\\deep.txt\nOK empty\n");
    EXPECT_EQ(r.err, "FAILED sub\\bad.txt: CRC-32 mismatch\n");
    EXPECT_EQ(tree(dir / "out"), (std::vector<std::string>{"empty", "sub", "sub/deeper", "sub/deeper/deep.txt",
                                                            "sub/inner.txt", "top.txt"}));
    EXPECT_EQ(slurp(dir / "out/sub/deeper/deep.txt"), "deep");

    // Without DIR: the current directory.
    fs::create_directory(dir / "here");
    EXPECT_EQ(rar20({"x", a}, dir / "here").status, 1);
    EXPECT_EQ(slurp(dir / "here/top.txt"), "top");
}

TEST_F(Rar20Tool, ExtractOfASolidArchiveAndOfAFileThatIsNoArchive)
{
    REQUIRE_TESTDATA();
    EXPECT_EQ(rar20({"x", testdata_path("solid-pair.rar"), "out"}).status, 0);
    EXPECT_EQ(tree(dir / "out"), (std::vector<std::string>{"p5.bin", "p5_solid.bin"}));
    EXPECT_EQ(slurp(dir / "out/p5.bin"), slurp(dir / "out/p5_solid.bin"));

    const Outcome r = rar20({"x", testdata_path("old-format.rar"), "nothing"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(count_lines(r.err), 1u);
    EXPECT_FALSE(fs::exists(dir / "nothing"));
}

TEST_F(Rar20Tool, ExtractRefusesNamesThatLeaveDir)
{
    const std::vector<std::string> names = {
        "../escape.txt", "/etc/escape.txt", "\\escape.txt", "C:\\escape.txt", "c:escape.txt",
        "a\\..\\..\\escape.txt", "a/../escape.txt", "..", "./", std::string("a\0b", 3),
    };
    fs::create_directory(dir / "box");
    ArchiveBuilder b;
    for (const std::string& n : names)
        b.file(entry(n, "x"));
    const Outcome r = rar20({"x", write_archive("evil.rar", b.bytes()), "box/out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(count_lines(r.err), names.size()) << r.err;
    EXPECT_EQ(tree(dir), (std::vector<std::string>{"box", "box/out", "evil.rar"}));
}

TEST_F(Rar20Tool, ExtractNeverWritesThroughASymbolicLink)
{
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "out/linkdir");
    fs::create_symlink(dir / "elsewhere/target.txt", dir / "out/link.txt");
    const std::string a = write_archive(
        "a.rar", ArchiveBuilder().file(entry("linkdir\\f.txt", "f")).file(entry("link.txt", "new")).bytes());

    Outcome r = rar20({"x", a, "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "FAILED linkdir\\f.txt: 'linkdir' is a symbolic link\n"
                     "FAILED link.txt: exists (use -o to overwrite)\n");
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));

    // With -o the link itself is replaced by the file; its target stays untouched.
    r = rar20({"x", "-o", a, "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    EXPECT_FALSE(fs::is_symlink(dir / "out/link.txt"));
    EXPECT_EQ(slurp(dir / "out/link.txt"), "new");
}

TEST_F(Rar20Tool, ExtractOverwritesOnlyWhenAsked)
{
    fs::create_directories(dir / "out");
    std::ofstream(dir / "out/f.txt") << "old";
    const std::string a = write_archive("a.rar", ArchiveBuilder().file(entry("f.txt", "new")).bytes());

    Outcome r = rar20({"x", a, "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "FAILED f.txt: exists (use -o to overwrite)\n");
    EXPECT_EQ(slurp(dir / "out/f.txt"), "old");

    r = rar20({"x", "-o", a, "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(dir / "out/f.txt"), "new");
    EXPECT_EQ(tree(dir / "out"), std::vector<std::string>{"f.txt"});  // no temporary left
}
