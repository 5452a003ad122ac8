// The rar20 tool's l, t and x commands, run as a user would run them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "archive/format/crc32.h"
#include "archive/lookup/mem_archive.h"
#include "archive/pack/pack_archive.h"
#include "archive/read/reader.h"
#include "tests/support/archive_builder.h"
#include "tests/support/bit_writer.h"
#include "tests/support/testdata.h"

namespace fs = std::filesystem;

namespace {

// What one run of the tool leaves behind. `status` is the exit status, or -1 when the shell that
// ran the command did not end normally; `out` and `err` are kept apart because the tests check
// which stream a line goes to.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Reads in binary, so the bytes come back unchanged. A file that can't be opened gives an empty
// string, not an error: comparing two slurps proves something only once the files are known to
// exist, which is why several tests check the tree first.
std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Wraps the string in single quotes, inside which the shell interprets nothing. A single quote
// can't stand there itself, so it closes the quoting, adds an escaped quote and opens it again:
// it's becomes 'it'\''s'. Spaces, backslashes, asterisks and control bytes thus reach the tool as
// they are.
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
    // The test's working folder. Archives are written into it, the tool runs in it by default, and
    // several tests compare its whole tree, so helpers must not leave files of their own here.
    fs::path dir;

    void SetUp() override
    {
        // The tool is found through the environment. Commands change directory before they start
        // it, so a relative path in RAR20 would be looked up from the test's folder, not from
        // where the tests were started.
        const char* tool = std::getenv("RAR20");
        ASSERT_NE(tool, nullptr) << "RAR20 is not set";
        rar20_ = tool;
        std::string pattern = (fs::temp_directory_path() / "rar20-tool-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs a writable buffer and not a literal.
        // `dir` is assigned only once the folder exists.
        ASSERT_NE(::mkdtemp(&pattern[0]), nullptr);
        dir = pattern;
    }

    void TearDown() override
    {
        // The overload with an error code keeps a failed removal from throwing. GoogleTest calls
        // this even when SetUp failed; `dir` is then still empty and nothing is removed.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Runs rar20 with the arguments (each quoted) in `cwd` (default: dir).
    Outcome rar20(const std::vector<std::string>& args, const fs::path& cwd = {})
    {
        // The redirections added below bind to the tool alone, not to cd. When cd fails, the tool
        // doesn't start, its capture files aren't made, and the result is cd's own status with two
        // empty strings.
        std::string cmd = "cd " + shell_quoted((cwd.empty() ? dir : cwd).string()) + " && " + shell_quoted(rar20_);
        for (const std::string& a : args)
            cmd += " " + shell_quoted(a);
        // The captures lie in `dir` even when the tool runs in another folder. Their names are
        // fixed, so calls must not overlap, and a test that lists `dir` itself relies on both
        // being removed again below.
        const fs::path out = dir / ".out";
        const fs::path err = dir / ".err";
        cmd += " >" + shell_quoted(out.string()) + " 2>" + shell_quoted(err.string());
        const int raw = std::system(cmd.c_str());
        // Both files are read here, before they are removed.
        Outcome r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
        fs::remove(out);
        fs::remove(err);
        return r;
    }

    // Replaces a file of that name, so a loop can reuse one name for case after case. `name` may
    // hold a folder, which must exist already. The stream is a temporary, closed at the end of its
    // statement, so the bytes are on disk before the tool is started.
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
        // Folders are listed as well as files, so an empty folder left behind shows. A root that
        // doesn't exist throws and fails the test. fs::relative resolves symbolic links, so a link
        // would appear under its target's name; snapshot() further down uses the lexical form for
        // trees that hold links.
        std::vector<std::string> paths;
        for (const auto& e : fs::recursive_directory_iterator(root))
            paths.push_back(fs::relative(e.path(), root).string());
        std::sort(paths.begin(), paths.end());
        return paths;
    }

private:
    // The path of the tool as RAR20 gave it, not yet quoted; rar20() quotes it.
    std::string rar20_;
};

// A file entry holding `text` as it is, other fields at TestEntry's defaults. The listing test
// shows what some flag values mean to the tool: 0x80E0 is marked D (a folder), 0x8004 E
// (encrypted), 0x8010 S (solid). Passing 0 leaves out 0x8000, LONG_BLOCK.
TestEntry entry(const std::string& name, const std::string& text, uint16_t flags = 0x8000)
{
    TestEntry e;
    e.name = name;
    e.data = to_bytes(text);
    e.flags = flags;
    return e;
}

// The data stays intact and only the stored checksum is wrong, so such an entry passes the name
// and header checks and fails at the end, with "CRC-32 mismatch". Tests use it wherever they need
// a FAILED line that carries a name.
TestEntry bad_crc(const std::string& name, const std::string& text)
{
    TestEntry e = entry(name, text);
    e.file_crc = 0x12345678;
    return e;
}

// Counts newlines, so a last line without one is not counted. An expected count of 1 therefore
// also checks that the message ends its line.
size_t count_lines(const std::string& s)
{
    return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
}

// An entry of 1 + 258 * (repeats + 1) zero bytes from a packed stream of
// about repeats * 9 bits: a literal, one match, then the same match again and again.
TestEntry zeros_entry(const std::string& name, uint32_t repeats)
{
    // The literal gives one zero byte; a match of length 258 at distance 1 copies that byte on,
    // and each repeat adds 258 more. With 160,000 repeats: 1 + 258 * 160,001 = 41,280,259 bytes.
    // The size is computed in 32 bits, so `repeats` must stay below about 16.6 million.
    LzStream s;
    s.tables().literal(0).match(258, 1);
    for (uint32_t i = 0; i < repeats; ++i)
        s.repeat_last();
    TestEntry e;
    e.name = name;
    e.data = s.bytes();
    e.method = 0x33;
    const uint32_t size = 1 + 258 * (repeats + 1);
    e.unp_size = size;
    // The checksum is fed the same block of zeros over and over, with the register carried between
    // calls, so the test needs 1 MiB and not the whole unpacked size. The complement at the end
    // turns the register into the finished CRC-32.
    const std::vector<uint8_t> chunk(1 << 20, 0);
    uint32_t reg = 0xFFFFFFFFu;
    for (uint32_t left = size; left > 0;) {
        const uint32_t n = std::min<uint32_t>(left, static_cast<uint32_t>(chunk.size()));
        reg = crc32_update(reg, chunk.data(), n);
        left -= n;
    }
    e.file_crc = ~reg;
    return e;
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
    // Listing reads headers only, so an encrypted entry and one marked solid are shown like the
    // others and the status stays 0.
    const Outcome r = rar20({"l", a});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(count_lines(r.out), 6u) << r.out;  // header, four entries, total
    EXPECT_NE(r.out.find("        Size       Packed  Method Ver  CRC-32    Modified             Attributes  Marks Name\n"),
              std::string::npos) << r.out;
    // The full row is checked once, for the stored five bytes of "hello". FTIME was left at 0,
    // which is no possible date, so the column shows the raw value; the backslash in the name is
    // shown as stored.
    EXPECT_NE(r.out.find("           5            5  0x30    20  3610A686  invalid 0x00000000   ....A       ....  "
                         "docs\\read me.txt\n"),
              std::string::npos) << r.out;
    // For the other entries only the end of the row is compared: the mark and the name. Each mark
    // has its own column, so the dots around it are part of the check.
    EXPECT_NE(r.out.find("..D.  docs\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(".E..  secret.bin\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("S...  next.bin\n"), std::string::npos) << r.out;
    // Sizes 5 + 0 + 3 + 7 give 15. The entries are stored, so the packed total is the same.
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
    // Each case is written over t.rar, so no case sees the archive of the one before.
    for (const Case& c : cases) {
        const Outcome r = rar20({"t", write_archive("t.rar", c.archive)});
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        // Entry failures are t's normal output and go to standard output, so standard error stays
        // empty for them. Only a failure that leaves no entry to report, the file that is no
        // archive, puts its one line there. An archive without entries is a success and prints
        // nothing at all.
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
    // The failures show where each kind stops. An encrypted entry and an unsupported version are
    // named as such, old-format.rar fails as a whole without a line for any entry, and the entries
    // of version15.rar fail on their data, each with its own reason.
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

TEST_F(Rar20Tool, ADamagedHeaderEndsTheWalk)
{
    // One flipped bit in the second file header: the first entry stays good.
    std::vector<uint8_t> bytes = ArchiveBuilder().file(entry("one.txt", "1")).file(entry("tiny.txt", "2")).bytes();
    // 20 bytes come before the first file header; that header is 32 bytes plus the 7 of "one.txt",
    // followed by 1 byte of data. The second header's name starts 32 bytes in, and its byte 4 is
    // the dot: offset 96. Flipping the bit makes 0x2E into 0x2C, so the header no longer agrees
    // with its checksum.
    bytes[20 + 32 + 7 + 1 + 32 + 4] ^= 0x02;  // "tiny.txt" becomes "tiny/txt"
    const std::string a = write_archive("a.rar", bytes);
    // All three commands must show the entry before the damage, say why they stopped and exit with
    // 1. The damaged name must not reach the output, since nothing in that header can be relied
    // on.
    for (const char* command : {"t", "x", "l"}) {
        std::vector<std::string> args = {command, a};
        if (std::string(command) == "x")
            args.push_back("out");
        const Outcome r = rar20(args);
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_NE(r.err.find("header damaged"), std::string::npos) << command << ": " << r.err;
        EXPECT_NE(r.out.find("one.txt"), std::string::npos) << command << ": " << r.out;
        EXPECT_EQ(r.out.find("tiny"), std::string::npos) << command << ": " << r.out;
    }
    EXPECT_EQ(tree(dir / "out"), std::vector<std::string>{"one.txt"});
}

TEST_F(Rar20Tool, UsageAndUnreadableFilesExitWith2)
{
    // Too few or too many arguments, an unknown option, files that don't exist, a folder and a
    // fifo. These are told apart from a readable file that is no archive, which exits with 1.
    const std::vector<std::vector<std::string>> cases = {
        {"l"}, {"t"}, {"x"}, {"t", "a", "b"}, {"l", "a", "b"}, {"x", "a", "b", "c"}, {"x", "-q", "a"},
        {"t", "missing.rar"}, {"l", "missing.rar"}, {"x", "missing.rar", "out"}, {"t", "."}, {"l", "fifo"},
    };
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // refused without waiting for a writer
    for (const auto& args : cases) {
        const Outcome r = rar20(args);
        EXPECT_EQ(r.status, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
        // One line on standard error and none on standard output, so a script that reads the
        // output gets nothing it could take for a result.
        EXPECT_EQ(count_lines(r.err), 1u) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // The case with missing.rar names `out` as its target: the archive has to be opened before the
    // target folder is made.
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
    // The damaged entry sits between good ones. The run goes on after it, the exit status still
    // becomes 1, and the tree below must not hold sub/bad.txt. Unlike t, x reports failures on
    // standard error and only successes on standard output.
    const Outcome r = rar20({"x", a, "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "OK top.txt\nOK sub\\inner.txt\nOK sub/deeper\\deep.txt\nOK empty\n");
    EXPECT_EQ(r.err, "FAILED sub\\bad.txt: CRC-32 mismatch\n");
    // Either separator in a stored name makes folders, even both in one name, and missing parents
    // such as sub/deeper are created.
    EXPECT_EQ(tree(dir / "out"), (std::vector<std::string>{"empty", "sub", "sub/deeper", "sub/deeper/deep.txt",
                                                            "sub/inner.txt", "top.txt"}));
    EXPECT_EQ(slurp(dir / "out/sub/deeper/deep.txt"), "deep");

    // Without DIR: the current directory.
    fs::create_directory(dir / "here");
    // The status is 1 again because of the same damaged entry; what this run checks is where the
    // files land.
    EXPECT_EQ(rar20({"x", a}, dir / "here").status, 1);
    EXPECT_EQ(slurp(dir / "here/top.txt"), "top");
}

TEST_F(Rar20Tool, ExtractOfASolidArchiveAndOfAFileThatIsNoArchive)
{
    REQUIRE_TESTDATA();
    EXPECT_EQ(rar20({"x", testdata_path("solid-pair.rar"), "out"}).status, 0);
    EXPECT_EQ(tree(dir / "out"), (std::vector<std::string>{"p5.bin", "p5_solid.bin"}));
    // Both entries unpack to the same bytes, which lets the next step check the second one,
    // extracted alone, against the first one's file. The tree check above made sure that both
    // files are there.
    EXPECT_EQ(slurp(dir / "out/p5.bin"), slurp(dir / "out/p5_solid.bin"));
    // The second entry alone: the first is decoded for the window it leaves, not written.
    EXPECT_EQ(rar20({"x", testdata_path("solid-pair.rar"), "second", "p5_solid.bin"}).status, 0);
    EXPECT_EQ(tree(dir / "second"), std::vector<std::string>{"p5_solid.bin"});
    EXPECT_EQ(slurp(dir / "second/p5_solid.bin"), slurp(dir / "out/p5.bin"));

    const Outcome r = rar20({"x", testdata_path("old-format.rar"), "nothing"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(count_lines(r.err), 1u);
    // The target folder is not made for a file that is no archive.
    EXPECT_FALSE(fs::exists(dir / "nothing"));
}

TEST_F(Rar20Tool, ExtractRefusesNamesThatLeaveDir)
{
    // Each name must be refused by itself. They cover '..' in several places, absolute paths with
    // either separator, drive letters with and without one, names without a usable part, an
    // embedded zero byte (the explicit length 3 keeps it in the string) and parts of 256 bytes,
    // one more than the limit of 255.
    const std::vector<std::string> names = {
        "../escape.txt", "/etc/escape.txt", "\\escape.txt", "C:\\escape.txt", "c:escape.txt",
        "a\\..\\..\\escape.txt", "a/../escape.txt", "..", "./", std::string("a\0b", 3),
        // No file system here takes a part of more than 255 bytes.
        std::string(256, 'n'), "dir\\" + std::string(256, 'n'), std::string(256, 'd') + "/f.txt",
    };
    // The target is box/out, one level down, so a name that climbed a single step would land in
    // box and show up when the whole of `dir` is listed, without anything being written outside
    // the test's folder.
    fs::create_directory(dir / "box");
    ArchiveBuilder b;
    for (const std::string& n : names)
        b.file(entry(n, "x"));
    const Outcome r = rar20({"x", write_archive("evil.rar", b.bytes()), "box/out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // One message for each name: a refusal neither ends the run nor passes in silence.
    EXPECT_EQ(count_lines(r.err), names.size()) << r.err;
    EXPECT_EQ(tree(dir), (std::vector<std::string>{"box", "box/out", "evil.rar"}));

    // Testing refuses the same names, for the same reasons; so does e, though
    // it would keep only their last parts.
    const Outcome t = rar20({"t", dir / "evil.rar"});
    EXPECT_EQ(t.status, 1);
    // t prints failures on standard output and x on standard error; the texts have to be
    // identical, so the two commands can't disagree about which names are acceptable.
    EXPECT_EQ(t.out, r.err);
    const Outcome e = rar20({"e", dir / "evil.rar", "box/out"});
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.err, r.err);
    EXPECT_EQ(tree(dir), (std::vector<std::string>{"box", "box/out", "evil.rar"}));
}

TEST_F(Rar20Tool, NamesReachTheTerminalEscaped)
{
    struct Case {
        std::string name;
        std::string shown;
    };
    const Case cases[] = {
        {"esc\x1b[2J", "esc\\x1B[2J"},
        {"raw-c1-\x9b" "2J", "raw-c1-\\x9B2J"},                      // a C1 control as one byte
        {"utf8-c1-\xc2\x9b" "2J", "utf8-c1-\\u009B2J"},            // ... and as UTF-8
        {"del\x7f", "del\\x7F"},
        {"bidi-\xe2\x80\xae" "exe.txt", "bidi-\\u202Eexe.txt"},      // U+202E
        {"isolate-\xe2\x81\xa6x", "isolate-\\u2066x"},          // U+2066
        {"\xd1\x82\xd0\xb5\xd1\x81\xd1\x82.txt", "\xd1\x82\xd0\xb5\xd1\x81\xd1\x82.txt"},  // UTF-8 stays
        {"latin1-\xe9", "latin1-\\xE9"},                          // not UTF-8
    };
    ArchiveBuilder b;
    // The wrong checksum makes t and x print a FAILED line for each name, and keeps x from
    // creating files with these names.
    for (const Case& c : cases)
        b.file(bad_crc(c.name, "x"));
    const std::string a = write_archive("names.rar", b.bytes());
    const Outcome l = rar20({"l", a});
    const Outcome t = rar20({"t", a});
    const Outcome x = rar20({"x", a, "out"});
    for (const Case& c : cases) {
        EXPECT_NE(l.out.find(" " + c.shown + "\n"), std::string::npos) << c.shown << "\n" << l.out;
        EXPECT_NE(t.out.find("FAILED " + c.shown + ": "), std::string::npos) << c.shown << "\n" << t.out;
        EXPECT_NE(x.err.find("FAILED " + c.shown + ": "), std::string::npos) << c.shown << "\n" << x.err;
    }
    // No raw form may survive on either stream. The search for single bytes works because the
    // Cyrillic name, which is printed unescaped, contains none of the bytes looked for here.
    for (const Outcome* r : {&l, &t, &x})
        for (const char* raw : {"\x1b", "\x9b", "\xc2\x9b", "\x7f", "\xe2\x80\xae", "\xe2\x81\xa6", "\xe9"})
            EXPECT_EQ((r->out + r->err).find(raw), std::string::npos);

    // Messages cut names of more than 1,000 characters; listings show them whole.
    std::string long_name;
    // A backslash at each hundredth character cuts the name into parts of 99 bytes, under the
    // limit of 255. Without them the entry would be refused for its name and the checksum message
    // would not appear.
    while (long_name.size() < 3000)
        long_name += long_name.size() % 100 == 99 ? '\\' : 'n';
    const std::string b2 = write_archive("long.rar", ArchiveBuilder().file(bad_crc(long_name, "x")).bytes());
    EXPECT_EQ(rar20({"t", b2}).out, "FAILED " + long_name.substr(0, 1000) + "... (3000 characters): CRC-32 mismatch\n");
    EXPECT_NE(rar20({"l", b2}).out.find(long_name + "\n"), std::string::npos);
}

// a's own messages, and the packer's it passes on, escape names as l, t and x do.
TEST_F(Rar20Tool, AEscapesNamesInItsMessages)
{
    // The same characters a hostile archive could carry, here in the name of a real file on disk,
    // and therefore in the arguments.
    const std::string raw = "f\x1b[2J\x07\xc2\x9b" "1m";
    const std::string shown = "f\\x1B[2J\\x07\\u009B1m";
    std::ofstream(dir / raw) << "some text that makes a header";
    std::ofstream(dir / "in.txt") << "in";
    const std::vector<std::vector<std::string>> cases = {
        {"a", "x.rar", raw + ".missing"},         // an input that can't be read
        {"a", "-z" + raw + ".missing", "c.rar", "in.txt"},  // a comment that can't be read
        {"a", raw, "in.txt"},                     // an archive name that is taken
        {"a", "-v64", "v.rar", raw},              // the packer's: a volume too small for the header
    };
    // The four cases take different paths to an error, and all must exit with 2 and show the name
    // escaped. In the third, the archive's name is that of the file made above, so it is refused
    // as taken.
    for (const auto& args : cases) {
        const Outcome r = rar20(args);
        EXPECT_EQ(r.status, 2) << args[1];
        EXPECT_NE(r.err.find(shown), std::string::npos) << args[1] << ": " << r.err;
        for (const char* c : {"\x1b", "\x07", "\xc2\x9b"})
            EXPECT_EQ(r.err.find(c), std::string::npos) << args[1] << ": " << r.err;
    }
}

TEST_F(Rar20Tool, OneViewOfTheArchive)
{
    // Entries after an end-of-archive block are not part of the archive.
    const std::string ended = write_archive(
        "ended.rar",
        ArchiveBuilder().file(entry("a.txt", "1")).block(0x7B, 0x4000, 7).file(entry("b.txt", "2")).bytes());
    EXPECT_EQ(rar20({"t", ended}).out, "OK a.txt\n");
    EXPECT_EQ(rar20({"x", ended, "out"}).status, 0);
    EXPECT_EQ(tree(dir / "out"), std::vector<std::string>{"a.txt"});

    // A file header without LONG_BLOCK still has PACK_SIZE bytes of data, and the tool says so.
    const std::vector<uint8_t> inner = ArchiveBuilder().file(entry("hidden.txt", "boo")).bytes();
    TestEntry outer = entry("outer.bin", "", 0x0000);
    // The outer entry's data is a complete file header with its own data: the first 20 bytes, up
    // to the first file header, are left out. A reader that took the missing flag to mean "no
    // data" would go on reading right there and report hidden.txt as an entry.
    outer.data.assign(inner.begin() + 20, inner.end());
    const std::string a = write_archive("outer.rar", ArchiveBuilder().file(outer).bytes());
    const Outcome r = rar20({"t", a});
    // The missing flag is only a message on standard error; the entry still passes and the status
    // stays 0.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "OK outer.bin\n");
    EXPECT_NE(r.err.find("outer.bin: file header without LONG_BLOCK"), std::string::npos) << r.err;
}

TEST_F(Rar20Tool, ExtractNeverWritesThroughASymbolicLink)
{
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "out/linkdir");
    // The link's target doesn't exist. Writing through the link would create elsewhere/target.txt,
    // which the emptiness checks below would notice.
    fs::create_symlink(dir / "elsewhere/target.txt", dir / "out/link.txt");
    const std::string a = write_archive(
        "a.rar", ArchiveBuilder().file(entry("linkdir\\f.txt", "f")).file(entry("link.txt", "new")).bytes());

    // The link is refused as a folder on the way, and link.txt counts as existing although its
    // target doesn't: the check is on the name itself, not on what it leads to.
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

    // A directory entry of the link's name, made on Unix with a mode, sets
    // neither the mode nor the time of the folder the link points to.
    fs::permissions(dir / "elsewhere", fs::perms(0755));
    const auto before = fs::last_write_time(dir / "elsewhere");
    TestEntry folder = entry("linkdir", "", 0x80E0);
    folder.host_os = 3;
    // A folder with mode 0700, while the link's target is set to 0755 above, so a mode applied
    // through the link would show.
    folder.attr = 040700;
    const std::string d = write_archive("d.rar", ArchiveBuilder().file(folder).bytes());
    r = rar20({"x", "-o", d, "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "FAILED linkdir: 'linkdir' is a symbolic link\n");
    EXPECT_EQ(fs::status(dir / "elsewhere").permissions(), fs::perms(0755));
    EXPECT_EQ(fs::last_write_time(dir / "elsewhere"), before);
}

TEST_F(Rar20Tool, ExtractOverwritesOnlyWhenAsked)
{
    fs::create_directories(dir / "out");
    std::ofstream(dir / "out/f.txt") << "old";
    const std::string a = write_archive("a.rar", ArchiveBuilder().file(entry("f.txt", "new")).bytes());

    // Without -o the entry fails and the old text stays as it was.
    Outcome r = rar20({"x", a, "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "FAILED f.txt: exists (use -o to overwrite)\n");
    EXPECT_EQ(slurp(dir / "out/f.txt"), "old");

    r = rar20({"x", "-o", a, "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(dir / "out/f.txt"), "new");
    EXPECT_EQ(tree(dir / "out"), std::vector<std::string>{"f.txt"});  // no temporary left
}

TEST_F(Rar20Tool, AFileThatIsNoArchiveFailsAfterItsFirstMegabyte)
{
    // /dev/zero never ends: the marker is looked for in its first 1 MiB only.
    const Outcome r = rar20({"l", "/dev/zero"});
    // The status is 1 and not 2: the file could be read, it just isn't an archive.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rar20: /dev/zero: not a RAR 2.0 archive\n");
    EXPECT_EQ(r.out, "");
}

TEST_F(Rar20Tool, SelfExtractingProgramsAreRead)
{
    // A program of 5,000 bytes before the archive, holding a marker of its own
    // that no main header follows.
    std::vector<uint8_t> bytes(5000, 0x90);
    // The explicit length 7 keeps the marker's last byte, a zero, which a plain literal would
    // drop. The text after it can't pass as a main header, so the search has to go on past offset
    // 1000 to the real marker at 5000.
    const std::string fake = std::string("Rar!\x1A\x07\x00", 7) + "not a header";
    std::copy(fake.begin(), fake.end(), bytes.begin() + 1000);
    const std::vector<uint8_t> archive = ArchiveBuilder().file(entry("inside.txt", "found")).bytes();
    bytes.insert(bytes.end(), archive.begin(), archive.end());
    const std::string a = write_archive("setup.exe", bytes);
    // Reading the names, the data and writing files all have to count from the real marker, so t,
    // p and x are each tried.
    EXPECT_EQ(rar20({"t", a}).out, "OK inside.txt\n");
    EXPECT_EQ(rar20({"p", a}).out, "found");
    EXPECT_EQ(rar20({"x", a, "out"}).status, 0);
    EXPECT_EQ(slurp(dir / "out/inside.txt"), "found");

    // Past the first 1 MiB the marker is not looked for.
    std::vector<uint8_t> far(0x100000 + archive.size(), 0x90);
    // The marker starts at offset 1,048,576, the first byte beyond the searched range.
    std::copy(archive.begin(), archive.end(), far.begin() + 0x100000);
    EXPECT_EQ(rar20({"l", write_archive("far.exe", far)}).status, 1);
}

TEST_F(Rar20Tool, PrintWritesTheChosenEntriesInArchiveOrder)
{
    const std::string a = write_archive("a.rar", ArchiveBuilder()
                                                     .file(entry("one.txt", "1"))
                                                     .file(entry("docs\\two.txt", "2"))
                                                     .file(entry("docs", "", 0x80E0))
                                                     .file(bad_crc("bad.txt", "3"))
                                                     .file(entry("four.md", "4"))
                                                     .bytes());
    // one.txt is written first although its pattern comes second: the order is the archive's. Its
    // pattern also differs in case. In the next check "docs/" chooses what is stored under the
    // folder with a backslash, and the folder entry itself prints nothing.
    EXPECT_EQ(rar20({"p", a, "*.md", "ONE.TXT"}).out, "14");
    EXPECT_EQ(rar20({"p", a, "docs/"}).out, "2");
    const Outcome all = rar20({"p", a});
    EXPECT_EQ(all.out, "1234");  // what fails its check is written too, and reported
    EXPECT_EQ(all.status, 1);
    EXPECT_EQ(all.err, "FAILED bad.txt: CRC-32 mismatch\n");
    // A pattern without a match makes the status 1 and is named, but the entries the other
    // patterns choose are still written.
    const Outcome none = rar20({"p", a, "nothing*", "one.txt"});
    EXPECT_EQ(none.out, "1");
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "rar20: no entry matches 'nothing*'\n");
}

// An entry larger than the memory rar20 may use unpacks through its window:
// t, x and p under a 32 MiB address-space limit.
TEST_F(Rar20Tool, MemoryStaysBoundedWhateverTheEntrySize)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than the limit";
#endif
    const TestEntry big = zeros_entry("big.bin", 160000);  // 41,280,259 bytes from 180 KB
    const std::string a = write_archive("big.rar", ArchiveBuilder().file(big).bytes());
    // ulimit counts in KiB, so this is 32 MiB, less than the 41,280,259 bytes the entry unpacks
    // to. It is set in the command's own shell and so doesn't touch the test process.
    const std::string limit = "ulimit -v 32768; ";
    const std::string tool = shell_quoted(std::getenv("RAR20"));
    EXPECT_EQ(std::system((limit + tool + " t " + shell_quoted(a) + " >/dev/null").c_str()), 0);
    EXPECT_EQ(std::system((limit + "cd " + shell_quoted(dir.string()) + " && " + tool + " x big.rar out >/dev/null").c_str()), 0);
    EXPECT_EQ(fs::file_size(dir / "out/big.bin"), 41280259u);
    // A pipeline's status is that of its last command, so this checks the number of bytes p wrote,
    // not p's own exit status.
    EXPECT_EQ(std::system((limit + tool + " p " + shell_quoted(a) + " | wc -c | grep -qx 41280259").c_str()), 0);
}

// Out of memory, rar20 says so and exits with 2, leaving nothing behind:
// under a limit that -m1 packs within, -m5's tables don't fit.
TEST_F(Rar20Tool, OutOfMemoryIsSaidAndExitsWith2)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than the limit";
#endif
    std::ofstream(dir / "in.txt") << std::string(100000, 'q');
    // 16384 KiB is 16 MiB. Both runs use this prefix and the same input, so the packing level is
    // the only difference that can decide whether the memory suffices.
    const std::string run = "ulimit -v 16384; cd " + shell_quoted(dir.string()) + " && " +
                            shell_quoted(std::getenv("RAR20")) + " a ";
    EXPECT_EQ(std::system((run + "-m1 small.rar in.txt").c_str()), 0);
    const int raw = std::system((run + "-m5 big.rar in.txt 2>err.txt").c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 2);
    EXPECT_EQ(slurp(dir / "err.txt"), "rar20: out of memory\n");
    // The capture file is the test's own and is removed first; the tree must then hold no big.rar,
    // whole or partial, and no temporary file.
    fs::remove(dir / "err.txt");
    EXPECT_EQ(tree(dir), (std::vector<std::string>{"in.txt", "small.rar"}));
}

// Memory that runs out on the workers of t, x and p (a decoder's window
// refused, then more entries) ends the command as on one thread: the
// message and 2, or all done, and no temporary file left.
TEST_F(Rar20Tool, OutOfMemoryOnThreadsEndsTheCommand)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve far more address space than the limits";
#endif
    fs::create_directory(dir / "in");
    // Forty entries of about 60 KB, each with its own text, so there is work left for the other
    // threads when one of them runs out of memory.
    for (int i = 0; i < 40; ++i) {
        std::string text;
        for (int k = 0; text.size() < 60000; ++k)
            text += std::to_string(k * (i + 3)) + " entry " + std::to_string(i) + "\n";
        std::ofstream(dir / "in" / (std::to_string(i) + ".txt")) << text;
    }
    ASSERT_EQ(rar20({"a", "-m1", "many.rar", "in"}).status, 0);
    // Eight limits from 12,000 to 40,000 KiB. The test doesn't fix at which one memory runs out;
    // it accepts success or the clean failure at each, so it doesn't depend on how much the
    // system's libraries take.
    for (int limit = 12000; limit <= 40000; limit += 4000) {
        for (const char* command : {"t -mt4 many.rar", "x -mt4 many.rar out", "p -mt4 many.rar"}) {
            const std::string run = "ulimit -v " + std::to_string(limit) + "; cd " + shell_quoted(dir.string()) +
                                    " && " + shell_quoted(std::getenv("RAR20")) + " " + command +
                                    " >/dev/null 2>err.txt";
            const int raw = std::system(run.c_str());
            // A crash or an abort on a worker thread must not pass for an exit status, so the
            // ending itself is checked first.
            ASSERT_TRUE(WIFEXITED(raw)) << command << " under " << limit << " KiB";
            const std::string err = slurp(dir / "err.txt");
            // The message is 21 characters with its newline and must be the last thing said; other
            // messages may come before it. Taking the smaller of the two lengths keeps the start
            // position from wrapping when less was written.
            if (WEXITSTATUS(raw) == 2)
                EXPECT_EQ(err.substr(err.size() - std::min<size_t>(err.size(), 21)), "rar20: out of memory\n") << command;
            else
                EXPECT_EQ(WEXITSTATUS(raw), 0) << command << " under " << limit << " KiB: " << err;
            // A name that starts with .rar20- is a temporary that should have been renamed or
            // removed. The folder is cleared afterwards, so the next run of x doesn't fail on
            // files that already exist.
            if (fs::exists(dir / "out")) {
                for (const auto& f : fs::recursive_directory_iterator(dir / "out"))
                    EXPECT_EQ(f.path().filename().string().rfind(".rar20-", 0), std::string::npos) << f.path();
                fs::remove_all(dir / "out");
            }
        }
    }
}

// ---- names, times, attributes ------------------------------------------------

namespace {

// Takes ints so that values above 127 can be written without a narrowing error, and appends byte
// by byte so that zeros inside the list are kept.
std::string bytes_of(std::initializer_list<int> bytes)
{
    std::string s;
    for (int b : bytes)
        s += static_cast<char>(b);
    return s;
}

// Sets flag 0x0200 besides LONG_BLOCK. `stored` is then not a plain name but a plain name, a zero
// byte and the encoded one, as the test below lays them out.
TestEntry unicode_entry(const std::string& stored, const std::string& text)
{
    TestEntry e = entry(stored, text, 0x8200);
    return e;
}

// 2021-06-15 13:45:30 as an MS-DOS date and time.
constexpr uint32_t FTIME_2021 = (41u << 25) | (6u << 21) | (15u << 16) | (13u << 11) | (45u << 5) | 15u;
// The date above taken as UTC. Its fields are years since 1980 (41 is 2021), month, day, hour,
// minute and units of two seconds (15 is 30 seconds).
constexpr time_t UNIX_2021_UTC = 1623764730;

}  // namespace

TEST_F(Rar20Tool, UnicodeNamesAreShownAndWrittenAsUtf8)
{
    // NAME of a real archive: "????.txt", a zero byte, the encoded "тест.txt".
    const std::string real = bytes_of({0x3F, 0x3F, 0x3F, 0x3F, 0x2E, 0x74, 0x78, 0x74, 0x00, 0x04, 0x55, 0x42, 0x35,
                                       0x41, 0x42, 0xC0, 0x02});
    const std::string test_txt = "\xD1\x82\xD0\xB5\xD1\x81\xD1\x82.txt";
    // Units '.', '.', '\', 'x': a name that leaves DIR once decoded.
    const std::string escaping = bytes_of({'?', '?', '?', 'x', 0, 0x00, 0x00, '.', '.', '\\', 'x'});
    // A copy past the plain name: malformed, so the plain name is the name.
    const std::string malformed = bytes_of({'p', 'l', 'a', 'i', 'n', 0, 0x00, 0xC0, 0x7F});
    const std::string a = write_archive("u.rar", ArchiveBuilder()
                                                     .file(unicode_entry(real, "privet"))
                                                     .file(unicode_entry(escaping, "out"))
                                                     .file(unicode_entry(malformed, "plain"))
                                                     .bytes());
    EXPECT_NE(rar20({"l", a}).out.find("  " + test_txt + "\n"), std::string::npos);
    const Outcome t = rar20({"t", a});
    EXPECT_EQ(t.out, "OK " + test_txt + "\nFAILED ..\\x: '..' in the path refused\nOK plain\n");
    EXPECT_EQ(t.status, 1);
    const Outcome x = rar20({"x", a, "out"});
    EXPECT_EQ(x.status, 1);
    EXPECT_EQ(tree(dir / "out"), (std::vector<std::string>{"plain", test_txt}));
    EXPECT_EQ(slurp(dir / "out" / test_txt), "privet");
    // Patterns are matched against the decoded UTF-8 name, not against the question marks of the
    // plain one.
    EXPECT_EQ(rar20({"p", a, "\xD1\x82*"}).out, "privet");
}

TEST_F(Rar20Tool, StoredTimesAndAttributes)
{
    TestEntry unix_file = entry("tool.sh", "#!/bin/sh\n");
    unix_file.host_os = 3;
    unix_file.attr = 0104755;  // setuid: never applied
    TestEntry read_only = entry("ro.txt", "ro");
    // Both bits show in the listing below: 0x01 as R, 0x20 as A.
    read_only.attr = 0x21;
    TestEntry unix_dir = entry("box", "", 0x80E0);
    unix_dir.host_os = 3;
    unix_dir.attr = 040700;
    // This file follows its folder in the archive. Writing it changes the folder's time, so the
    // check on `box` below passes only if the folder's stored time is set after its contents are
    // written.
    TestEntry inside = entry("box\\in.txt", "in");
    for (TestEntry* e : {&unix_file, &read_only, &unix_dir, &inside})
        e->ftime = FTIME_2021;
    // Dates that can't be, all alike: not applied, listed as invalid.
    TestEntry no_date = entry("no-date.txt", "?");  // FTIME 0: month 0
    TestEntry feb31 = entry("feb31.txt", "?");
    // Converting such fields carelessly would roll them over into March. The listing has to show
    // the raw value instead: 21 << 25, 2 << 21 and 31 << 16 add up to 0x2A5F0000.
    feb31.ftime = (21u << 25) | (2u << 21) | (31u << 16);  // 2001-02-31, not 2001-03-03
    TestEntry month13 = entry("month13.txt", "?");
    month13.ftime = (20u << 25) | (13u << 21) | (15u << 16) | (25u << 11);  // 2000-13-15 25:00:00
    const std::string a = write_archive("t.rar", ArchiveBuilder()
                                                     .file(unix_file)
                                                     .file(read_only)
                                                     .file(unix_dir)
                                                     .file(inside)
                                                     .file(no_date)
                                                     .file(feb31)
                                                     .file(month13)
                                                     .bytes());

    const Outcome l = rar20({"l", a});
    // HOST_OS 3 makes the tool read ATTR as a Unix mode. The setuid bit in 0104755 is not shown
    // either: the listing has a plain x for the owner.
    EXPECT_NE(l.out.find("2021-06-15 13:45:30  -rwxr-xr-x  ....  tool.sh\n"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("2021-06-15 13:45:30  R...A       ....  ro.txt\n"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("2021-06-15 13:45:30  drwx------  ..D.  box\n"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("  invalid 0x00000000   ....A       ....  no-date.txt\n"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("  invalid 0x2A5F0000   ....A       ....  feb31.txt\n"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("  invalid 0x29AFC800   ....A       ....  month13.txt\n"), std::string::npos) << l.out;

    // The stored time is the writer's local time.
    for (const auto& [tz, offset] : {std::pair<const char*, time_t>{"UTC0", 0}, {"EST5", 5 * 3600}}) {
        fs::remove_all(dir / "out");
        // The tool inherits the variable from this process. EST5 is five hours behind UTC, so the
        // same stored 13:45:30 means 18:45:30 UTC there, 18,000 seconds more than under UTC0.
        ASSERT_EQ(::setenv("TZ", tz, 1), 0);
        const Outcome x = rar20({"x", a, "out"});
        ::unsetenv("TZ");
        // Impossible dates are no failure: the status is 0 although three entries have one.
        EXPECT_EQ(x.status, 0) << x.err;
        for (const char* name : {"tool.sh", "ro.txt", "box", "box/in.txt"}) {
            struct stat st {};
            ASSERT_EQ(::stat((dir / "out" / name).c_str(), &st), 0) << name;
            EXPECT_EQ(st.st_mtime, UNIX_2021_UTC + offset) << name << " " << tz;
        }
    }
    struct stat st {};
    ASSERT_EQ(::stat((dir / "out/tool.sh").c_str(), &st), 0);
    // The mask 07777 takes in setuid, setgid and sticky, so this also proves that 04000 was
    // dropped and not merely that the permissions match.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat((dir / "out/ro.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    ASSERT_EQ(::stat((dir / "out/box").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    for (const char* name : {"no-date.txt", "feb31.txt", "month13.txt"}) {
        ASSERT_EQ(::stat((dir / "out" / name).c_str(), &st), 0) << name;
        // A date rolled over from the fields would lie in 2001 and fail this comparison.
        EXPECT_GT(st.st_mtime, UNIX_2021_UTC) << name;  // extracted now
    }
}

// Stored Unix modes are masked with the umask, as for any file the user
// makes; setuid, setgid and sticky stay dropped.
TEST_F(Rar20Tool, StoredModesAreMaskedWithTheUmask)
{
    TestEntry open_file = entry("open.sh", "#!/bin/sh\n");
    open_file.host_os = 3;
    // All permission bits together with setuid, setgid and sticky, so whatever the umask lets
    // through is visible: 0777 & ~022 is 0755, and with 077 it is 0700.
    open_file.attr = 0107777;
    TestEntry open_dir = entry("box", "", 0x80E0);
    open_dir.host_os = 3;
    open_dir.attr = 047777;
    const std::string a = write_archive("m.rar", ArchiveBuilder().file(open_file).file(open_dir).bytes());
    for (const mode_t mask : {022, 077, 0}) {
        fs::remove_all(dir / "out");
        // The umask belongs to the whole process and is inherited by the tool. It is put back
        // right after the run, before anything else creates files.
        const mode_t saved = ::umask(mask);
        const Outcome x = rar20({"x", a, "out"});
        ::umask(saved);
        EXPECT_EQ(x.status, 0) << x.err;
        for (const char* name : {"open.sh", "box"}) {
            struct stat st {};
            ASSERT_EQ(::stat((dir / "out" / name).c_str(), &st), 0) << name;
            EXPECT_EQ(st.st_mode & 07777, 0777u & ~mask) << name << " under umask " << std::oct << mask;
        }
    }
}

// ---- comments ------------------------------------------------------------------

namespace {

// Low byte first, as the headers store it: 0x1234 becomes 34 12. Bits above the lowest 16 are
// dropped.
void put16(std::vector<uint8_t>& b, uint32_t v)
{
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
}

// A comment block: HEAD_CRC, HEAD_TYPE 0x75, HEAD_FLAGS, HEAD_SIZE, UNP_SIZE,
// UNP_VER, METHOD, COMM_CRC, then the packed data; `extra` is added to HEAD_SIZE.
std::vector<uint8_t> comment_block(const std::string& text, const std::vector<uint8_t>& packed, uint8_t method,
                                   uint8_t unp_ver = 20, int extra = 0, uint32_t crc_change = 0)
{
    std::vector<uint8_t> b;
    // HEAD_CRC is left at 0. The tests below expect these comments to be read all the same, so a
    // reader must not refuse a comment block for this field.
    put16(b, 0);
    b.push_back(0x75);
    put16(b, 0);
    // The fixed fields take 2 + 1 + 2 + 2 + 2 + 1 + 1 + 2 = 13 bytes. With `extra` the block
    // claims more than it has: four bytes of text and an extra of 40 give 57 where only 17 exist.
    put16(b, static_cast<uint32_t>(13 + packed.size() + extra));
    put16(b, static_cast<uint32_t>(text.size()));
    b.push_back(unp_ver);
    b.push_back(method);
    // The low 16 bits of the CRC-32 of the unpacked text, not of the packed bytes. A nonzero
    // `crc_change` makes it wrong on purpose, leaving the rest of the block as it should be.
    put16(b, (crc32_of(reinterpret_cast<const uint8_t*>(text.data()), text.size()) ^ crc_change) & 0xFFFF);
    b.insert(b.end(), packed.begin(), packed.end());
    return b;
}

std::vector<uint8_t> stored_comment(const std::string& text)
{
    return comment_block(text, to_bytes(text), 0x30);
}

// The packed stream our packer makes of `text`.
std::vector<uint8_t> packed_by_us(const std::string& text)
{
    PackEntry e;
    e.name = "c";
    e.data = to_bytes(text);
    PackOptions options;
    options.level = 5;
    const PackResult r = pack_archive({e}, options);
    EXPECT_TRUE(r.ok);
    // Reads the fields straight from the bytes of the first file header, at offset 20: HEAD_SIZE
    // at 5, PACK_SIZE at 7 and the method at 25. The packed stream is what follows the header.
    const uint8_t* h = r.bytes.data() + 20;
    // The packer may store text that doesn't shrink, and then there would be no packed stream to
    // test with. Callers therefore pass text with long runs.
    EXPECT_NE(h[25], 0x30) << "the packer stored the comment";
    const uint32_t head_size = h[5] | (h[6] << 8);
    const uint32_t pack_size = h[7] | (h[8] << 8) | (h[9] << 16) | (uint32_t{h[10]} << 24);
    return std::vector<uint8_t>(h + head_size, h + head_size + pack_size);
}

// Flag 0x0008 tells the reader that a comment block follows the name in the header; `extra`
// carries that block. The body differs from the comment, so the two can't be mixed up.
TestEntry with_comment(const std::string& name, const std::vector<uint8_t>& block)
{
    TestEntry e = entry(name, name + " body", 0x8008);
    e.extra = block;
    return e;
}

}  // namespace

TEST_F(Rar20Tool, CommentsAreShownAndWritten)
{
    // Our own: lines and control characters, and a file comment our packer packed.
    const std::string text = "line one\r\nline\x1b[2J two\r\n\x07";
    const std::string long_text = std::string(300, '=') + " a comment that packs well " + std::string(300, '=');
    const std::string a = write_archive(
        "c.rar", ArchiveBuilder(0x02, stored_comment(text))
                     .file(with_comment("packed.txt", comment_block(long_text, packed_by_us(long_text), 0x33)))
                     .bytes());
    const Outcome l = rar20({"l", a});
    EXPECT_EQ(l.status, 0);
    // Everything before the column titles. Each line after the first is indented by nine spaces,
    // the width of "Comment: ", CRLF ends a line, and control characters are escaped.
    EXPECT_EQ(l.out.substr(0, l.out.find("        Size")),
              "Comment: line one\n         line\\x1B[2J two\n         \\x07\n");
    EXPECT_NE(l.out.find("  packed.txt\n    Comment: " + long_text + "\n"), std::string::npos) << l.out;
    // c writes the comment's own bytes, unescaped and with its CRLFs, so its output can be saved
    // and used again.
    EXPECT_EQ(rar20({"c", a}).out, text);
    // No comment at all is not an empty one.
    const std::string none = write_archive("none.rar", ArchiveBuilder().bytes());
    const Outcome no_comment = rar20({"c", none});
    EXPECT_EQ(no_comment.status, 1);
    EXPECT_EQ(no_comment.out, "");
    EXPECT_EQ(no_comment.err, "rar20: " + none + ": no archive comment\n");
    // An empty comment is still a comment: status 0, where the archive without one exits with 1.
    EXPECT_EQ(rar20({"c", write_archive("empty.rar", ArchiveBuilder(0x02, stored_comment("")).bytes())}).status, 0);

    // A real archive: a packed archive comment, stored file comments of version 15.
    REQUIRE_TESTDATA();
    const Outcome real = rar20({"l", testdata_path("comments-stored.rar")});
    EXPECT_EQ(real.status, 0);
    EXPECT_EQ(real.out.substr(0, real.out.find('\n') + 1), "Comment: RARcomment\n");
    EXPECT_NE(real.out.find("  FILE1.TXT\n    Comment: file1comment\n"), std::string::npos) << real.out;
    EXPECT_EQ(rar20({"c", testdata_path("comments-stored.rar")}).out, "RARcomment");
}

TEST_F(Rar20Tool, CommentsThatCantBeReadLeaveTheEntriesAlone)
{
    // A damaged comment (archive or file) fails l and t, which say so; one
    // packed by another version is only not shown. The entries are read alike.
    struct Case {
        const char* what;
        std::vector<uint8_t> block;
        const char* shown;
        bool damaged;
    };
    const Case cases[] = {
        {"packed by version 15", comment_block("old", {1, 2, 3}, 0x35, 15),
         "(comment not readable: packed by format version 15)", false},
        {"longer than its block", comment_block("long", to_bytes("long"), 0x30, 20, 40),
         "(comment damaged: its block does not fit in the header that holds it)", true},
        {"a wrong COMM_CRC", comment_block("text", to_bytes("text"), 0x30, 20, 0, 1),
         "(comment damaged: it fails its CRC)", true},
        {"a stream that ends early", comment_block("text", {0x00}, 0x33), "(comment damaged: it fails its CRC)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same block serves as archive comment and as file comment, so both ways of reading it
        // are tried in one run. The entry `g` after them shows that the walk goes on.
        const std::string a = write_archive(
            "bad.rar", ArchiveBuilder(0x02, c.block).file(with_comment("f.txt", c.block)).file(entry("g", "g")).bytes());
        // The expected text is given as the listing shows it, in parentheses; the messages on
        // standard error have the same words without them, so the first and last characters are
        // cut off.
        const std::string why = std::string(c.shown).substr(1, std::strlen(c.shown) - 2);
        const std::string said = c.damaged ? "rar20: " + a + ": archive " + why + "\nrar20: " + a + ": f.txt: " + why + "\n" : "";
        const Outcome l = rar20({"l", a});
        EXPECT_EQ(l.status, c.damaged ? 1 : 0);
        EXPECT_EQ(l.err, said);
        EXPECT_EQ(l.out.substr(0, l.out.find('\n')), std::string("Comment: ") + c.shown);
        EXPECT_NE(l.out.find("  f.txt\n    Comment: " + std::string(c.shown) + "\n"), std::string::npos) << l.out;
        const Outcome t = rar20({"t", a});
        EXPECT_EQ(t.status, c.damaged ? 1 : 0);
        // The entries pass even where the status is 1: the damage is reported as the comment's,
        // not as the file's.
        EXPECT_EQ(t.out, "OK f.txt\nOK g\n");
        EXPECT_EQ(t.err, said);
        const Outcome comment = rar20({"c", a});
        // For c the comment is the whole job, so one that can't be read fails the command even
        // when it is merely packed by another version, which l and t let pass.
        EXPECT_EQ(comment.status, 1);
        EXPECT_EQ(comment.out, "");
        EXPECT_EQ(count_lines(comment.err), 1u);
    }
}

// ---- volume sets -----------------------------------------------------------------

namespace {

// A part of a split entry: what a volume holds of it.
TestEntry part(const std::string& name, const std::vector<uint8_t>& whole, size_t from, size_t to, uint16_t split,
               uint8_t method = 0x30, uint32_t unp_size = 0, uint32_t whole_crc = 0)
{
    TestEntry e;
    e.name = name;
    e.method = method;
    // Bytes `from` up to but not including `to`. For a compressed entry `whole` is the packed
    // stream, not the file.
    e.data.assign(whole.begin() + static_cast<std::ptrdiff_t>(from), whole.begin() + static_cast<std::ptrdiff_t>(to));
    // In `split`, 0x01 says that the entry began in the volume before and 0x02 that it goes on in
    // the next, so a middle part has 0x03.
    e.flags = static_cast<uint16_t>(0x8000 | split);
    // Each part states the size of the whole file. When stored, that is the length of `whole`;
    // when compressed it can't be derived from the stream and the caller has to pass it, along
    // with the file's CRC-32.
    e.unp_size = method == 0x30 ? static_cast<int64_t>(whole.size()) : unp_size;
    // A part that continues carries the CRC-32 of its own bytes; the last one the whole file's.
    e.file_crc = (split & 0x02) ? crc32_of(e.data.data(), e.data.size())
                                : (method == 0x30 ? crc32_of(whole.data(), whole.size()) : whole_crc);
    return e;
}

std::vector<uint8_t> noise(size_t size)
{
    std::vector<uint8_t> b(size);
    // The seed is fixed, so each run gets the same bytes and expected checksums hold. The
    // arithmetic wraps at 32 bits on purpose, and the output is taken from bits 16 to 23, since
    // the lowest bits of such a generator repeat quickly.
    uint32_t x = 12345;
    for (uint8_t& v : b) {
        x = x * 1103515245 + 12345;
        v = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

// The files of a set of three volumes: first.txt and the start of big.bin
// in set.rar, its middle in set.r00, its end and last.txt in set.r01.
class VolumeSet {
public:
    std::vector<uint8_t> big = noise(3000);
    std::vector<std::vector<uint8_t>> volumes;

    // `continued_name` changes the name in the middle volume only, which gives a set whose second
    // file claims to continue a different entry.
    explicit VolumeSet(const std::string& continued_name = "big.bin")
    {
        volumes.push_back(ArchiveBuilder(0x01).file(entry("first.txt", "first")).file(part("big.bin", big, 0, 1000, 0x02)).bytes());
        // An old-style sub-block before the part: its data is read for its checksum.
        volumes.push_back(
            ArchiveBuilder(0x01).block(0x77, 0x8000, 32, 100).file(part(continued_name, big, 1000, 2000, 0x03)).bytes());
        volumes.push_back(ArchiveBuilder(0x01).file(part("big.bin", big, 2000, 3000, 0x01)).file(entry("last.txt", "last")).bytes());
    }
};

// Same order as VolumeSet::volumes, so one index serves for both.
const char* const VOLUME_NAMES[] = {"set.rar", "set.r00", "set.r01"};

}  // namespace

TEST_F(Rar20Tool, VolumeSetsAreFollowedFromTheFirstVolume)
{
    const VolumeSet set;
    for (size_t i = 0; i < 3; ++i)
        write_archive(VOLUME_NAMES[i], set.volumes[i]);
    const Outcome l = rar20({"l", "set.rar"});
    EXPECT_EQ(l.status, 0) << l.err;
    // The three parts appear as one row: 1,000 + 1,000 + 1,000 bytes, the CRC-32 of the whole
    // file, which only the last part carries, and the mark V.
    EXPECT_NE(l.out.find("        3000         3000  0x30    20  " + [&] {
        char crc[16];
        std::snprintf(crc, sizeof crc, "%08X", crc32_of(set.big.data(), set.big.size()));
        return std::string(crc);
    }() + "  invalid 0x00000000   ....A       ...V  big.bin\n"), std::string::npos) << l.out;
    EXPECT_EQ(rar20({"t", "set.rar"}).out, "OK first.txt\nOK big.bin\nOK last.txt\n");
    EXPECT_EQ(rar20({"x", "set.rar", "out"}).status, 0);
    EXPECT_EQ(slurp(dir / "out/big.bin"), std::string(set.big.begin(), set.big.end()));
    EXPECT_EQ(slurp(dir / "out/last.txt"), "last");
    // last.txt begins in the third volume, so p has to follow the set past big.bin to find it.
    EXPECT_EQ(rar20({"p", "set.rar", "last.txt"}).out, "last");

    // A compressed entry split over the volumes: its packed stream is the parts joined.
    std::string text;
    for (int i = 0; i < 400; ++i)
        text += "line " + std::to_string(i * 7 % 13) + " of a text split over volumes\n";
    PackEntry whole;
    whole.name = "text.txt";
    whole.data = to_bytes(text);
    const PackResult packed = pack_archive({whole}, PackOptions{});
    ASSERT_TRUE(packed.ok);
    const uint8_t* h = packed.bytes.data() + 20;
    // Skips the 32 fixed bytes of the header and the 8 of "text.txt". Taking the rest up to the
    // end relies on the packer writing nothing after the last entry's data.
    const std::vector<uint8_t> stream(h + 32 + 8, packed.bytes.data() + packed.bytes.size());
    const uint32_t crc = crc32_of(whole.data.data(), whole.data.size());
    const auto size = static_cast<uint32_t>(text.size());
    // Rounded down; the last part runs to the end of the stream and takes the remainder. A stream
    // of 100 bytes is cut into 33, 33 and 34.
    const size_t third = stream.size() / 3;
    // Each volume carries the archive comment, packed: the later volumes are
    // opened while the entry decodes.
    const std::string note = std::string(200, '-') + " volume " + std::string(200, '-');
    const std::vector<uint8_t> comment = comment_block(note, packed_by_us(note), 0x33);
    write_archive("text.rar", ArchiveBuilder(0x03, comment).file(part("text.txt", stream, 0, third, 0x02, h[25], size, crc)).bytes());
    write_archive("text.r00", ArchiveBuilder(0x03, comment).file(part("text.txt", stream, third, 2 * third, 0x03, h[25], size, crc)).bytes());
    write_archive("text.r01", ArchiveBuilder(0x03, comment).file(part("text.txt", stream, 2 * third, stream.size(), 0x01, h[25], size, crc)).bytes());
    EXPECT_EQ(rar20({"p", "text.rar"}).out, text);
    EXPECT_EQ(rar20({"c", "text.rar"}).out, note);
}

TEST_F(Rar20Tool, AVolumeThatIsMissingOrDamagedFailsOnlyTheEntriesThatNeedIt)
{
    const VolumeSet set;
    write_archive("set.rar", set.volumes[0]);
    write_archive("set.r01", set.volumes[2]);
    Outcome t = rar20({"t", "set.rar"});
    EXPECT_EQ(t.status, 1);
    // The set is followed past the gap: last.txt in set.r01 still passes, and big.bin fails once,
    // with the missing volume named.
    EXPECT_EQ(t.out, "OK first.txt\nFAILED big.bin: needs volume 'set.r00', which is missing\nOK last.txt\n");

    // Damaged: a byte of the middle part changed, or the volume's main header.
    std::vector<uint8_t> middle = set.volumes[1];
    // The middle part is the last thing in its volume, so ten bytes from the end is inside its
    // data. Its own checksum pins the fault on 'set.r00' and not just on the joined file.
    middle[middle.size() - 10] ^= 1;
    write_archive("set.r00", middle);
    t = rar20({"t", "set.rar"});
    EXPECT_EQ(t.out, "OK first.txt\nFAILED big.bin: the packed data in 'set.r00' fails its CRC-32\nOK last.txt\n");
    middle = set.volumes[1];
    // Offset 10 lies in the main header, which fills bytes 7 to 19 after the marker.
    middle[10] ^= 1;
    write_archive("set.r00", middle);
    t = rar20({"t", "set.rar"});
    EXPECT_EQ(t.out, "OK first.txt\nFAILED big.bin: volume 'set.r00' is damaged: main header damaged\nOK last.txt\n");
    const Outcome x = rar20({"x", "set.rar", "out"});
    EXPECT_EQ(x.status, 1);
    // No partial big.bin remains, although its first part was good and had been read before the
    // damaged volume was reached.
    EXPECT_EQ(tree(dir / "out"), (std::vector<std::string>{"first.txt", "last.txt"}));

    // Cut inside the middle part's data (at offset 152, after the sub-block):
    // l says so, and the entry fails once, its last part passed over.
    middle = set.volumes[1];
    // Removes half of the part's 1,000 bytes. The offset in the message is 20 bytes before the
    // sub-block plus its 32 of header and 100 of data: 152.
    middle.resize(middle.size() - 500);
    write_archive("set.r00", middle);
    const std::string cut = "volume 'set.r00' is damaged: the archive ends inside the data of the entry at offset 152 of 'set.r00'";
    const Outcome listed = rar20({"l", "set.rar"});
    EXPECT_EQ(listed.status, 1);
    EXPECT_EQ(listed.err, "rar20: set.rar: big.bin: " + cut + "\n");
    t = rar20({"t", "set.rar"});
    EXPECT_EQ(t.status, 1);
    EXPECT_EQ(t.out, "OK first.txt\nFAILED big.bin: " + cut + "\nOK last.txt\n");

    // A later volume given alone: its parts are listed; the one that begins earlier fails.
    fs::create_directory(dir / "alone");
    write_archive("alone/set.r01", set.volumes[2]);
    const Outcome l = rar20({"l", "alone/set.r01"});
    EXPECT_EQ(l.status, 0);
    // The mark < stands for a part whose beginning is in an earlier volume. Listing it is no
    // failure; testing it is, since the start of its data is not at hand.
    EXPECT_NE(l.out.find("..<  big.bin\n"), std::string::npos) << l.out;
    t = rar20({"t", "alone/set.r01"});
    EXPECT_EQ(t.out, "FAILED big.bin: begins in an earlier volume\nOK last.txt\n");
    EXPECT_EQ(t.status, 1);
}

TEST_F(Rar20Tool, ASetThatLoopsOrChangesItsNameIsRefused)
{
    const VolumeSet set;
    write_archive("set.rar", set.volumes[0]);
    // The second volume is a link back to the first. Without a check for volumes already read,
    // following the set would go round for ever.
    fs::create_symlink("set.rar", dir / "set.r00");
    Outcome t = rar20({"t", "set.rar"});
    EXPECT_EQ(t.status, 1);
    EXPECT_EQ(t.out, "OK first.txt\nFAILED big.bin: volume set refused: 'set.r00' is a volume read before (the set loops)\n");
    EXPECT_NE(t.err.find("the set loops"), std::string::npos) << t.err;

    const VolumeSet renamed("other.bin");
    // The link has to go before the files are written: opening set.r00 for writing would follow it
    // and replace the contents of set.rar.
    fs::remove(dir / "set.r00");
    for (size_t i = 0; i < 3; ++i)
        write_archive(VOLUME_NAMES[i], renamed.volumes[i]);
    t = rar20({"t", "set.rar"});
    EXPECT_EQ(t.status, 1);
    EXPECT_EQ(t.out, "OK first.txt\nFAILED big.bin: volume set refused: 'set.r00' continues another entry (the set "
                     "changes its name)\n");
}

// -mtN: a and t of a non-solid archive on N threads write the same archive
// and print the same lines, messages and exit status as on one; a damaged
// entry in the middle fails alone, reported in its place.
TEST_F(Rar20Tool, ThreadsChangeNothingButTheTime)
{
    std::vector<std::string> files;
    for (int i = 0; i < 14; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        std::string text;
        // Sizes grow from about 2,000 to 41,000 bytes, so threads finish out of order. One file is
        // empty, and the noise added below hardly packs.
        for (int k = 0; text.size() < static_cast<size_t>(2000 + i * 3000); ++k)
            text += "line " + std::to_string(k * (i + 1)) + " of " + name + "\n";
        if (i == 3)
            text.clear();
        std::ofstream(dir / name, std::ios::binary) << text;
        files.push_back(name);
    }
    write_archive("noise.bin", noise(9000));
    files.insert(files.begin() + 5, "noise.bin");
    const std::vector<std::vector<std::string>> runs = {{}, {"-v20k"}, {"-s"}};
    for (size_t k = 0; k < runs.size(); ++k) {
        const std::vector<std::string>& options = runs[k];
        std::string first;
        for (const char* threads : {"-mt1", "-mt2", "-mt8"}) {
            std::vector<std::string> args = {"a", threads, "--mtime=0"};
            args.insert(args.end(), options.begin(), options.end());
            args.push_back("o" + std::to_string(k) + threads + ".rar");
            args.insert(args.end(), files.begin(), files.end());
            const Outcome r = rar20(args);
            ASSERT_EQ(r.status, 0) << r.err;
            // The archive's name is the argument just before the input files. With -v20k this is
            // the first volume only.
            const std::string bytes = slurp(dir / args[args.size() - files.size() - 1]);
            if (first.empty())
                first = bytes;
            // Compared as a plain truth value so that a failure doesn't print two whole archives.
            EXPECT_TRUE(bytes == first) << threads << (options.empty() ? "" : " " + options[0]);
        }
    }
    // Damage the middle of f7's packed data.
    const std::string packed = slurp(dir / "o0-mt1.rar");
    std::vector<uint8_t> archive(packed.begin(), packed.end());
    MemArchive a = open_archive(archive.data(), static_cast<uint32_t>(archive.size()));
    size_t middle = 0;
    // During the callback `a.pos` is at the start of the entry's packed data, so half of PACK_SIZE
    // further is well inside it. The header stays intact and only this entry is hit.
    walk_archive(&a, false, [&](const ReaderEntry& e, const std::vector<uint8_t>&) {
        if (e.name == "f7.txt")
            middle = a.pos + e.header.PACK_SIZE / 2;
    });
    // Zero means that the name was not found; the byte flipped next would then be the archive's
    // first one.
    ASSERT_GT(middle, 0u);
    archive[middle] ^= 0x55;
    const std::string damaged = write_archive("damaged.rar", archive);
    const Outcome one = rar20({"t", "-mt1", damaged});
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(count_lines(one.out), files.size());
    EXPECT_NE(one.out.find("FAILED f7.txt: "), std::string::npos) << one.out;
    EXPECT_EQ(one.out.find("FAILED f6.txt"), std::string::npos) << one.out;
    for (const char* threads : {"-mt2", "-mt8"}) {
        // One archive with damage, one without and one split into volumes, each compared with its
        // own run on one thread.
        for (const std::string& archive_path : {damaged, (dir / "o0-mt1.rar").string(), (dir / "o1-mt1.rar").string()}) {
            const Outcome alone = rar20({"t", "-mt1", archive_path});
            const Outcome many = rar20({"t", threads, archive_path});
            EXPECT_EQ(many.out, alone.out) << threads;
            EXPECT_EQ(many.err, alone.err) << threads;
            EXPECT_EQ(many.status, alone.status) << threads;
        }
    }
    // Zero, no number, 257 and a letter are refused as usage errors by both a and t.
    for (const char* bad : {"-mt0", "-mt", "-mt257", "-mtx"}) {
        EXPECT_EQ(rar20({"a", bad, "x.rar", "f1.txt"}).status, 2) << bad;
        EXPECT_EQ(rar20({"t", bad, damaged}).status, 2) << bad;
    }
}

// What t says on standard error (a damaged comment, a header without
// LONG_BLOCK) comes between its lines where one thread puts it, among entries
// unpacked on the walk's thread (stored, damaged) and on the workers (packed).
TEST_F(Rar20Tool, ThreadsKeepTheMessagesInPlace)
{
    const std::vector<uint8_t> bad_comment = comment_block("text", to_bytes("text"), 0x30, 20, 0, 1);
    const std::string a = write_archive(
        "mixed.rar", ArchiveBuilder(0x02, bad_comment)
                         .file(zeros_entry("z1", 300))
                         .file(entry("no-long-block", "x", 0))
                         .file(zeros_entry("z2", 400))
                         .file(with_comment("commented", bad_comment))
                         .file(zeros_entry("z3", 500))
                         .file(bad_crc("bad", "1"))
                         .file(zeros_entry("z4", 600))
                         .bytes());
    // Sends both streams into one pipe, because rar20() captures them separately and would lose
    // the order between them. The exit status is added to the text, so one comparison covers all
    // three.
    const auto both = [&](const char* threads) {
        const std::string cmd = shell_quoted(std::getenv("RAR20")) + " t " + threads + " " + shell_quoted(a) + " 2>&1";
        std::string out;
        FILE* p = ::popen(cmd.c_str(), "r");
        char buf[4096];
        for (size_t n; p && (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        const int raw = p ? ::pclose(p) : -1;
        return out + "exit " + std::to_string(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1);
    };
    const std::string one = both("-mt1");
    // Pins down the one-thread result itself: the message about the header of the second entry
    // comes right after the line of the first. Otherwise two equally wrong orders would compare as
    // equal.
    EXPECT_NE(one.find("OK z1\nrar20: "), std::string::npos) << one;
    EXPECT_NE(one.find("commented: comment damaged"), std::string::npos) << one;
    EXPECT_NE(one.find("FAILED bad: CRC-32 mismatch\nOK z4\n"), std::string::npos) << one;
    for (const char* threads : {"-mt2", "-mt8"})
        EXPECT_EQ(both(threads), one) << threads;
}

// What x, e and p leave and print with -mtN: every path under DIR with its
// kind, its mode, and for files their size, CRC-32 and time (for folders the time
// when it came from the archive; the others were made during the run).
std::string snapshot(const fs::path& root)
{
    std::vector<std::string> lines;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st;
        if (::lstat(it->path().c_str(), &st) != 0)
            return "cannot stat " + it->path().string();
        // lstat and the lexical path describe a link itself, by its own name and mode, not what it
        // points to. The mode is printed in decimal and includes the file type.
        std::string line = it->path().lexically_relative(root).string() + " " + std::to_string(st.st_mode);
        if (S_ISREG(st.st_mode)) {
            const std::string bytes = slurp(it->path());
            line += " " + std::to_string(st.st_mtime) + " " + std::to_string(bytes.size()) + " " +
                    std::to_string(crc32_of(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        }
        else if (S_ISDIR(st.st_mode) && st.st_mtime < ::time(nullptr) - 86400)
            line += " " + std::to_string(st.st_mtime);
        lines.push_back(line);
    }
    // The order in which a folder is read is not defined, so the lines are sorted to make two
    // snapshots comparable.
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const std::string& l : lines)
        all += l + "\n";
    return all;
}

// x, e and p of a non-solid archive on N threads write the same files
// (bytes, modes, times) and print the same lines, messages and exit status
// as on one: packed, stored and damaged entries, an entry split over
// volumes, names refused, taken (by a file there before, a link, a folder,
// an earlier entry) and entries met again, by name or by folder.
TEST_F(Rar20Tool, ThreadsExtractTheSame)
{
    fs::create_directories(dir / "in/sub/deep");
    std::vector<std::string> files;
    for (int i = 0; i < 12; ++i) {
        // Spreads the files over three levels; number 7, for example, is in/sub/7.txt. The archive
        // stores that name with backslashes, which is the form looked for below.
        const std::string name = (i % 3 == 0 ? "in/" : i % 3 == 1 ? "in/sub/" : "in/sub/deep/") + std::to_string(i) + ".txt";
        std::string text;
        for (int k = 0; text.size() < static_cast<size_t>(i == 4 ? 0 : 1500 + i * 2500); ++k)
            text += "line " + std::to_string(k * (i + 1)) + "\n";
        std::ofstream(dir / name, std::ios::binary) << text;
        // Modes alternate and each file gets its own age, so a mode or time that a thread put on
        // the wrong file would change the snapshot.
        fs::permissions(dir / name, i % 2 ? fs::perms(0640) : fs::perms(0755));
        fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::hours(24 * (40 + i)));
    }
    write_archive("in/sub/noise.bin", noise(7000));
    // Set last, since creating files in the folder renews its time. Ninety days is well past the
    // one-day limit in snapshot(), so this folder's time is compared.
    fs::last_write_time(dir / "in/sub", fs::file_time_type::clock::now() - std::chrono::hours(24 * 90));
    ASSERT_EQ(rar20({"a", "-mt1", "good.rar", "in"}).status, 0);
    ASSERT_EQ(rar20({"a", "-mt1", "-v12k", "set.rar", "in"}).status, 0);

    // The good archive with the middle of one packed entry's data damaged.
    const std::string good = slurp(dir / "good.rar");
    std::vector<uint8_t> damaged(good.begin(), good.end());
    MemArchive a = open_archive(damaged.data(), static_cast<uint32_t>(damaged.size()));
    size_t middle = 0;
    walk_archive(&a, false, [&](const ReaderEntry& e, const std::vector<uint8_t>&) {
        if (e.name == "in\\sub\\7.txt")
            middle = a.pos + e.header.PACK_SIZE / 2;
    });
    ASSERT_GT(middle, 0u);
    damaged[middle] ^= 0x55;
    write_archive("damaged.rar", damaged);

    // Entries that meet each other or what DIR holds, packed (on the workers) and stored.
    const auto dated = [](TestEntry e) {
        e.ftime = FTIME_2021;
        return e;
    };
    TestEntry newer = zeros_entry("newer", 10);
    // Any data would do here: the entry is refused for its version before it is unpacked.
    newer.unp_ver = 29;
    TestEntry read_only = zeros_entry("ro", 30);
    read_only.attr = 0x21;
    // The order matters. "a" is a file when "a\\b" needs it as a folder, "dup" comes three times,
    // the folder "d" follows a file already inside it and precedes another, and "old.txt", "link"
    // and "taken" meet what run() puts there.
    write_archive("names.rar", ArchiveBuilder()
                                   .file(dated(zeros_entry("a", 20)))
                                   .file(dated(zeros_entry("a\\b", 30)))
                                   .file(dated(zeros_entry("A\\c", 30)))
                                   .file(dated(zeros_entry("dup", 40)))
                                   .file(dated(entry("dup", "stored again")))
                                   .file(dated(zeros_entry("dup", 50)))
                                   .file(dated(zeros_entry("..\\evil", 10)))
                                   .file(dated(zeros_entry("old.txt", 10)))
                                   .file(dated(zeros_entry("link\\f", 10)))
                                   .file(dated(zeros_entry("taken", 10)))
                                   .file(dated(entry("no-long-block", "x", 0)))
                                   .file(dated(entry("locked", "x", 0x8004)))
                                   .file(dated(newer))
                                   .file(dated(entry("d\\e\\f", "deep")))
                                   .file(dated(entry("d", "", 0x80E0)))
                                   .file(dated(zeros_entry("d\\e\\g", 10)))
                                   .file(dated(bad_crc("bad", "1")))
                                   .file(dated(read_only))
                                   .file(dated(zeros_entry("\xc3\x84", 10)))
                                   .file(dated(zeros_entry("\xc3\x84\\x", 10)))
                                   .bytes());

    // Taken once, outside run(), so old.txt has the same time in all the snapshots compared.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
    // Rebuilds the target before each command, so each starts from the same state. Removing `out`
    // deletes the link in it, not the folder behind it. What comes back is one text with the exit
    // status, both streams and both folders.
    const auto run = [&](const std::vector<std::string>& command, const std::string& archive, const char* threads) {
        fs::remove_all(dir / "out");
        fs::create_directories(dir / "out/taken");
        fs::create_directories(dir / "elsewhere");
        std::ofstream(dir / "out/old.txt") << "old";
        fs::last_write_time(dir / "out/old.txt", old_time);
        fs::create_directory_symlink(dir / "elsewhere", dir / "out/link");
        std::vector<std::string> args = {command[0], threads};
        args.insert(args.end(), command.begin() + 1, command.end());
        args.push_back(archive);
        // p writes to standard output and takes no folder; what would follow the archive's name is
        // a pattern.
        if (command[0] != "p")
            args.push_back("out");
        const Outcome r = rar20(args);
        // `elsewhere` is included because it is what out/link points to: a file written through
        // the link would appear there and nowhere in `out`.
        return "exit " + std::to_string(r.status) + "\n" + r.out + "--\n" + r.err + "--\n" + snapshot(dir / "out") +
               "--\n" + snapshot(dir / "elsewhere");
    };
    const std::vector<std::vector<std::string>> commands = {{"x"}, {"x", "-o"}, {"e"}, {"e", "-o"}, {"p"}};
    for (const std::string archive : {"good.rar", "damaged.rar", "set.rar", "names.rar"}) {
        for (const std::vector<std::string>& command : commands) {
            const std::string one = run(command, archive, "-mt1");
            for (const char* threads : {"-mt2", "-mt8"})
                EXPECT_EQ(run(command, archive, threads), one) << command[0] << " " << threads << " " << archive;
        }
    }
    // What the table compares is what one thread does, a message on a
    // header in its place among the failures.
    const std::string names = run({"x"}, "names.rar", "-mt8");
    EXPECT_NE(names.find("FAILED taken: exists (use -o to overwrite)\nrar20: "), std::string::npos) << names;
    for (const char* line : {"OK a\n", "FAILED a\\b: cannot open directory 'a': Not a directory\n", "OK dup\n",
                             "FAILED dup: exists (use -o to overwrite)\n", "FAILED old.txt: exists",
                             "FAILED link\\f: 'link' is a symbolic link\n", "FAILED taken: exists", "OK d\\e\\f\n",
                             "OK d\\e\\g\n", "FAILED bad: CRC-32 mismatch\n", "FAILED locked: encrypted\n",
                             "FAILED newer: unsupported format version\n", "OK \xc3\x84\n",
                             "FAILED \xc3\x84\\x: cannot open directory"})
        EXPECT_NE(names.find(line), std::string::npos) << line << "\n" << names;
    const std::string overwritten = run({"x", "-o"}, "names.rar", "-mt8");
    EXPECT_NE(overwritten.find("FAILED taken: a directory of that name exists\n"), std::string::npos) << overwritten;
    // 33188 is octal 0100644, a regular file. After three entries of that name, each allowed to
    // replace the one before, exactly that name and kind must be there.
    EXPECT_NE(overwritten.find("\ndup 33188 "), std::string::npos) << overwritten;
    EXPECT_NE(run({"x"}, "damaged.rar", "-mt8").find("FAILED in\\sub\\7.txt: "), std::string::npos);
    EXPECT_EQ(rar20({"x", "-mt0", "good.rar", "out"}).status, 2);
}
