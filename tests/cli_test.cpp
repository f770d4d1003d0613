// Runs the built program as a user would: through pipes, and on a pseudo-terminal.
#include "dialogue/shown_name.h"
#include "screen_texts.h"
#include "test_support.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using corvale::test_support::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it by lookup
namespace fs = std::filesystem;
using corvale::test_support::entriesIn;
using corvale::test_support::readFile;
using corvale::test_support::ScratchDirectory;
using corvale::test_support::writeFile;

using namespace std::string_literals;
using corvale::test_support::Finished;
using corvale::test_support::runWithPipes;

using corvale::test_support::menu;

class ProgramTest : public ::testing::Test {
protected:
    ScratchDirectory scratch;
};

TEST_F(ProgramTest, ConvertsThroughPipesWithExactOutput)
{
    writeFile("notes.txt", "ab\r\ncd\r\nef\r\n");
    const Finished run = runWithPipes("1\nnotes.txt\n2\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, corvale::test_support::banner + menu + corvale::test_support::prompt +
                              corvale::test_support::report + menu);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(readFile("LinText.txt"), "ab\ncd\nef\n");
    EXPECT_EQ(readFile("notes.txt"), "ab\r\ncd\r\nef\r\n");
}

TEST_F(ProgramTest, SaysOnStandardErrorWhenStandardOutputCannotBeWritten)
{
    // Not even the banner reaches the full output: the run must not pass unnoticed.
    const Finished run = runWithPipes("1\nnotes.txt\n2\n", "/dev/full");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, "corvale-txt: write error: No space left on device\n");
}

TEST_F(ProgramTest, TellsWhyStandardOutputFailedAndStopsAtOnce)
{
    // Room for the banner and the menu, not for the question: the name must not be read blind.
    writeFile("notes.txt", "ab\r\n");
    writeFile("out.txt", "");
    EXPECT_TRUE(corvale::test_support::passesInChild([] {
        const rlimit limit{440, 440};
        if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            return false;
        }
        const Finished run = runWithPipes("1\nnotes.txt\n2\n", "out.txt");
        return run.status == 1 && run.errors == "corvale-txt: write error: File too large\n";
    }));
    EXPECT_FALSE(fs::exists("LinText.txt"));
}

struct Arguments {
    const char* name;
    std::vector<const char*> arguments;
    int status;
    // What standard output starts with, and what standard error is.
    std::string output;
    std::string errors;
};

class CommandLineTest : public ::testing::TestWithParam<Arguments> {
protected:
    ScratchDirectory scratch;
};

TEST_P(CommandLineTest, AnswersAsGnuToolsDo)
{
    const Finished run = runWithPipes("2\n", nullptr, nullptr, GetParam().arguments);
    EXPECT_EQ(run.status, GetParam().status);
    EXPECT_EQ(run.output.substr(0, GetParam().output.size()), GetParam().output);
    EXPECT_EQ(run.errors, GetParam().errors);
    if (GetParam().status != 0 || GetParam().arguments.empty()) {
        return;
    }
    // An answer instead of the dialogue.
    EXPECT_EQ(run.output.find("Enter Selection:"), std::string::npos);
}

const Arguments argumentCases[] = {
    {"None", {}, 0, corvale::test_support::banner, ""},
    {"Help", {"--help"}, 0, "Usage: corvale-txt [-h | --help | --version]\n", ""},
    {"ShortHelp", {"-h"}, 0, "Usage: corvale-txt [-h | --help | --version]\n", ""},
    {"Version", {"--version"}, 0, "corvale-txt 0.1\nLicence: MIT", ""},
    {"Unknown",
     {"--bogus"},
     2,
     "",
     "corvale-txt: unrecognised argument '--bogus'\nTry 'corvale-txt --help' for more "
     "information.\n"},
    {"AFileName", {"notes.txt"}, 1, "", "corvale-txt: notes.txt: No such file or directory\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, CommandLineTest, ::testing::ValuesIn(argumentCases),
                         corvale::test_support::rowName);

// A file named on the command line is converted without the dialogue, as a filter would.
struct Operand {
    const char* name;
    std::vector<const char*> arguments;
    // What standard input holds.
    std::string input;
    int status;
    std::string output;
    std::string errors;
    // The file that then holds the converted text, and what it holds; none where "".
    std::string saved;
    std::string text;
};

class FileOperandTest : public ::testing::TestWithParam<Operand> {
protected:
    ScratchDirectory scratch;
};

TEST_P(FileOperandTest, ConvertsWithoutTheDialogue)
{
    writeFile("notes.txt", "ab\r\ncd\r\n");
    fs::create_directory("folder");
    const Finished run = runWithPipes(GetParam().input, nullptr, nullptr, GetParam().arguments);
    EXPECT_EQ(run.status, GetParam().status);
    EXPECT_EQ(run.output, GetParam().output);
    EXPECT_EQ(run.errors, GetParam().errors);
    if (!GetParam().saved.empty()) {
        EXPECT_EQ(readFile(GetParam().saved), GetParam().text);
    } else {
        EXPECT_FALSE(fs::exists("LinText.txt"));
    }
    EXPECT_EQ(readFile("notes.txt"), "ab\r\ncd\r\n");
}

const std::string seeHelp = "Try 'corvale-txt --help' for more information.\n";

const Operand operands[] = {
    {"ToLinText", {"notes.txt"}, "", 0, "", "", "LinText.txt", "ab\ncd\n"},
    {"ToAName", {"-o", "out.txt", "notes.txt"}, "", 0, "", "", "out.txt", "ab\ncd\n"},
    {"ToANameJoined", {"-oout.txt", "notes.txt"}, "", 0, "", "", "out.txt", "ab\ncd\n"},
    {"ToALongName", {"--output=out.txt", "notes.txt"}, "", 0, "", "", "out.txt", "ab\ncd\n"},
    {"FromStandardInput", {"-"}, "x\r\n", 0, "", "", "LinText.txt", "x\n"},
    {"AsAFilter", {"-o", "-", "-"}, "x\r\ny\r\n", 0, "x\ny\n", "", "", ""},
    {"ToStandardOutput", {"--output=-", "notes.txt"}, "", 0, "ab\ncd\n", "", "", ""},
    {"AfterTwoDashes", {"--", "notes.txt"}, "", 0, "", "", "LinText.txt", "ab\ncd\n"},
    {"MissingFile",
     {"notes"},
     "",
     1,
     "",
     "corvale-txt: notes: No such file or directory; did you mean 'notes.txt'?\n",
     "",
     ""},
    {"AFolder", {"folder"}, "", 1, "", "corvale-txt: folder: is a folder\n", "", ""},
    {"FolderInTheWay",
     {"-o", "folder", "notes.txt"},
     "",
     1,
     "",
     "corvale-txt: folder: Is a directory\n",
     "",
     ""},
    {"TwoFiles",
     {"notes.txt", "more.txt"},
     "",
     2,
     "",
     "corvale-txt: extra operand 'more.txt' (to convert several files each into itself, use "
     "-i)\n" +
         seeHelp,
     "",
     ""},
    {"OutputWithoutFile",
     {"-o", "out.txt"},
     "",
     2,
     "",
     "corvale-txt: missing file operand\n" + seeHelp,
     "",
     ""},
    {"InPlaceWithAnOutput",
     {"-i", "-o", "out.txt", "notes.txt"},
     "",
     2,
     "",
     "corvale-txt: -i converts each FILE into itself and takes no -o\n" + seeHelp,
     "",
     ""},
    {"InPlaceWithoutFile",
     {"-i"},
     "",
     2,
     "",
     "corvale-txt: missing file operand\n" + seeHelp,
     "",
     ""},
    {"InPlaceFromStandardInput",
     {"-i", "-"},
     "x\r\n",
     2,
     "",
     "corvale-txt: standard input (-) goes with -o, not with -i or --check\n" + seeHelp,
     "",
     ""},
    {"RecursiveWithoutInPlace",
     {"-r", "notes.txt"},
     "",
     2,
     "",
     "corvale-txt: -r, -x, -v, -k, -j and --force go with -i\n" + seeHelp,
     "",
     ""},
    {"OptionWithoutName",
     {"notes.txt", "-o"},
     "",
     2,
     "",
     "corvale-txt: option '-o' requires an argument\n" + seeHelp,
     "",
     ""},
};

INSTANTIATE_TEST_SUITE_P(Table, FileOperandTest, ::testing::ValuesIn(operands),
                         corvale::test_support::rowName);

// The file operand and the dialogue read a block of 1 MiB at a time: a line end whose CR ends one
// block and whose LF starts the next is converted as one, to a file, to standard output and by
// the dialogue alike.
struct BlockBoundary {
    const char* name;
    // The bytes after 1 MiB less one of "x".
    std::string tail;
    std::string convertedTail;
    // Written as UTF-16 (little-endian, with its mark): the mark and each character two bytes.
    bool utf16 = false;
};

class BlockBoundaryTest : public ::testing::TestWithParam<BlockBoundary> {
protected:
    ScratchDirectory scratch;
};

TEST_P(BlockBoundaryTest, ConvertsALineEndAcrossTwoBlocksAsOne)
{
    constexpr std::size_t block = std::size_t{1} << 20;
    const auto widened = [utf16 = GetParam().utf16](const std::string& text) {
        return corvale::test_support::widenedToUtf16(text, utf16);
    };
    // UTF-16 takes half as many letters after its mark to reach the block's end.
    const std::size_t letters = GetParam().utf16 ? block / 2 - 2 : block - 1;
    const std::string mark = GetParam().utf16 ? "\xff\xfe" : "";
    const std::string start = mark + widened(std::string(letters, 'x'));
    writeFile("big.txt", start + widened(GetParam().tail));
    const std::string expected = start + widened(GetParam().convertedTail);
    const Finished saved = runWithPipes("", nullptr, nullptr, {"big.txt"});
    EXPECT_EQ(saved.status, 0) << saved.errors;
    EXPECT_TRUE(readFile("LinText.txt") == expected) << "the file saved differs";
    writeFile("out.txt", "");
    const Finished filtered = runWithPipes("", "out.txt", nullptr, {"-o", "-", "big.txt"});
    EXPECT_EQ(filtered.status, 0) << filtered.errors;
    EXPECT_TRUE(readFile("out.txt") == expected) << "the text written out differs";
    fs::remove("LinText.txt");
    const Finished dialogue = runWithPipes("1\nbig.txt\n2\n", nullptr, nullptr, {});
    EXPECT_EQ(dialogue.status, 0) << dialogue.errors;
    EXPECT_TRUE(readFile("LinText.txt") == expected) << "the dialogue's file differs";
}

const BlockBoundary blockBoundaries[] = {
    {"PairSplit", "\r\ny\r\n", "\ny\n"},
    {"LoneCarriageReturnEndsTheBlock", "\ry", "\ny"},
    {"CarriageReturnsOnBothSides", "\r\r\n", "\n\n"},
    {"Utf16PairSplit", "\r\ny", "\ny", true},
};

INSTANTIATE_TEST_SUITE_P(Table, BlockBoundaryTest, ::testing::ValuesIn(blockBoundaries),
                         corvale::test_support::rowName);

// A file with a second name is written in place, its new bytes held meanwhile in the temporary
// folder; where there is none, in memory.
TEST_F(ProgramTest, HoldsTheBytesInMemoryWhereThereIsNoTemporaryFolder)
{
    writeFile("notes.txt", "ab\r\n");
    writeFile("out.txt", "earlier");
    fs::create_hard_link("out.txt", "out link");
    const Finished run = runWithPipes("", nullptr, nullptr, {"-o", "out.txt", "notes.txt"},
                                      [] { ::setenv("TMPDIR", "/nonexistent/folder", 1); });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(readFile("out.txt"), "ab\n");
    EXPECT_EQ(readFile("out link"), "ab\n");
}

// Where a file is written in place (a file operand's output, a file of -i), its converted bytes
// wait in an unnamed file of the temporary folder: where that folder is full, the line names it
// rather than the file's own file system, and the file is as it was.
struct FullTemporaryFolder {
    const char* name;
    std::vector<const char*> arguments;
    // The file written in place, which has a second name.
    const char* target;
    std::size_t inputSize;
};

const FullTemporaryFolder fullTemporaryFolders[] = {
    {"FileOperand", {"-o", "out.txt", "in.txt"}, "out.txt", std::size_t{256} << 10},
    {"InPlaceRun", {"-i", "in.txt"}, "in.txt", std::size_t{256} << 10},
};

class FullTemporaryFolderTest : public ::testing::TestWithParam<FullTemporaryFolder> {
protected:
    ScratchDirectory scratch;
};

TEST_P(FullTemporaryFolderTest, NamesTheTemporaryFolderAndLeavesTheFileAsItWas)
{
    const FullTemporaryFolder& row = GetParam();
    const corvale::test_support::MountedRun run = corvale::test_support::runWithOwnMounts(
        [] {
            return ::mkdir("tmp", 0700) == 0 && ::mount("tmpfs", "tmp", "tmpfs", 0, "size=64k") == 0
                       ? std::string()
                       : std::string("a small temporary folder: ") + std::strerror(errno);
        },
        [&row] {
            std::string text;
            while (text.size() < row.inputSize) {
                text += "a line ended the Windows way\r\n";
            }
            writeFile("in.txt", text);
            if (row.target != "in.txt"s) {
                writeFile(row.target, "earlier");
            }
            fs::create_hard_link(row.target, "other name");
            const std::string before = readFile(row.target);
            const std::string folder = (fs::current_path() / "tmp").string();
            const Finished ended = runWithPipes("", nullptr, nullptr, row.arguments, [&folder] {
                ::setenv("TMPDIR", folder.c_str(), 1);
            });
            std::string found;
            if (ended.status != 1) {
                found += "status " + std::to_string(ended.status) + "; ";
            }
            const std::string line = "corvale-txt: "s + row.target +
                                     ": No space left on device in the temporary folder " + folder +
                                     ", which holds the converted bytes until they are saved. "
                                     "Nothing was written\n";
            if (ended.errors != line) {
                found += "said '" + ended.errors + "'; ";
            }
            if (readFile(row.target) != before || readFile("other name") != before) {
                found += row.target + " changed; "s;
            }
            return found;
        });
    if (!run.whyNotMounted.empty()) {
        GTEST_SKIP() << run.whyNotMounted;
    }
    EXPECT_EQ(run.problems, "");
}

INSTANTIATE_TEST_SUITE_P(Table, FullTemporaryFolderTest, ::testing::ValuesIn(fullTemporaryFolders),
                         corvale::test_support::rowName);

// 2 GiB and more: the file operand reads and writes a block at a time, whatever the size.
TEST_F(ProgramTest, ConvertsAFileOf2GiBOrMoreAsAFileOperand)
{
    if (corvale::test_support::underEmulator) {
        GTEST_SKIP() << "2 GiB through an emulator takes minutes";
    }
    constexpr off_t twoGibibytes = off_t{1} << 31;
    // A hole of 2 GiB, then a line: its NUL bytes make it look binary, which is said.
    corvale::test_support::makeSparseFile("big.txt", twoGibibytes);
    {
        std::ofstream end("big.txt", std::ios::binary | std::ios::in | std::ios::ate);
        end << "a\r\n";
    }
    const Finished run = runWithPipes("", "/dev/null", nullptr, {"-o", "-", "big.txt"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "corvale-txt: 'big.txt' looks like a binary file (a NUL byte at offset "
                          "0); its CR bytes were converted all the same\n");
}

TEST_F(ProgramTest, ConvertsANameWithBlanksTypedAsItStands)
{
    writeFile("New Text Document.txt", "ab\r\n");
    // The first word, which is tried only where the whole line names no file.
    writeFile("New", "another file\r\n");
    const Finished run = runWithPipes("1\nNew Text Document.txt\n2\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, corvale::test_support::banner + menu + corvale::test_support::prompt +
                              corvale::test_support::report + menu);
    EXPECT_EQ(readFile("LinText.txt"), "ab\n");
}

// A child of the tests whose work throws ends there, and never runs the rest of the suite.
TEST(StartChildTest, EndsAChildWhoseWorkThrows)
{
    const int status = corvale::test_support::waitForChild(
        corvale::test_support::startChild([] { throw std::runtime_error("in the child"); }));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 126);
}

TEST_F(ProgramTest, WaitsForInputLeftNonBlocking)
{
    writeFile("notes.txt", "ab\r\n");
    std::array<int, 2> toChild{};
    ASSERT_EQ(::pipe2(toChild.data(), O_NONBLOCK), 0);
    // The program is stopped at its first read of the pipe, before anything is typed: that read
    // must find its input blocking (where it would read nothing and give up), and is then typed.
    bool blocking = false;
    const int status = corvale::test_support::runStoppingAt(
        toChild[0], __NR_read, [](const std::string& file) { return file.starts_with("pipe:"); },
        [&blocking, &toChild](pid_t program) {
            std::ifstream details("/proc/" + std::to_string(program) + "/fdinfo/0");
            std::string field;
            std::string flags;
            while (details >> field && field != "flags:") {
            }
            details >> flags;
            blocking = !flags.empty() && (std::stoul(flags, nullptr, 8) & O_NONBLOCK) == 0;
            const std::string typed = "1\nnotes.txt\n2\n";
            static_cast<void>(::write(toChild[1], typed.data(), typed.size()));
            ::close(toChild[1]);
        });
    ::close(toChild[0]);
    if (status == -1) {
        ::close(toChild[1]);
        GTEST_SKIP() << "the program cannot be stopped at a system call here";
    }
    EXPECT_TRUE(blocking);
    EXPECT_TRUE(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(readFile("LinText.txt"), "ab\n");
}

TEST_F(ProgramTest, SaysWhyTheInputCannotBeRead)
{
    // A directory opens, but cannot be read from.
    const Finished run = runWithPipes("", nullptr, ".");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output,
              corvale::test_support::banner + menu + "Could not read the input: Is a directory.\n");
}

// The program run with room for `kibibytes` of address space.
Finished runWithAddressSpace(rlim_t kibibytes)
{
    return runWithPipes("2\n", nullptr, nullptr, {}, [kibibytes] {
        const rlimit limit{kibibytes << 10, kibibytes << 10};
        ::setrlimit(RLIMIT_AS, &limit);
    });
}

TEST_F(ProgramTest, SaysWhenThereIsNoMemoryToStart)
{
    if (corvale::test_support::underAddressSanitizer || corvale::test_support::underEmulator) {
        GTEST_SKIP() << "the sanitizer or the emulator needs more address space than any limit";
    }
    // The least room in which the program is loaded at all: below it, the kernel cannot map the
    // program (and kills it) or the loader its libraries (status 127), and nothing of it runs;
    // there, what the program then asks for cannot be had.
    const auto loaded = [](const Finished& run) {
        return run.status != 127 && run.signal != SIGKILL && run.signal != SIGSEGV;
    };
    rlim_t tooLittle = 256;
    rlim_t enough = 256 << 10;
    ASSERT_FALSE(loaded(runWithAddressSpace(tooLittle)));
    ASSERT_EQ(runWithAddressSpace(enough).status, 0);
    while (enough - tooLittle > 4) {
        const rlim_t middle = (tooLittle + enough) / 2;
        (loaded(runWithAddressSpace(middle)) ? enough : tooLittle) = middle;
    }
    const Finished run = runWithAddressSpace(enough);
    EXPECT_EQ(run.status, 1) << enough << " KiB";
    EXPECT_EQ(run.errors, "corvale-txt: not enough memory to run\n") << enough << " KiB";
    EXPECT_EQ(run.output, "");
}

TEST_F(ProgramTest, ConvertsUtf16TextInItsOwnUnits)
{
    using namespace std::string_literals;
    // As Windows PowerShell writes "ab", "č" (U+010D) and "ਊ" (U+0A0A) on three lines.
    writeFile("unicode.txt",
              "\xFF\xFE"s + "a\0b\0\r\0\n\0"s + "\x0D\x01\r\0\n\0"s + "\x0A\x0A\r\0\n\0"s);
    const Finished run = runWithPipes("1\nunicode.txt\n2\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(readFile("LinText.txt"),
              "\xFF\xFE"s + "a\0b\0\n\0"s + "\x0D\x01\n\0"s + "\x0A\x0A\n\0"s);
}

TEST_F(ProgramTest, EndOfInputEndsWithStatusOne)
{
    const Finished run = runWithPipes("1\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.output.ends_with("Filename: \nInput ended.\n")) << run.output;
}

TEST_F(ProgramTest, ReportsAFileSizeLimitInsteadOfDying)
{
    writeFile("big.txt", std::string(100000, 'x'));
    writeFile("LinText.txt", "earlier");
    EXPECT_TRUE(corvale::test_support::passesInChild([] {
        // SIGXFSZ is left as it is: the program has to ignore it itself.
        if (!corvale::test_support::setFileSizeLimit(4096)) {
            return false;
        }
        const Finished run = runWithPipes("1\nbig.txt\n2\n");
        // A conversion that could not be saved makes the run end with 1.
        return run.status == 1 &&
               run.output.find("Could not save LinText.txt: File too large.\n") !=
                   std::string::npos;
    }));
    EXPECT_EQ(readFile("LinText.txt"), "earlier");
}

// A folder of stand-ins for the libraries the program loads where it needs them, which have
// none of their calls, as where they cannot be loaded.
std::string folderOfBrokenLibraries()
{
    fs::create_directory("libraries");
    for (const char* name :
         {"libedit.so.2", "libacl.so.1", "libattr.so.1", "libeditorconfig.so.0"}) {
        fs::copy_file(CORVALE_EMPTY_LIBRARY, fs::path("libraries") / name);
    }
    return fs::absolute("libraries");
}

// Whether the old file has an extended attribute, and so needs libacl and libattr to be
// replaced: without them it is written in place, as the plain open writes it, and keeps what it
// has; without any, they are not needed.
class MetadataLibrariesTest : public ProgramTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MetadataLibrariesTest, AreNeededOnlyForAFileWithExtendedAttributes)
{
    if (!CORVALE_LOADS_LIBRARIES) {
        GTEST_SKIP() << "a static program has every library linked in";
    }
    const bool withAttribute = GetParam();
    writeFile("notes.txt", "ab\r\n");
    writeFile("LinText.txt", "earlier");
    if (withAttribute && ::setxattr("LinText.txt", "user.note", "kept", 4, 0) != 0) {
        GTEST_SKIP() << "no extended attributes here: " << std::strerror(errno);
    }
    const ino_t inode = corvale::test_support::statusOf("LinText.txt").st_ino;
    const std::string libraries = folderOfBrokenLibraries();
    const Finished run = runWithPipes("1\nnotes.txt\n2\n", nullptr, nullptr, {}, [&libraries] {
        ::setenv("LD_LIBRARY_PATH", libraries.c_str(), 1);
    });
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(readFile("LinText.txt"), "ab\n");
    if (withAttribute) {
        EXPECT_EQ(corvale::test_support::statusOf("LinText.txt").st_ino, inode);
        std::array<char, 8> value{};
        EXPECT_EQ(::getxattr("LinText.txt", "user.note", value.data(), value.size()), 4);
        EXPECT_EQ(std::string(value.data(), 4), "kept");
    }
}

std::string oldFileName(const ::testing::TestParamInfo<bool>& row)
{
    return row.param ? "WithAnAttribute" : "WithoutAttributes";
}

INSTANTIATE_TEST_SUITE_P(OldFile, MetadataLibrariesTest, ::testing::Bool(), oldFileName);

// Files converted each into itself (-i): a folder of the files people bring, with -r.
class InPlaceRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeFile("crlf.txt", "a\r\nb\r\n");
        writeFile("lf.txt", "a\nb\n");
        writeFile("photo.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
        writeFile("utf16.txt", std::string("\xff\xfe"
                                           "a\0\r\0\n\0",
                                           8));
        writeFile("with blanks.txt", "c\r\n");
        fs::create_directory("sub");
        writeFile("sub/inner.txt", "d\r\n");
        fs::create_hard_link("sub/inner.txt", "inner link.txt");
        fs::create_directory(".git");
        writeFile(".git/object", "e\r\n");
        fs::create_directory_symlink("sub", "link to sub");
        // A file that needs no change keeps its inode and times.
        const timespec old[2] = {{1577836800, 0}, {1577836800, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, "lf.txt", old, 0), 0);
    }

    ScratchDirectory scratch;
};

// Several files at once say and save what one at a time does: the same lines in the same order,
// the same status, the same bytes in every file, hard links and names given twice included.
struct JobsCase {
    const char* name;
    std::vector<const char*> arguments;
};

class JobsTest : public ::testing::TestWithParam<JobsCase> {
protected:
    // The files of InPlaceRunTest's tree, and many more for the workers to share.
    static void makeTree()
    {
        writeFile("crlf.txt", "a\r\nb\r\n");
        writeFile("lf.txt", "a\nb\n");
        writeFile("photo.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
        fs::create_directory("sub");
        writeFile("sub/inner.txt", "d\r\n");
        fs::create_hard_link("sub/inner.txt", "inner link.txt");
        fs::create_directory_symlink("sub", "link to sub");
        for (int k = 0; k < 60; ++k) {
            writeFile("sub/f" + std::to_string(k) + ".txt",
                      k % 3 == 0 ? "lf\n"
                                 : std::string(static_cast<std::size_t>(k) * 1000, 'x') + "\r\n");
        }
        writeFile("sub/unreadable.txt", "u\r\n");
        fs::permissions("sub/unreadable.txt", fs::perms::none);
    }

    // Every file's path and bytes.
    static std::string treeBytes()
    {
        std::string all;
        for (const auto& entry : fs::recursive_directory_iterator(".")) {
            if (entry.is_regular_file() && !entry.is_symlink() &&
                entry.path().filename() != "unreadable.txt") {
                all += entry.path().string() + "=" + readFile(entry.path().string()) + ";";
            }
        }
        return all;
    }

    ScratchDirectory scratch;
};

TEST_P(JobsTest, SayAndSaveWhatOneAtATimeDoes)
{
    std::vector<Finished> runs;
    std::vector<std::string> trees;
    for (const char* jobs : {"-j1", "-j8"}) {
        fs::remove_all("tree");
        fs::create_directory("tree");
        fs::current_path("tree");
        makeTree();
        std::vector<const char*> arguments = GetParam().arguments;
        arguments.insert(arguments.begin(), jobs);
        runs.push_back(runWithPipes("", nullptr, nullptr, arguments));
        trees.push_back(treeBytes());
        fs::current_path("..");
        fs::permissions("tree/sub/unreadable.txt", fs::perms::owner_all);
    }
    EXPECT_EQ(runs[1].status, runs[0].status);
    EXPECT_EQ(runs[1].output, runs[0].output);
    EXPECT_EQ(runs[1].errors, runs[0].errors);
    EXPECT_TRUE(trees[1] == trees[0]) << "the files differ";
}

const JobsCase jobsCases[] = {
    {"Converted", {"-riv", "."}},
    {"Checked", {"--check", "-r", "."}},
    {"NamedTwice",
     {"-iv", "crlf.txt", "sub/f1.txt", "crlf.txt", "inner link.txt", "sub/inner.txt"}},
};

INSTANTIATE_TEST_SUITE_P(Table, JobsTest, ::testing::ValuesIn(jobsCases),
                         corvale::test_support::rowName);

TEST_F(InPlaceRunTest, ConvertsTheTreeAndLeavesBinariesAndWhatNeedsNoChange)
{
    const struct stat lfBefore = corvale::test_support::statusOf("lf.txt");
    const Finished run = runWithPipes("", nullptr, nullptr, {"-riv", "."});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, "./crlf.txt: converted\n"
                          "./inner link.txt: converted\n"
                          "./lf.txt: no change needed\n"
                          "./link to sub: a link, not followed\n"
                          "./photo.png: binary, left alone\n"
                          "./sub/inner.txt: no change needed\n"
                          "./utf16.txt: converted\n"
                          "./with blanks.txt: converted\n");
    EXPECT_EQ(readFile("crlf.txt"), "a\nb\n");
    EXPECT_EQ(readFile("utf16.txt"), std::string("\xff\xfe"
                                                 "a\0\n\0",
                                                 6));
    EXPECT_EQ(readFile("with blanks.txt"), "c\n");
    // Both names of a file with two show the new bytes.
    EXPECT_EQ(readFile("sub/inner.txt"), "d\n");
    EXPECT_EQ(readFile("photo.png"), std::string("\x89PNG\r\n\x1a\n\0\0", 10));
    EXPECT_EQ(readFile(".git/object"), "e\r\n");
    const struct stat lfAfter = corvale::test_support::statusOf("lf.txt");
    EXPECT_EQ(lfAfter.st_ino, lfBefore.st_ino);
    EXPECT_EQ(lfAfter.st_mtim.tv_sec, lfBefore.st_mtim.tv_sec);
    EXPECT_EQ(lfAfter.st_ctim.tv_sec, lfBefore.st_ctim.tv_sec);
    EXPECT_EQ(lfAfter.st_ctim.tv_nsec, lfBefore.st_ctim.tv_nsec);
}

// A file that fails is said and the run goes on; the status says one failed.
TEST_F(InPlaceRunTest, GoesOnPastAFileThatFails)
{
    const Finished run =
        runWithPipes("", nullptr, nullptr, {"-i", "missing.txt", "sub", "crlf.txt"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, "corvale-txt: missing.txt: No such file or directory\n"
                          "corvale-txt: sub: is a folder (-r converts the files in it)\n");
    EXPECT_EQ(readFile("crlf.txt"), "a\nb\n");
    EXPECT_EQ(readFile("sub/inner.txt"), "d\r\n");
}

TEST_F(InPlaceRunTest, ConvertsABinaryFileWhenForced)
{
    const Finished run = runWithPipes("", nullptr, nullptr, {"-i", "--force", "photo.png"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(readFile("photo.png"), std::string("\x89PNG\n\x1a\n\0\0", 9));
}

// Named alone, a binary file is converted as ever, and standard error says it looks binary.
TEST_F(InPlaceRunTest, SaysWhereAFileNamedAloneLooksBinary)
{
    const Finished run = runWithPipes("", nullptr, nullptr, {"-o", "out.png", "photo.png"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "corvale-txt: 'photo.png' looks like a binary file (a NUL byte at "
                          "offset 8); its CR bytes were converted all the same\n");
    EXPECT_EQ(readFile("out.png"), std::string("\x89PNG\n\x1a\n\0\0", 9));
}

// --check writes nothing, names each file that would change with what would, and says by its
// status whether any would.
TEST_F(InPlaceRunTest, ChecksWithoutWriting)
{
    writeFile("crlf.txt", "a\r\nb\r\n\r");
    const Finished run = runWithPipes("", nullptr, nullptr, {"--check", "-r", "."});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "./crlf.txt: 2 CR LF, 1 lone CR kept\n"
                          "./inner link.txt: 1 CR LF\n"
                          "./sub/inner.txt: 1 CR LF\n"
                          "./utf16.txt: 1 CR LF\n"
                          "./with blanks.txt: 1 CR LF\n");
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(readFile("crlf.txt"), "a\r\nb\r\n\r");
    const Finished names =
        runWithPipes("", nullptr, nullptr, {"--check", "-z", "crlf.txt", "lf.txt"});
    EXPECT_EQ(names.status, 1);
    EXPECT_EQ(names.output, std::string("crlf.txt\0", 9));
    const Finished clean = runWithPipes("", nullptr, nullptr, {"--check", "lf.txt", "photo.png"});
    EXPECT_EQ(clean.status, 0);
    EXPECT_EQ(clean.output, "");
}

// -u writes UTF-16 and UTF-32 as UTF-8 and drops a UTF-8 mark; a text not valid in its form is
// left as it is, and said.
TEST_F(InPlaceRunTest, WritesUtf8WhenAsked)
{
    if (!CORVALE_LOADS_LIBRARIES) {
        GTEST_SKIP() << "a static program cannot load the C library's conversions (gconv)";
    }
    writeFile("czech.txt", "\xff\xfe\x0c\x01"
                           "e\0\r\0\n\0"s);
    writeFile("script.sh", "\xef\xbb\xbf#!/bin/sh\n");
    writeFile("broken.txt", "\xff\xfe"
                            "a\0\x00\xd8"
                            "b\0"s);
    const Finished run = runWithPipes("", nullptr, nullptr,
                                      {"-iuv", "czech.txt", "script.sh", "broken.txt", "lf.txt"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, "czech.txt: converted, written as UTF-8\n"
                          "script.sh: converted, written as UTF-8\n"
                          "corvale-txt: broken.txt: its text is not valid in its form at offset "
                          "4, so it cannot be written as UTF-8\n"
                          "lf.txt: no change needed\n");
    EXPECT_EQ(readFile("czech.txt"), "\xc4\x8c"
                                     "e\n");
    EXPECT_EQ(readFile("script.sh"), "#!/bin/sh\n");
    EXPECT_EQ(readFile("broken.txt"), "\xff\xfe"
                                      "a\0\x00\xd8"
                                      "b\0"s);
    const Finished filter = runWithPipes("", nullptr, nullptr, {"-u", "-o", "-", "utf16.txt"});
    EXPECT_EQ(filter.output, "a\n");
}

// Files are read a block of 1 MiB at a time, once, and converted as they are read, but where the
// first change comes after the first block: each row as the whole-file way gives it, with line
// ends across blocks.
struct BigFile {
    const char* name;
    // Made when the row runs, not before every test.
    std::string (*text)();
    std::vector<const char*> arguments;
    int status;
    bool needsConversions;
    std::string output;
    // What the file then holds; none where it is left as it was (its inode too).
    std::string (*converted)() = nullptr;
};

class BigFileInPlaceTest : public ::testing::TestWithParam<BigFile> {
protected:
    ScratchDirectory scratch;
};

TEST_P(BigFileInPlaceTest, ConvertsABlockAtATimeAsWhole)
{
    if (GetParam().needsConversions && !CORVALE_LOADS_LIBRARIES) {
        GTEST_SKIP() << "a static program cannot load the C library's conversions (gconv)";
    }
    const std::string text = GetParam().text();
    writeFile("big.txt", text);
    // A second name, so that the file is written in place rather than replaced.
    fs::create_hard_link("big.txt", "other name");
    const struct stat before = corvale::test_support::statusOf("big.txt");
    std::vector<const char*> arguments = GetParam().arguments;
    arguments.push_back("big.txt");
    const Finished run = runWithPipes("", nullptr, nullptr, arguments);
    EXPECT_EQ(run.status, GetParam().status) << run.errors;
    EXPECT_EQ(run.output, GetParam().output);
    const std::string expected = GetParam().converted ? GetParam().converted() : text;
    EXPECT_TRUE(readFile("big.txt") == expected) << "big.txt differs";
    EXPECT_TRUE(readFile("other name") == expected) << "its other name differs";
    if (!GetParam().converted) {
        const struct stat after = corvale::test_support::statusOf("big.txt");
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
}

constexpr std::size_t mebibyte = std::size_t{1} << 20;

// A CR that ends the first block, its LF starting the second, and more than 16 MiB in all.
std::string bigCrLf()
{
    return std::string(mebibyte - 1, 'x') + "\r\n" + std::string(16 * mebibyte, 'y') + "\r\n";
}

std::string bigCrLfConverted()
{
    return std::string(mebibyte - 1, 'x') + "\n" + std::string(16 * mebibyte, 'y') + "\n";
}

// A lone CR that ends the first block, a letter starting the second, and a pair at the end.
std::string bigLoneCarriageReturn()
{
    return std::string(mebibyte - 1, 'x') + "\ry" + std::string(16 * mebibyte, 'y') + "\r\n";
}

std::string bigUtf16()
{
    std::string units(2 + 18 * mebibyte, '\0');
    units[0] = '\xff';
    units[1] = '\xfe';
    for (std::size_t at = 2; at < units.size(); at += 2) {
        units[at] = 'a';
    }
    return units + "\r\0\n\0"s;
}

const BigFile bigFiles[] = {
    {"CrLfAcrossBlocks", bigCrLf, {"-i"}, 0, false, "", bigCrLfConverted},
    {"NoCarriageReturn", bigCrLfConverted, {"-i"}, 0, false, ""},
    // Read again from its start once its first change is seen.
    {"FirstChangePastTheFirstBlock",
     [] { return std::string(2 * mebibyte + 3, 'x') + "\r\n" + std::string(mebibyte, 'y'); },
     {"-i"},
     0,
     false,
     "",
     [] { return std::string(2 * mebibyte + 3, 'x') + "\n" + std::string(mebibyte, 'y'); }},
    // Its save begun at the first block, then let go.
    {"NulInTheSecondBlock",
     [] {
         std::string text = bigCrLf();
         text[mebibyte + 5] = '\0';
         return text;
     },
     {"-i"},
     0,
     false,
     ""},
    {"Checked",
     [] { return bigCrLf() + "\r"; },
     {"--check", "--lone-cr"},
     1,
     false,
     "big.txt: 2 CR LF, 1 lone CR\n"},
    {"CheckedKeepingALoneCarriageReturn",
     [] { return bigCrLf() + "\r"; },
     {"--check"},
     1,
     false,
     "big.txt: 2 CR LF, 1 lone CR kept\n"},
    // A lone CR that ends the first block is kept, whatever starts the second.
    {"LoneCarriageReturnEndsTheFirstBlock",
     bigLoneCarriageReturn,
     {"-i"},
     0,
     false,
     "",
     [] {
         std::string text = bigLoneCarriageReturn();
         text.erase(text.size() - 2, 1);
         return text;
     }},
    {"LoneCarriageReturnEndsTheFirstBlockConverted",
     bigLoneCarriageReturn,
     {"-i", "--lone-cr"},
     0,
     false,
     "",
     [] {
         std::string text = bigLoneCarriageReturn();
         text[mebibyte - 1] = '\n';
         text.erase(text.size() - 2, 1);
         return text;
     }},
    {"OnlyLoneCarriageReturns",
     [] { return std::string(mebibyte - 1, 'x') + "\r" + std::string(16 * mebibyte, 'y') + "\r"; },
     {"-i"},
     0,
     false,
     ""},
    // Files that end where a block ends: the last block is judged as the file's end.
    {"EndsWhereItsSecondBlockEnds",
     [] { return std::string(2 * mebibyte - 2, 'x') + "\r\n"; },
     {"-i"},
     0,
     false,
     "",
     [] { return std::string(2 * mebibyte - 2, 'x') + "\n"; }},
    {"ALoneCarriageReturnEndsItsOnlyBlock",
     [] { return std::string(mebibyte - 1, 'x') + "\r"; },
     {"-i", "--lone-cr"},
     0,
     false,
     "",
     [] { return std::string(mebibyte - 1, 'x') + "\n"; }},
    {"Utf16AsUtf8",
     bigUtf16,
     {"-iu"},
     0,
     true,
     "",
     [] { return std::string(9 * mebibyte, 'a') + "\n"; }},
};

INSTANTIATE_TEST_SUITE_P(Table, BigFileInPlaceTest, ::testing::ValuesIn(bigFiles),
                         corvale::test_support::rowName);

// In a run over many files only CR LF is a line end: a lone CR is kept, and a file that holds
// no pair is not written; --lone-cr makes lone CRs line ends as the dialogue does.
struct LoneCarriageReturnRun {
    const char* name;
    std::string text;
    std::vector<const char*> arguments;
    int status;
    std::string output;
    std::string errors;
    // What the file then holds; none where it is left as it was (its inode too).
    std::optional<std::string> converted = std::nullopt;
};

class LoneCarriageReturnRunTest : public ::testing::TestWithParam<LoneCarriageReturnRun> {
protected:
    ScratchDirectory scratch;
};

TEST_P(LoneCarriageReturnRunTest, KeepsLoneCarriageReturnsUnlessAsked)
{
    const LoneCarriageReturnRun& row = GetParam();
    writeFile("notes.txt", row.text);
    const struct stat before = corvale::test_support::statusOf("notes.txt");
    std::vector<const char*> arguments = row.arguments;
    arguments.push_back("notes.txt");
    const Finished run = runWithPipes("", nullptr, nullptr, arguments);
    EXPECT_EQ(run.status, row.status);
    EXPECT_EQ(run.output, row.output);
    EXPECT_EQ(run.errors, row.errors);
    EXPECT_EQ(readFile("notes.txt"), row.converted.value_or(row.text));
    if (!row.converted) {
        EXPECT_EQ(corvale::test_support::statusOf("notes.txt").st_ino, before.st_ino);
    }
}

const LoneCarriageReturnRun loneCarriageReturnRuns[] = {
    // Old Mac text, or data: not written.
    {"OnlyLoneCarriageReturns",
     "old\rmac\rtext\r",
     {"-iv"},
     0,
     "",
     "notes.txt: no change needed\n"},
    {"OnlyLoneCarriageReturnsChecked", "old\rmac\r", {"--check"}, 0, "", ""},
    {"OnlyLoneCarriageReturnsConverted",
     "old\rmac\r",
     {"-i", "--lone-cr"},
     0,
     "",
     "",
     "old\nmac\n"},
    {"OnlyLoneCarriageReturnsCheckedAsChanges",
     "old\rmac\r",
     {"--check", "--lone-cr"},
     1,
     "notes.txt: 2 lone CRs\n",
     ""},
    // A CR inside a line of Windows text.
    {"CarriageReturnInsideALine", "a\r\nb\rc\r\n", {"-i"}, 0, "", "", "a\nb\rc\n"},
    {"CarriageReturnInsideALineChecked",
     "a\r\nb\rc\r\n",
     {"--check"},
     1,
     "notes.txt: 2 CR LF, 1 lone CR kept\n",
     ""},
    {"CarriageReturnInsideALineConverted",
     "a\r\nb\rc\r\n",
     {"-i", "--lone-cr"},
     0,
     "",
     "",
     "a\nb\nc\n"},
    {"CarriageReturnInsideALineCheckedAsChanges",
     "a\r\nb\rc\r\n",
     {"--check", "--lone-cr"},
     1,
     "notes.txt: 2 CR LF, 1 lone CR\n",
     ""},
    // A terminal's sequence, as in a tab set file.
    {"TerminalSequence",
     "\r\x1b"
     "3\r",
     {"-ri"},
     0,
     "",
     ""},
    {"TerminalSequenceConverted",
     "\r\x1b"
     "3\r",
     {"-i", "--lone-cr"},
     0,
     "",
     "",
     "\n\x1b"
     "3\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, LoneCarriageReturnRunTest,
                         ::testing::ValuesIn(loneCarriageReturnRuns),
                         corvale::test_support::rowName);

// The user named this one file: the file operand and the filter still make every CR a line end.
TEST_F(ProgramTest, TheFileOperandStillConvertsLoneCarriageReturns)
{
    writeFile("tabset", "\r\x1b"
                        "3\r");
    const Finished saved = runWithPipes("", nullptr, nullptr, {"-o", "out", "tabset"});
    EXPECT_EQ(saved.status, 0);
    EXPECT_EQ(readFile("out"), "\n\x1b"
                               "3\n");
    const Finished refused = runWithPipes("", nullptr, nullptr, {"--lone-cr", "tabset"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.errors, "corvale-txt: --lone-cr and --no-declared go with -i or --check\n"
                              "Try 'corvale-txt --help' for more information.\n");
}

// Replaced, and written in place where the file has a second name.
TEST_F(InPlaceRunTest, KeepsTheTimesOfAConvertedFileWhenAsked)
{
    const timespec old[2] = {{1577836800, 0}, {1577836800, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, "crlf.txt", old, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, "sub/inner.txt", old, 0), 0);
    const Finished run = runWithPipes("", nullptr, nullptr, {"-ik", "crlf.txt", "sub/inner.txt"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(readFile("crlf.txt"), "a\nb\n");
    EXPECT_EQ(corvale::test_support::statusOf("crlf.txt").st_mtim.tv_sec, 1577836800);
    // Before the read below, which may set the access time.
    const struct stat inner = corvale::test_support::statusOf("inner link.txt");
    EXPECT_EQ(inner.st_mtim.tv_sec, 1577836800);
    EXPECT_EQ(inner.st_atim.tv_sec, 1577836800);
    EXPECT_EQ(readFile("inner link.txt"), "d\n");
}

// A terminal session: each answer is typed only once its prompt has appeared on the screen.
// Where `libraries` is given, the program looks there first for the libraries it loads.
class Terminal {
public:
    explicit Terminal(const std::string& libraries = "", const std::string& terminalType = "xterm",
                      const std::vector<std::string>& arguments = {})
    {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = 80;
        child = ::forkpty(&controller, nullptr, nullptr, &size);
        if (child == 0) {
            ::setenv("TERM", terminalType.c_str(), 1);
            if (!libraries.empty()) {
                ::setenv("LD_LIBRARY_PATH", libraries.c_str(), 1);
            }
            corvale::test_support::execProgram(arguments);
            ::_exit(127);
        }
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    ~Terminal()
    {
        if (controller >= 0) {
            ::close(controller);
        }
    }

    [[nodiscard]] bool started() const noexcept { return child > 0; }

    // Waits until the screen shows `text` after everything seen before; false if it never does.
    [[nodiscard]] bool waitFor(const std::string& text)
    {
        constexpr int patienceMilliseconds = 20000;
        while (screen.find(text, seen) == std::string::npos) {
            pollfd ready{controller, POLLIN, 0};
            if (::poll(&ready, 1, patienceMilliseconds) <= 0) {
                return false;
            }
            std::array<char, 4096> chunk{};
            const ssize_t got = ::read(controller, chunk.data(), chunk.size());
            if (got <= 0) {
                return false;
            }
            screen.append(chunk.data(), static_cast<std::size_t>(got));
        }
        seen = screen.find(text, seen) + text.size();
        return true;
    }

    // Waits until the terminal is read a key at a time, as a line editor reads it; what is typed
    // before that is taken by the terminal's own line editing. False if it never is.
    [[nodiscard]] bool waitUntilEditing() const
    {
        const auto patience = std::chrono::seconds(20);
        const auto start = std::chrono::steady_clock::now();
        termios settings{};
        while (::tcgetattr(controller, &settings) == 0 && (settings.c_lflag & ICANON) != 0) {
            if (std::chrono::steady_clock::now() - start > patience) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Whether the terminal is read a key at a time now, as a line editor reads it.
    [[nodiscard]] bool isEditing() const
    {
        termios settings{};
        return ::tcgetattr(controller, &settings) == 0 && (settings.c_lflag & ICANON) == 0;
    }

    // Sends `text` and nothing more: if the program reads it, its prompt was already showing.
    void type(const std::string& text) const
    {
        static_cast<void>(::write(controller, text.data(), text.size()));
    }

    [[nodiscard]] int exitStatus() const
    {
        const int status = waitForEnd();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The signal that ended the program, or 0 when it exited.
    [[nodiscard]] int endingSignal() const
    {
        const int status = waitForEnd();
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

    [[nodiscard]] const std::string& shown() const noexcept { return screen; }

    // The terminal's own end, whose settings are the terminal's.
    [[nodiscard]] int controllerDescriptor() const noexcept { return controller; }

private:
    [[nodiscard]] int waitForEnd() const { return corvale::test_support::waitForChild(child); }

    int controller = -1;
    pid_t child = -1;
    std::string screen;
    std::size_t seen = 0;
};

// Where standard error is a terminal, the run ends with what came of how many files.
TEST_F(InPlaceRunTest, SumsUpOnATerminal)
{
    fs::remove("photo.png");
    fs::create_symlink("inner.txt", "sub/link");
    ASSERT_EQ(::mkfifo("sub/pipe", 0644), 0);
    Terminal terminal("", "xterm", {"-ri", "sub", "crlf.txt", "lf.txt", "missing.txt"});
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.waitFor("4 files: 2 converted, 1 needed no change, 0 binary left alone, "
                                 "1 failed; 1 link and 1 special file passed over\r\n"))
        << terminal.shown();
    EXPECT_EQ(terminal.exitStatus(), 1);
}

// A check on a terminal ends with how many of the files would change.
TEST_F(InPlaceRunTest, ChecksWithACountOnATerminal)
{
    Terminal terminal("", "xterm", {"--check", "-r", "sub", "crlf.txt", "lf.txt"});
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.waitFor("sub/inner.txt: 1 CR LF\r\ncrlf.txt: 2 CR LF\r\n"
                                 "2 of 3 files would change\r\n"))
        << terminal.shown();
    EXPECT_EQ(terminal.exitStatus(), 1);
}

// A project's declarations: .gitattributes as git reads them, in a work tree or a plain folder.
class DeclaredProjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories("proj/scripts");
        fs::create_directories("proj/fixtures");
        writeFile("proj/.gitattributes", "*.bat text eol=crlf\n"
                                         "*.http -text\n"
                                         "fixtures/*.csv binary\n"
                                         "*.dat text\n");
        writeFile("proj/scripts/build.bat", "@echo off\r\ngoto end\r\n:end\r\n");
        writeFile("proj/fixtures/request.http", "GET / HTTP/1.1\r\n\r\n");
        writeFile("proj/fixtures/table.csv", "a,b\r\n");
        writeFile("proj/notes.txt", "notes\r\n");
        writeFile("proj/data.dat", "x\0y\r\n"s);
    }

    ScratchDirectory scratch;
};

TEST_F(DeclaredProjectTest, KeepsWhatIsDeclaredAndSaysWhy)
{
    const Finished run = runWithPipes("", nullptr, nullptr, {"-riv", "--force", "proj"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors,
              "proj/.gitattributes: no change needed\n"
              "proj/data.dat: converted\n"
              "proj/fixtures/request.http: kept as it is (proj/.gitattributes:2: *.http -text)\n"
              "proj/fixtures/table.csv: kept as it is (proj/.gitattributes:3: fixtures/*.csv "
              "binary)\n"
              "proj/notes.txt: converted\n"
              "proj/scripts/build.bat: kept CR LF (proj/.gitattributes:1: *.bat text "
              "eol=crlf)\n");
    EXPECT_EQ(readFile("proj/scripts/build.bat"), "@echo off\r\ngoto end\r\n:end\r\n");
    EXPECT_EQ(readFile("proj/fixtures/request.http"), "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(readFile("proj/fixtures/table.csv"), "a,b\r\n");
    EXPECT_EQ(readFile("proj/notes.txt"), "notes\n");
    // Declared text, it is converted though it holds a NUL.
    EXPECT_EQ(readFile("proj/data.dat"), "x\0y\n"s);
}

TEST_F(DeclaredProjectTest, ChecksOnlyWhatIsNotDeclared)
{
    // One file at a time, as the other tests here go several at once.
    const Finished run = runWithPipes("", nullptr, nullptr, {"--check", "-j", "1", "-r", "proj"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "proj/data.dat: 1 CR LF\nproj/notes.txt: 1 CR LF\n");
    writeFile("proj/notes.txt", "notes\n");
    writeFile("proj/data.dat", "x\0y\n"s);
    const Finished passed = runWithPipes("", nullptr, nullptr, {"--check", "-r", "proj"});
    EXPECT_EQ(passed.status, 0);
    EXPECT_EQ(passed.output, "");
}

TEST_F(DeclaredProjectTest, ConvertsAsIfNothingWereDeclaredWhenAsked)
{
    const Finished run = runWithPipes("", nullptr, nullptr, {"-ri", "--no-declared", "proj"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(readFile("proj/scripts/build.bat"), "@echo off\ngoto end\n:end\n");
    EXPECT_EQ(readFile("proj/fixtures/table.csv"), "a,b\n");
    // Nothing declares it text: it looks binary.
    EXPECT_EQ(readFile("proj/data.dat"), "x\0y\r\n"s);
}

// Inside a work tree, the files above the folder named count up to its top; in a plain folder,
// those of the tree named alone.
TEST_F(DeclaredProjectTest, ReadsUpToTheTopOfTheWorkTreeOrOfTheTreeNamed)
{
    const Finished plain = runWithPipes("", nullptr, nullptr, {"--check", "-r", "proj/scripts"});
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.output, "proj/scripts/build.bat: 3 CR LF\n");
    fs::create_directory("proj/.git");
    const Finished inRepository =
        runWithPipes("", nullptr, nullptr, {"-iv", "proj/scripts/build.bat"});
    EXPECT_EQ(inRepository.status, 0);
    EXPECT_EQ(inRepository.errors, "proj/scripts/build.bat: kept CR LF (" +
                                       (fs::current_path() / "proj").string() +
                                       "/.gitattributes:1: *.bat text eol=crlf)\n");
    EXPECT_EQ(readFile("proj/scripts/build.bat"), "@echo off\r\ngoto end\r\n:end\r\n");
}

// .editorconfig as EditorConfig's core reads it; where it and .gitattributes disagree, the file
// is left as it is.
TEST_F(DeclaredProjectTest, KeepsWhatEditorConfigDeclares)
{
    if (!CORVALE_READS_EDITORCONFIG) {
        GTEST_SKIP() << "built without EditorConfig's core library (libeditorconfig-dev)";
    }
    writeFile("proj/.editorconfig", "root = true\n[*.{cmd,ini}]\nend_of_line = crlf\n"
                                    "[*.mac]\nend_of_line = cr\n[*.txt]\nend_of_line = lf\n");
    writeFile("proj/.gitattributes", "*.ini text eol=lf\n");
    writeFile("proj/scripts/run.cmd", "a\r\n");
    writeFile("proj/settings.ini", "b\r\n");
    writeFile("proj/old.mac", "c\rd\r\n");
    const Finished run = runWithPipes(
        "", nullptr, nullptr,
        {"-iv", "proj/scripts/run.cmd", "proj/settings.ini", "proj/old.mac", "proj/notes.txt"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "proj/scripts/run.cmd: kept CR LF (.editorconfig: end_of_line = crlf)\n"
                          "proj/settings.ini: kept CR LF (.editorconfig: end_of_line = crlf)\n"
                          "proj/old.mac: kept CR (.editorconfig: end_of_line = cr)\n"
                          "proj/notes.txt: converted\n");
    EXPECT_EQ(readFile("proj/settings.ini"), "b\r\n");
    EXPECT_EQ(readFile("proj/old.mac"), "c\rd\r\n");
}

// Where an .editorconfig cannot be read, the files below it cannot be judged: each is left as
// it is and said; without one, the library is not needed.
TEST_F(DeclaredProjectTest, LeavesAFileBelowAnUnreadableEditorConfigAsItIs)
{
    if (!CORVALE_READS_EDITORCONFIG) {
        GTEST_SKIP() << "built without EditorConfig's core library (libeditorconfig-dev)";
    }
    if (!CORVALE_LOADS_LIBRARIES) {
        GTEST_SKIP() << "a static program loads no library";
    }
    const std::string libraries = folderOfBrokenLibraries();
    const auto withBrokenLibraries = [&libraries] {
        ::setenv("LD_LIBRARY_PATH", libraries.c_str(), 1);
    };
    const Finished without =
        runWithPipes("", nullptr, nullptr, {"-i", "proj/notes.txt"}, withBrokenLibraries);
    EXPECT_EQ(without.status, 0) << without.errors;
    EXPECT_EQ(readFile("proj/notes.txt"), "notes\n");
    writeFile("proj/notes.txt", "notes\r\n");
    writeFile("proj/.editorconfig", "root = true\n[*.cmd]\nend_of_line = crlf\n");
    const Finished unloaded =
        runWithPipes("", nullptr, nullptr, {"-i", "proj/notes.txt"}, withBrokenLibraries);
    EXPECT_EQ(unloaded.status, 1);
    EXPECT_EQ(unloaded.errors, "corvale-txt: proj/notes.txt: its .editorconfig cannot be read: "
                               "libeditorconfig.so.0 cannot be loaded\n");
    EXPECT_EQ(readFile("proj/notes.txt"), "notes\r\n");
    writeFile("proj/.editorconfig", "root = true\n[*.cmd\nend_of_line = crlf\n");
    const Finished malformed = runWithPipes("", nullptr, nullptr, {"--check", "proj/notes.txt"});
    EXPECT_EQ(malformed.status, 2);
    EXPECT_EQ(malformed.errors, "corvale-txt: proj/notes.txt: its .editorconfig cannot be read: " +
                                    (fs::current_path() / "proj/.editorconfig").string() +
                                    " is not EditorConfig at line 2\n");
}

// The files kept are counted apart, whatever --force says.
TEST_F(DeclaredProjectTest, CountsWhatWasKeptOnATerminal)
{
    Terminal terminal("", "xterm", {"-ri", "--force", "proj"});
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.waitFor("6 files: 2 converted, 1 needed no change, 0 binary left alone, "
                                 "3 kept as declared, 0 failed\r\n"))
        << terminal.shown();
    EXPECT_EQ(terminal.exitStatus(), 0);
    Terminal check("", "xterm", {"--check", "-r", "proj"});
    ASSERT_TRUE(check.started());
    ASSERT_TRUE(check.waitFor("0 of 6 files would change, 3 kept as declared\r\n"))
        << check.shown();
    EXPECT_EQ(check.exitStatus(), 0);
}

// Names that hold bytes a terminal acts on are shown on one quoted as ls quotes them, so that no
// name clears the screen, sets the title or forges a line; through a pipe they stay exact.
struct RawName {
    const char* name;
    std::vector<std::string> arguments;
    // The line that names the file, with NAME where the name stands.
    const char* line;
};

class NamesOnATerminalTest : public ::testing::TestWithParam<RawName> {
protected:
    corvale::test_support::ScratchDirectory scratch;
};

TEST_P(NamesOnATerminalTest, CarryNoControlByteToIt)
{
    const std::string name = "sub/clear\033[2J title\033]0;x\a line\nend.txt";
    fs::create_directory("sub");
    writeFile(name, "a\r\n");
    const auto lineWith = [&](const std::string& shownName) {
        std::string line = GetParam().line;
        return line.replace(line.find("NAME"), 4, shownName);
    };
    const Finished piped = runWithPipes("", nullptr, nullptr, {"--check", "-r", "sub"});
    EXPECT_EQ(piped.output, name + ": 1 CR LF\n");
    Terminal terminal("", "xterm", GetParam().arguments);
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.waitFor(lineWith(corvale::shownOnTerminal(name)))) << terminal.shown();
    EXPECT_EQ(terminal.exitStatus(), GetParam().arguments[0] == "--check" ? 1 : 0);
    for (const std::string raw : {"\033[2J", "\033]0;", "\a"}) {
        EXPECT_EQ(terminal.shown().find(raw), std::string::npos) << terminal.shown();
    }
}

const RawName rawNames[] = {
    {"Verbose", {"-riv", "sub"}, "NAME: converted\r\n"},
    {"Check", {"--check", "-r", "sub"}, "NAME: 1 CR LF\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, NamesOnATerminalTest, ::testing::ValuesIn(rawNames),
                         corvale::test_support::rowName);

TEST_F(ProgramTest, PromptsAreVisibleOnATerminalBeforeAnythingIsTyped)
{
    writeFile("notes.txt", "ab\r\ncd\r\n");
    Terminal terminal;
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.waitFor("Enter Selection:")) << terminal.shown();
    terminal.type("1\r");
    ASSERT_TRUE(terminal.waitFor("Filename: ")) << terminal.shown();
    terminal.type("notes.txt\r");
    ASSERT_TRUE(terminal.waitFor("File saved as LinText.txt.\r\n")) << terminal.shown();
    ASSERT_TRUE(terminal.waitFor("Enter Selection:")) << terminal.shown();
    terminal.type("2\r");
    EXPECT_EQ(terminal.exitStatus(), 0);
    EXPECT_NE(terminal.shown().find("#Corvale  TXT Converter#\r\n"), std::string::npos);
    EXPECT_EQ(readFile("LinText.txt"), "ab\ncd\n");
}

TEST_F(ProgramTest, CtrlCAtAPromptEndsTheProgramAtOnceLeavingNothing)
{
    writeFile("notes.txt", "ab\r\n");
    for (const char* prompt : {"Enter Selection:", "Filename: "}) {
        Terminal terminal;
        ASSERT_TRUE(terminal.started());
        ASSERT_TRUE(terminal.waitFor("Enter Selection:")) << terminal.shown();
        if (std::string(prompt) == "Filename: ") {
            terminal.type("1\r");
            ASSERT_TRUE(terminal.waitFor(prompt)) << terminal.shown();
        }
        // The line editor sets the terminal to a key at a time before it reads; without it the
        // terminal's own line editing turns Ctrl-C into the signal all the same.
        ASSERT_TRUE(!CORVALE_LINE_EDITING || terminal.waitUntilEditing()) << terminal.shown();
        terminal.type("\x03");
        EXPECT_EQ(terminal.endingSignal(), SIGINT) << prompt;
        EXPECT_EQ(entriesIn("."), 1U) << prompt;
        // As a shell shows it, so that what comes next starts on a line of its own.
        if (CORVALE_LINE_EDITING) {
            EXPECT_TRUE(terminal.waitFor("^C\r\n")) << terminal.shown();
        }
    }
}

TEST_F(ProgramTest, ReadsPromptsAsFromAPipeWhereTheLineEditorCannotBeLoaded)
{
    if (!CORVALE_LOADS_LIBRARIES) {
        GTEST_SKIP() << "a static program has every library linked in";
    }
    writeFile("notes.txt", "ab\r\n");
    Terminal terminal(folderOfBrokenLibraries());
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.waitFor("Enter Selection:")) << terminal.shown();
    terminal.type("1\r");
    ASSERT_TRUE(terminal.waitFor("Filename: ")) << terminal.shown();
    // A line editor sets the terminal to a key at a time before it shows its prompt.
    EXPECT_FALSE(terminal.isEditing());
    terminal.type("notes.txt\r");
    ASSERT_TRUE(terminal.waitFor("File saved as LinText.txt.\r\n")) << terminal.shown();
    ASSERT_TRUE(terminal.waitFor("Enter Selection:")) << terminal.shown();
    terminal.type("2\r");
    EXPECT_EQ(terminal.exitStatus(), 0);
    EXPECT_EQ(readFile("LinText.txt"), "ab\n");
}

// On a terminal the prompts are read through the line editor, where it was built in.
class LineEditingTest : public ProgramTest {
protected:
    void SetUp() override
    {
        if (!CORVALE_LINE_EDITING) {
            GTEST_SKIP() << "built without libedit (Debian: libedit-dev)";
        }
        writeFile("New Text Document.txt", "ab\r\n");
        writeFile("notes.txt", "x\r\n");
        ASSERT_TRUE(terminal.started());
    }

    // Chooses to convert and types `keys` at the name's prompt; true when the save is reported.
    bool convert(const std::string& keys)
    {
        if (!terminal.waitFor("Enter Selection:")) {
            return false;
        }
        terminal.type("1\r");
        if (!terminal.waitFor("Filename: ") || !terminal.waitUntilEditing()) {
            return false;
        }
        terminal.type(keys);
        return terminal.waitFor("File saved as LinText.txt.\r\n");
    }

    void exit()
    {
        ASSERT_TRUE(terminal.waitFor("Enter Selection:")) << terminal.shown();
        terminal.type("2\r");
        EXPECT_EQ(terminal.exitStatus(), 0);
        EXPECT_EQ(terminal.shown().find("There was a problem"), std::string::npos)
            << terminal.shown();
    }

    Terminal terminal;
};

TEST_F(LineEditingTest, TabCompletesANameWithBlanksThatThenConverts)
{
    ASSERT_TRUE(convert("New Te\t\r")) << terminal.shown();
    exit();
    EXPECT_EQ(readFile("LinText.txt"), "ab\n");
}

TEST_F(LineEditingTest, LeftAndBackspaceMendATypo)
{
    // The arrows move within the line; none of their bytes reaches the name.
    ASSERT_TRUE(convert("notez.txt\033[D\033[D\033[D\033[D\x7fs\r")) << terminal.shown();
    exit();
    EXPECT_EQ(readFile("LinText.txt"), "x\n");
}

TEST_F(LineEditingTest, UpBringsBackTheNameTypedBefore)
{
    ASSERT_TRUE(convert("New Text Document.txt\r")) << terminal.shown();
    fs::remove("LinText.txt");
    ASSERT_TRUE(convert("\033[A\r")) << terminal.shown();
    exit();
    EXPECT_EQ(readFile("LinText.txt"), "ab\n");
}

TEST_F(LineEditingTest, AnEmptyEnterShowsThePromptAgain)
{
    ASSERT_TRUE(terminal.waitFor("Enter Selection:")) << terminal.shown();
    terminal.type("1\r");
    ASSERT_TRUE(terminal.waitFor("Filename: ") && terminal.waitUntilEditing()) << terminal.shown();
    terminal.type("\r");
    ASSERT_TRUE(terminal.waitFor("Filename: ") && terminal.waitUntilEditing()) << terminal.shown();
    terminal.type("notes.txt\r");
    ASSERT_TRUE(terminal.waitFor("File saved as LinText.txt.\r\n")) << terminal.shown();
    exit();
    EXPECT_EQ(readFile("LinText.txt"), "x\n");
}

// Tab as readline: a bell where no name fits, none where one does; blanks before the name are
// kept, as Enter reads the name without them.
TEST_F(LineEditingTest, TabRingsWhereNoNameFitsAndCompletesAfterBlanks)
{
    ASSERT_TRUE(terminal.waitFor("Enter Selection:")) << terminal.shown();
    terminal.type("1\r");
    ASSERT_TRUE(terminal.waitFor("Filename: ") && terminal.waitUntilEditing()) << terminal.shown();
    terminal.type("zzz\t");
    ASSERT_TRUE(terminal.waitFor("zzz\a")) << terminal.shown();
    terminal.type("\x15  New Te\t\r");
    ASSERT_TRUE(terminal.waitFor("File saved as LinText.txt.\r\n")) << terminal.shown();
    const std::string& shown = terminal.shown();
    EXPECT_EQ(shown.find('\a', shown.find("zzz\a") + 4), std::string::npos) << shown;
    EXPECT_NE(shown.find("xt Document.txt"), std::string::npos) << shown;
    exit();
    EXPECT_EQ(readFile("LinText.txt"), "ab\n");
}

// A second Tab lists names as the shell reads them: the bytes written hold none of a name's
// controls, so a name holding ESC [ 2 J clears no screen and one holding ESC ] 0 ; sets no title.
TEST_F(LineEditingTest, TabListsNamesWithoutTheirControlBytes)
{
    writeFile("name-\033[2Jclear.txt", "");
    writeFile("name-title\033]0;set\a.txt", "");
    ASSERT_TRUE(terminal.waitFor("Enter Selection:")) << terminal.shown();
    terminal.type("1\r");
    ASSERT_TRUE(terminal.waitFor("Filename: ") && terminal.waitUntilEditing()) << terminal.shown();
    terminal.type("name-\t\t");
    const std::string listing =
        "\r\n'name-'$'\\033''[2Jclear.txt'  'name-title'$'\\033'']0;set'$'\\a''.txt'\r\n";
    ASSERT_TRUE(terminal.waitFor(listing)) << terminal.shown();
    EXPECT_EQ(terminal.shown().find("\033[2J"), std::string::npos) << terminal.shown();
    EXPECT_EQ(terminal.shown().find("\033]0;"), std::string::npos) << terminal.shown();
    terminal.type("\x15notes.txt\r");
    ASSERT_TRUE(terminal.waitFor("File saved as LinText.txt.\r\n")) << terminal.shown();
    exit();
    EXPECT_EQ(readFile("LinText.txt"), "x\n");
}

// Ctrl-\ at a prompt is a key that does nothing, as a shell has it, not the signal that ends the
// program (and a tee after it); the terminal has it back as that signal once the program is done.
TEST_F(LineEditingTest, CtrlBackslashAtAPromptDoesNotEndTheProgram)
{
    ASSERT_TRUE(convert("notes\x1c.txt\r")) << terminal.shown();
    ASSERT_TRUE(terminal.waitFor("Enter Selection:")) << terminal.shown();
    ASSERT_TRUE(terminal.waitUntilEditing()) << terminal.shown();
    terminal.type("\x1c"
                  "2\r");
    EXPECT_EQ(terminal.exitStatus(), 0);
    termios after{};
    ASSERT_EQ(::tcgetattr(terminal.controllerDescriptor(), &after), 0);
    // A new terminal's, as forkpty makes it.
    EXPECT_EQ(after.c_cc[VQUIT], '\x1c');
    EXPECT_EQ(readFile("LinText.txt"), "x\n");
}

// One Ctrl-D on an empty line ends the input at either prompt, as in a shell.
TEST_F(LineEditingTest, OneCtrlDOnAnEmptyLineEndsTheInput)
{
    for (const bool atTheName : {false, true}) {
        Terminal session;
        ASSERT_TRUE(session.started());
        ASSERT_TRUE(session.waitFor("Enter Selection:")) << session.shown();
        if (atTheName) {
            session.type("1\r");
            ASSERT_TRUE(session.waitFor("Filename: ")) << session.shown();
        }
        ASSERT_TRUE(session.waitUntilEditing()) << session.shown();
        session.type("\x04");
        ASSERT_TRUE(session.waitFor("Input ended.")) << session.shown();
        EXPECT_EQ(session.exitStatus(), 1);
    }
}

// A TERM that the terminal database does not know (a new terminal's own) is read as a dumb
// terminal, without a word of libedit's before the banner.
TEST_F(LineEditingTest, ATerminalTypeWithoutAnEntryIsReadQuietly)
{
    Terminal session("", "corvale-no-such-terminal");
    ASSERT_TRUE(session.started());
    ASSERT_TRUE(session.waitFor("Enter Selection:")) << session.shown();
    session.type("1\r");
    ASSERT_TRUE(session.waitFor("Filename: ")) << session.shown();
    session.type("notes.txt\r");
    ASSERT_TRUE(session.waitFor("File saved as LinText.txt.\r\n")) << session.shown();
    EXPECT_EQ(session.shown().find("terminal type"), std::string::npos) << session.shown();
    EXPECT_TRUE(session.shown().starts_with("####")) << session.shown();
    EXPECT_EQ(readFile("LinText.txt"), "x\n");
}

// A terminal that tmux draws, so that a test sees the screen as the user would, cursor moves and
// redraws applied; each test has a server of its own, whose socket is in a folder of its own
// that goes with it.
class TmuxScreen {
public:
    TmuxScreen() : folder(madeFolder()), server((folder / "socket").string()) {}
    TmuxScreen(const TmuxScreen&) = delete;
    TmuxScreen& operator=(const TmuxScreen&) = delete;
    ~TmuxScreen()
    {
        static_cast<void>(tmux({"kill-server"}));
        for (const int end : {outputRead, outputWrite}) {
            if (end >= 0) {
                ::close(end);
            }
        }
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // Starts the built program, or `command`, in the current folder on a screen of 100 columns,
    // with what it writes also piped to the tests, so that a wait wakes as the screen changes.
    [[nodiscard]] bool start(const std::string& command = CORVALE_EXECUTABLE)
    {
        const std::string output = (folder / "output").string();
        if (::mkfifo(output.c_str(), 0600) != 0) {
            return false;
        }
        outputRead = ::open(output.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // A writer of its own, so that the pipe never reads as hung up once tmux's writer ends.
        outputWrite = ::open(output.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return outputRead >= 0 && outputWrite >= 0 &&
               tmux({"-f", "/dev/null", "new-session", "-d", "-x", "100", "-y", "50", "-s", "test",
                     command + "; sleep 30"}) &&
               tmux({"pipe-pane", "-t", "test", "cat >> '" + output + "'"});
    }

    // Types `text` as it stands, or presses a key tmux names (Enter, Home).
    void type(const std::string& text)
    {
        static_cast<void>(tmux({"send-keys", "-t", "test", "-l", text}));
    }
    void press(const std::string& key)
    {
        static_cast<void>(tmux({"send-keys", "-t", "test", key}));
    }

    // Pastes `text` as a terminal does, in brackets where the program asked for them, each line
    // feed sent as a CR.
    void paste(const std::string& text)
    {
        static_cast<void>(tmux({"set-buffer", text}));
        static_cast<void>(tmux({"paste-buffer", "-p", "-t", "test"}));
    }

    // Makes the window `columns` wide, as a user resizing it does.
    void resize(int columns)
    {
        static_cast<void>(
            tmux({"resize-window", "-t", "test", "-x", std::to_string(columns), "-y", "50"}));
    }

    [[nodiscard]] std::string screen() const
    {
        return corvale::test_support::outputOf(
            {"tmux", "-S", server, "capture-pane", "-p", "-t", "test"});
    }

    // Waits until the screen shows `text` `times` times in all; false after 20 seconds.
    [[nodiscard]] bool waitFor(const std::string& text, std::size_t times = 1) const
    {
        return waitUntil([&](const std::string& shown) {
            std::size_t found = 0;
            for (std::size_t at = shown.find(text); at != std::string::npos;
                 at = shown.find(text, at + 1)) {
                ++found;
            }
            return found >= times;
        });
    }

    // Waits until the last line of the screen that holds `text` is `line`; false after 20 seconds.
    [[nodiscard]] bool waitForLine(const std::string& text, const std::string& line) const
    {
        return waitUntil([&](const std::string&) { return lastLineWith(text) == line; });
    }

    // The last line of the screen that holds `text`.
    [[nodiscard]] std::string lastLineWith(const std::string& text) const
    {
        std::istringstream lines(screen());
        std::string found;
        for (std::string line; std::getline(lines, line);) {
            if (line.find(text) != std::string::npos) {
                found = line;
            }
        }
        return found;
    }

private:
    // Looks at the screen until `shows` holds for it; false after 20 seconds. It is looked at
    // again each time the program writes: tmux pipes the output once it has drawn it, so a
    // screen looked at after the pipe wakes shows what woke it.
    template <typename Shows> [[nodiscard]] bool waitUntil(Shows shows) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!shows(screen())) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd written{outputRead, POLLIN, 0};
            const int ready =
                left.count() <= 0 ? 0 : ::poll(&written, 1, static_cast<int>(left.count()));
            if (ready == 0 || (ready < 0 && errno != EINTR)) {
                return false;
            }
            std::array<char, 4096> drained{};
            while (::read(outputRead, drained.data(), drained.size()) > 0) {
            }
        }
        return true;
    }

    [[nodiscard]] bool tmux(std::vector<std::string> arguments) const
    {
        arguments.insert(arguments.begin(), {"tmux", "-S", server});
        return corvale::test_support::runsQuietly(arguments);
    }

    [[nodiscard]] static fs::path madeFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "corvale-tmux-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a folder for tmux's socket");
        }
        return pattern;
    }

    fs::path folder;
    // The server's socket.
    std::string server;
    // Both ends of the pipe that the program's output comes through too.
    int outputRead = -1;
    int outputWrite = -1;
};

// One answer typed, followed by Enter, and what the screen shows once it was answered: `text`,
// `times` times in all (tmux shows no blanks at the end of a line).
struct Answer {
    std::string keys;
    std::string text;
    std::size_t times;
};

// A state of the dialogue, reached by what is typed before.
struct PromptState {
    const char* name;
    std::vector<Answer> before;
    // The prompt that is edited then.
    std::string prompt;
    // LinText.txt is a folder, so that a save fails.
    bool saveFails = false;
};

class PromptEditingTest : public ::testing::TestWithParam<PromptState> {
protected:
    ScratchDirectory scratch;
};

// At the prompt, "12", Home and "3" make "312" where the editor draws the prompt and the line
// (a menu number), or "otes.txt", Home and "n" make "notes.txt" (a name): the screen shows the
// prompt, then the line as edited, whatever came before.
TEST_P(PromptEditingTest, ShowsThePromptAndTheLineAsEdited)
{
    if (!CORVALE_LINE_EDITING) {
        GTEST_SKIP() << "built without libedit (Debian: libedit-dev)";
    }
    if (!corvale::test_support::onPath("tmux")) {
        GTEST_SKIP() << "tmux (Debian: tmux) is not installed";
    }
    writeFile("notes.txt", "x\r\n");
    if (GetParam().saveFails) {
        fs::create_directory("LinText.txt");
    }
    TmuxScreen terminal;
    ASSERT_TRUE(terminal.start());
    ASSERT_TRUE(terminal.waitFor("Enter Selection:")) << terminal.screen();
    for (const Answer& answer : GetParam().before) {
        terminal.type(answer.keys);
        terminal.press("Enter");
        ASSERT_TRUE(terminal.waitFor(answer.text, answer.times)) << terminal.screen();
    }
    const bool atTheMenu = GetParam().prompt == "Enter Selection:";
    terminal.type(atTheMenu ? "12" : "otes.txt");
    terminal.press("Home");
    terminal.type(atTheMenu ? "3" : "n");
    const std::string expected = GetParam().prompt + (atTheMenu ? "312" : "notes.txt");
    ASSERT_TRUE(terminal.waitFor(expected)) << terminal.screen();
    EXPECT_EQ(terminal.lastLineWith(GetParam().prompt), expected) << terminal.screen();
}

const PromptState promptStates[] = {
    {"FirstMenu", {}, "Enter Selection:"},
    {"MenuAfterAConversion",
     {{"1", "Filename:", 1}, {"notes.txt", "Enter Selection:", 2}},
     "Enter Selection:"},
    {"MenuAfterAFailedSave",
     {{"1", "Filename:", 1}, {"notes.txt", "Enter Selection:", 2}},
     "Enter Selection:",
     true},
    {"NameAfterAWrongName", {{"1", "Filename:", 1}, {"nope", "Filename:", 2}}, "Filename: "},
    {"MenuAfterANameTypedAhead", {{"1 notes.txt", "Enter Selection:", 2}}, "Enter Selection:"},
};

INSTANTIATE_TEST_SUITE_P(Table, PromptEditingTest, ::testing::ValuesIn(promptStates),
                         corvale::test_support::rowName);

// Why the line editor cannot be tried on a tmux screen here; null where it can.
const char* whyNoEditingOnTmux()
{
    if (!CORVALE_LINE_EDITING) {
        return "built without libedit (Debian: libedit-dev)";
    }
    if (!corvale::test_support::onPath("tmux")) {
        return "tmux (Debian: tmux) is not installed";
    }
    return nullptr;
}

// A second Tab lists the names that fit, on a screen of 100 columns.
class CompletionListingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* why = whyNoEditingOnTmux(); why != nullptr) {
            GTEST_SKIP() << why;
        }
        ASSERT_TRUE(terminal.start());
        ASSERT_TRUE(terminal.waitFor("Enter Selection:")) << terminal.screen();
        terminal.type("1");
        terminal.press("Enter");
        ASSERT_TRUE(terminal.waitFor("Filename:")) << terminal.screen();
    }

    void pressTabTwice(const std::string& typed)
    {
        terminal.type(typed);
        terminal.press("Tab");
        terminal.press("Tab");
    }

    ScratchDirectory scratch;
    TmuxScreen terminal;
};

TEST_F(CompletionListingTest, ListsInColumnsThatFitTheScreen)
{
    for (int number = 1; number <= 40; ++number) {
        writeFile("name-number-" + std::to_string(number) + ".txt", "");
    }
    pressTabTwice("name-");
    ASSERT_TRUE(terminal.waitFor("name-number-9.txt")) << terminal.screen();
    // Each name whole on one line of the screen, several to a line.
    std::size_t linesListing = 0;
    for (int number = 1; number <= 40; ++number) {
        const std::string name = "name-number-" + std::to_string(number) + ".txt";
        EXPECT_FALSE(terminal.lastLineWith(name).empty()) << name << "\n" << terminal.screen();
    }
    std::istringstream lines(terminal.screen());
    for (std::string line; std::getline(lines, line);) {
        linesListing += line.starts_with("name-number-") ? 1U : 0U;
    }
    EXPECT_LE(linesListing, 10U) << terminal.screen();
}

// The listing of a second Tab follows the line whichever row of it the cursor is on, and the line
// follows the listing, on a screen of 20 columns where the rows wrap: a line that fills its row
// exactly (the cursor at the start of the next), also one of letters that are not ASCII listed in
// quotes, and one of wide characters that take two columns each, one of which goes to the next
// row where one column is left.
struct WrappedListing {
    const char* name;
    std::string typed;
    // The rows the screen shows once Tab Tab listed the names and "|" was typed.
    std::vector<std::string> rows;
};

std::string wideCharacters(int count)
{
    std::string text;
    for (int at = 0; at < count; ++at) {
        text += "\u4e2d";
    }
    return text;
}

const WrappedListing wrappedListings[] = {
    {"LineFillsItsRowExactly",
     "notes-2024",
     {"notes-2024a.txt", "notes-2024b.txt", "Filename: notes-2024", "|"}},
    {"UnicodeNamesAfterALineThatFillsItsRow",
     "\u00fcn\u00efcode fi",
     {"'\u00fcn\u00efcode fia.txt'", "'\u00fcn\u00efcode fib.txt'",
      "Filename: \u00fcn\u00efcode fi", "|"}},
    {"WideCharactersWrapWhereOneColumnIsLeft",
     "a" + wideCharacters(14),
     {"a" + wideCharacters(9), wideCharacters(5) + "a.txt", "a" + wideCharacters(9),
      wideCharacters(5) + "b.txt", "Filename: a" + wideCharacters(4), wideCharacters(10), "|"}},
};

class WrappedListingTest : public CompletionListingTest,
                           public ::testing::WithParamInterface<WrappedListing> {};

TEST_P(WrappedListingTest, FollowsTheLineAndTheLineFollowsIt)
{
    const WrappedListing& row = GetParam();
    writeFile(row.typed + "a.txt", "a\r\n");
    writeFile(row.typed + "b.txt", "b\r\n");
    terminal.resize(20);
    ASSERT_TRUE(terminal.waitForLine("the extension!", "the extension!")) << terminal.screen();
    pressTabTwice(row.typed);
    terminal.type("|");
    std::string rows;
    for (const std::string& shown : row.rows) {
        rows += (rows.empty() ? "" : "\n") + shown;
    }
    ASSERT_TRUE(terminal.waitFor(rows)) << terminal.screen();
    terminal.press("BSpace");
    terminal.type("b");
    terminal.press("Tab");
    terminal.press("Enter");
    ASSERT_TRUE(terminal.waitFor("Conversion complete!")) << terminal.screen();
    EXPECT_EQ(readFile("LinText.txt"), "b\n");
}

INSTANTIATE_TEST_SUITE_P(Table, WrappedListingTest, ::testing::ValuesIn(wrappedListings),
                         corvale::test_support::rowName);

// Past 100 names Tab asks first: y, Y and Space answer yes, as readline takes them, any other
// key no; a key typed right after the answer is read after it, not lost.
struct ListingAnswer {
    const char* name;
    const char* key;
    bool lists;
};

class ListingAnswerTest : public CompletionListingTest,
                          public ::testing::WithParamInterface<ListingAnswer> {};

TEST_P(ListingAnswerTest, AsksBeforeListingMoreThanAHundred)
{
    fs::create_directory("many");
    for (int number = 1; number <= 150; ++number) {
        writeFile("many/file" + std::to_string(number) + ".txt", "");
    }
    pressTabTwice("many/");
    ASSERT_TRUE(terminal.waitFor("Display all 150 possibilities? (y or n)")) << terminal.screen();
    terminal.type(std::string(GetParam().key) + "x");
    ASSERT_TRUE(terminal.waitFor("Filename: many/filex")) << terminal.screen();
    EXPECT_EQ(terminal.screen().find("file150.txt") != std::string::npos, GetParam().lists)
        << terminal.screen();
}

const ListingAnswer listingAnswers[] = {
    {"No", "n", false},
    {"LowerY", "y", true},
    {"UpperY", "Y", true},
    {"Space", " ", true},
};

INSTANTIATE_TEST_SUITE_P(Answers, ListingAnswerTest, ::testing::ValuesIn(listingAnswers),
                         corvale::test_support::rowName);

// A listing longer than the screen stops at "--More--" after a screenful less a row, as
// readline's: Space shows the next screenful, Enter one row more, q none; the line comes back
// after it.
struct PagedListing {
    const char* name;
    const char* key;
    // The last name shown once the key is taken, then the first not shown (61 for none).
    int lastShown;
    int firstNotShown;
    // Whether "--More--" asks again after it; q answers it.
    bool asksAgain;
};

class PagedListingTest : public CompletionListingTest,
                         public ::testing::WithParamInterface<PagedListing> {};

TEST_P(PagedListingTest, StopsAtMoreWhenLongerThanTheScreen)
{
    // One to a row of the 100 columns, 60 of them on a screen of 50 rows.
    const auto nameOf = [](int number) {
        return "paged-name-" + std::to_string(number + 100) + "-" + std::string(60, 'x') + ".txt";
    };
    for (int number = 1; number <= 60; ++number) {
        writeFile(nameOf(number), "");
    }
    pressTabTwice("paged");
    ASSERT_TRUE(terminal.waitFor("--More--")) << terminal.screen();
    EXPECT_NE(terminal.screen().find(nameOf(49)), std::string::npos) << terminal.screen();
    EXPECT_EQ(terminal.screen().find(nameOf(50)), std::string::npos) << terminal.screen();
    terminal.type(GetParam().key);
    if (GetParam().asksAgain) {
        terminal.type("q");
    }
    terminal.type("|");
    ASSERT_TRUE(terminal.waitFor("Filename: paged-name-1|")) << terminal.screen();
    const std::string screen = terminal.screen();
    EXPECT_NE(screen.find(nameOf(GetParam().lastShown)), std::string::npos) << screen;
    if (GetParam().firstNotShown <= 60) {
        EXPECT_EQ(screen.find(nameOf(GetParam().firstNotShown)), std::string::npos) << screen;
    }
    EXPECT_EQ(screen.find("--More--"), std::string::npos) << screen;
}

const PagedListing pagedListings[] = {
    {"SpaceShowsTheNextScreenful", " ", 60, 61, false},
    {"EnterShowsOneRowMore", "\r", 50, 51, true},
    {"QShowsNoMore", "q", 49, 50, false},
};

INSTANTIATE_TEST_SUITE_P(Answers, PagedListingTest, ::testing::ValuesIn(pagedListings),
                         corvale::test_support::rowName);

// One long name does not widen the columns of the short ones; it has lines of its own.
TEST_F(CompletionListingTest, ListsALongNameApartFromTheShortOnes)
{
    for (int number = 1; number <= 20; ++number) {
        writeFile("name-number-" + std::to_string(number) + ".txt", "");
    }
    const std::string longName = "name-" + std::string(240, 'l') + ".txt";
    writeFile(longName, "");
    pressTabTwice("name-");
    ASSERT_TRUE(terminal.waitFor("name-number-9.txt")) << terminal.screen();
    std::size_t rowsOfShortNames = 0;
    std::istringstream lines(terminal.screen());
    for (std::string line; std::getline(lines, line);) {
        rowsOfShortNames += line.starts_with("name-number-") ? 1U : 0U;
    }
    EXPECT_LE(rowsOfShortNames, 4U) << terminal.screen();
    EXPECT_NE(terminal.screen().find("name-lllll"), std::string::npos) << terminal.screen();
}

// Keys at a prompt as bash's line editing takes them: Ctrl and Alt with Left and Right move by
// words, Delete deletes, and the keys a line has no use for change nothing; no byte of their
// sequences is typed. Each row is typed at the name's prompt (and, for the keys that change
// nothing, at the menu's), then Enter: the screen shows the line read, and the name converts.
struct KeyRow {
    const char* name;
    std::string typed;
    // Keys as tmux names them, then what is typed after them.
    std::vector<std::string> keys;
    std::string typedAfter;
    std::string line;
    // Whether the row means anything at the menu, where it changes nothing of "1".
    bool atTheMenuToo = false;
};

// The built program at its menu on a tmux screen, in a scratch folder with the files the rows
// name.
template <typename Base> class OnTmuxScreen : public Base {
protected:
    void SetUp() override
    {
        if (const char* why = whyNoEditingOnTmux(); why != nullptr) {
            GTEST_SKIP() << why;
        }
        writeFile("New Text Document.txt", "ab\r\n");
        writeFile("notes.txt", "x\r\n");
        ASSERT_TRUE(terminal.start());
        ASSERT_TRUE(terminal.waitFor("Enter Selection:")) << terminal.screen();
    }

    void pressAll(const std::vector<std::string>& keys)
    {
        for (const std::string& key : keys) {
            terminal.press(key);
        }
    }

    ScratchDirectory scratch;
    TmuxScreen terminal;
};

class KeysTest : public OnTmuxScreen<::testing::TestWithParam<KeyRow>> {};

TEST_P(KeysTest, DoWhatBashDoesAndTypeNothingElse)
{
    const KeyRow& row = GetParam();
    if (row.atTheMenuToo) {
        terminal.type("1");
        pressAll(row.keys);
        terminal.press("Enter");
    } else {
        terminal.type("1");
        terminal.press("Enter");
    }
    ASSERT_TRUE(terminal.waitFor("Filename:")) << terminal.screen();
    // The file the line names, made where the fixture has none of that name.
    std::string named = row.line;
    named.erase(named.find('|'), 1);
    if (!fs::exists(named)) {
        writeFile(named, "k\r\n");
    }
    writeFile("expected.txt", named == "notes.txt"               ? "x\n"
                              : named == "New Text Document.txt" ? "ab\n"
                                                                 : "k\n");
    terminal.type(row.typed);
    pressAll(row.keys);
    // A mark where the cursor is, taken away again before Enter.
    terminal.type(row.typedAfter + "|");
    ASSERT_TRUE(terminal.waitFor("Filename: " + row.line)) << terminal.screen();
    EXPECT_EQ(terminal.lastLineWith("Filename:"), "Filename: " + row.line);
    terminal.press("BSpace");
    terminal.press("Enter");
    ASSERT_TRUE(terminal.waitFor("File saved as LinText.txt.")) << terminal.screen();
    EXPECT_EQ(readFile("LinText.txt"), readFile("expected.txt"));
}

const std::vector<std::string> keysWithoutUse = {"PPage",  "NPage",   "IC",     "F1",    "F5",
                                                 "F12",    "C-Up",    "C-Down", "S-Up",  "S-Down",
                                                 "S-Left", "S-Right", "M-Up",   "M-Down"};

const KeyRow keyRows[] = {
    {"CtrlLeftMovesAWordBack",
     "Text Document.txt",
     {"C-Left", "C-Left", "C-Left"},
     "New ",
     "New |Text Document.txt"},
    {"AltLeftMovesAWordBack",
     "Text Document.txt",
     {"M-Left", "M-Left", "M-Left"},
     "New ",
     "New |Text Document.txt"},
    {"CtrlRightMovesAWordOn",
     "New Document.txt",
     {"Home", "C-Right"},
     " Text",
     "New Text| Document.txt"},
    {"AltRightMovesAWordOn",
     "New Document.txt",
     {"Home", "M-Right"},
     " Text",
     "New Text| Document.txt"},
    {"DeleteDeletesTheKeyUnderTheCursor", "notes.txtx", {"Left", "DC"}, "", "notes.txt|"},
    {"CtrlDInALineDeletesTheKeyUnderTheCursor", "notes.txtx", {"Left", "C-d"}, "", "notes.txt|"},
    {"KeysWithoutUseChangeNothing", "notes.txt", keysWithoutUse, "", "notes.txt|", true},
};

INSTANTIATE_TEST_SUITE_P(Table, KeysTest, ::testing::ValuesIn(keyRows),
                         corvale::test_support::rowName);

// Keys that libedit's own functions take otherwise than readline: words of letters and digits
// alone, Ctrl-U to the start of the line, undo.
const KeyRow readlineKeyRows[] = {
    {"AltBackspaceDeletesAWordOfLettersAndDigits",
     "report-2024.txt",
     {"M-BSpace"},
     "",
     "report-2024.|"},
    {"AltDDeletesAWordOfLettersAndDigits", "abc.def ghi", {"C-a", "M-d"}, "", "|.def ghi"},
    {"CtrlUDeletesToTheStartOfTheLine", "abc def", {"Left", "Left", "C-u"}, "", "|ef"},
    {"CtrlUnderscoreUndoesADeletion", "notes.txt", {"M-BSpace", "C-_"}, "", "notes.txt|"},
    {"CtrlUnderscoreUndoesOneChangeAtATime",
     "notes.txt",
     {"M-BSpace", "M-BSpace", "C-_"},
     "",
     "notes.|"},
    {"CtrlUnderscoreUndoesWhatWasTypedAsOne",
     "notes.txt",
     {"Left", "C-_", "C-_"},
     "notes.txt",
     "notes.txt|"},
};

INSTANTIATE_TEST_SUITE_P(Readline, KeysTest, ::testing::ValuesIn(readlineKeyRows),
                         corvale::test_support::rowName);

// The same keys given to bash's own line editing (read -e) read the same line, where bash acts on
// them (it types some of the sequences of the keys without use into the line).
class BashKeysTest : public ::testing::TestWithParam<KeyRow> {
protected:
    ScratchDirectory scratch;
    TmuxScreen terminal;
};

TEST_P(BashKeysTest, ReadTheLineBashReads)
{
    if (!corvale::test_support::onPath("tmux") || !corvale::test_support::onPath("bash")) {
        GTEST_SKIP() << "tmux and bash (Debian: tmux, bash) are needed";
    }
    const KeyRow& row = GetParam();
    ASSERT_TRUE(terminal.start("bash --norc --noprofile -c 'read -e -p \"Filename: \" name; "
                               "printf %s \"$name\" > read.txt; echo bash-has-read'"));
    ASSERT_TRUE(terminal.waitFor("Filename:")) << terminal.screen();
    terminal.type(row.typed);
    for (const std::string& key : row.keys) {
        terminal.press(key);
    }
    terminal.type(row.typedAfter + "|");
    terminal.press("Enter");
    // bash says so once the line it read is in the file.
    ASSERT_TRUE(terminal.waitFor("bash-has-read")) << terminal.screen();
    ASSERT_TRUE(terminal.waitFor("Filename: " + row.line)) << terminal.screen();
    EXPECT_EQ(readFile("read.txt"), row.line);
}

INSTANTIATE_TEST_SUITE_P(Table, BashKeysTest,
                         ::testing::Values(keyRows[0], keyRows[1], keyRows[2], keyRows[3],
                                           keyRows[4]),
                         corvale::test_support::rowName);

INSTANTIATE_TEST_SUITE_P(Readline, BashKeysTest, ::testing::ValuesIn(readlineKeyRows),
                         corvale::test_support::rowName);

// Ctrl-R searches the earlier answers at the prompt as readline's reverse search does, row by
// row as bash's read -e shows it with the same answers before, and leaves the cursor where bash
// does. A step presses a key as tmux names it, or types what follows "=".
struct SearchStep {
    std::string key;
    std::string row;
};

const std::vector<std::string> earlierAnswers = {"notes.txt2", "report-1", "notes.txt3"};

const std::vector<SearchStep> searchSteps = {
    {"C-r", "(reverse-i-search)`':"},
    {"=txt", "(reverse-i-search)`txt': notes.txt3"},
    {"C-r", "(reverse-i-search)`txt': notes.txt2"},
    {"C-r", "(failed reverse-i-search)`txt': notes.txt2"},
    {"BSpace", "(failed reverse-i-search)`tx': notes.txt2"},
    {"C-g", "Filename:"},
    {"C-r", "(reverse-i-search)`':"},
    {"=port", "(reverse-i-search)`port': report-1"},
    {"Left", ""},
    {"=|", "Filename: r|eport-1"},
};

// Takes the steps on `terminal`, at the name's prompt; ends with the line "Filename: r|eport-1".
void takeSearchSteps(TmuxScreen& terminal)
{
    for (const SearchStep& step : searchSteps) {
        if (step.key.starts_with("=")) {
            terminal.type(step.key.substr(1));
        } else {
            terminal.press(step.key);
        }
        if (!step.row.empty()) {
            const std::string shownBy =
                step.row.starts_with("Filename:") ? "Filename:" : "search)`";
            ASSERT_TRUE(terminal.waitForLine(shownBy, step.row)) << step.key << "\n"
                                                                 << terminal.screen();
        }
    }
}

TEST_F(KeysTest, CtrlRSearchesTheEarlierAnswersAsReadline)
{
    terminal.type("1");
    terminal.press("Enter");
    for (std::size_t answered = 0; answered < earlierAnswers.size(); ++answered) {
        ASSERT_TRUE(terminal.waitFor("Filename:", answered + 1)) << terminal.screen();
        terminal.type(earlierAnswers[answered]);
        terminal.press("Enter");
    }
    ASSERT_TRUE(terminal.waitFor("Filename:", earlierAnswers.size() + 1)) << terminal.screen();
    ASSERT_NO_FATAL_FAILURE(takeSearchSteps(terminal));
    writeFile("report-1", "r\r\n");
    pressAll({"BSpace", "Enter"});
    ASSERT_TRUE(terminal.waitFor("File saved as LinText.txt.")) << terminal.screen();
    EXPECT_EQ(readFile("LinText.txt"), "r\n");
}

// A search row that fills its screen row exactly leaves the cursor on that row, as a terminal
// does, so that redrawing it clears from there and no earlier output above it.
TEST_F(KeysTest, ASearchRowThatFillsItsRowClearsNothingAboveIt)
{
    const std::string row = "(reverse-i-search)`': ";
    terminal.resize(static_cast<int>(row.size()));
    terminal.type("1");
    terminal.press("Enter");
    ASSERT_TRUE(terminal.waitFor("Filename:")) << terminal.screen();
    terminal.press("C-r");
    terminal.type("x");
    ASSERT_TRUE(terminal.waitFor("(failed reverse-i-sear")) << terminal.screen();
    terminal.press("C-g");
    terminal.type("notes.txt|");
    ASSERT_TRUE(terminal.waitFor("Filename: notes.txt|")) << terminal.screen();
    EXPECT_FALSE(terminal.lastLineWith("e extension!").empty()) << terminal.screen();
    pressAll({"BSpace", "Enter"});
    ASSERT_TRUE(terminal.waitFor("Conversion complete!")) << terminal.screen();
    EXPECT_EQ(readFile("LinText.txt"), "x\n");
}

TEST(BashSearchTest, ReadsTheRowsBashShows)
{
    if (!corvale::test_support::onPath("tmux") || !corvale::test_support::onPath("bash")) {
        GTEST_SKIP() << "tmux and bash (Debian: tmux, bash) are needed";
    }
    ScratchDirectory scratch;
    TmuxScreen terminal;
    std::string earlier;
    for (const std::string& answer : earlierAnswers) {
        earlier += "history -s " + answer + "; ";
    }
    ASSERT_TRUE(terminal.start("bash --norc --noprofile -c 'set -o history; " + earlier +
                               "read -e -p \"Filename: \" name; printf %s \"$name\" > read.txt; "
                               "echo bash-has-read'"));
    ASSERT_TRUE(terminal.waitFor("Filename:")) << terminal.screen();
    ASSERT_NO_FATAL_FAILURE(takeSearchSteps(terminal));
    terminal.press("Enter");
    ASSERT_TRUE(terminal.waitFor("bash-has-read")) << terminal.screen();
    EXPECT_EQ(readFile("read.txt"), "r|eport-1");
}

// A letter and the combining mark after it (e and U+0301, a decomposed é) are one character to
// the keys, as to bash's: moved over and deleted whole, so that "cafe\u0301.txt" loses its é
// and reads "caf.txt".
struct MarkedRow {
    const char* name;
    std::vector<std::string> keys;
};

const MarkedRow markedRows[] = {
    {"RightMovesOverTheMark", {"Home", "Right", "Right", "Right", "Right", "BSpace"}},
    {"DeleteTakesTheMark", {"Home", "Right", "Right", "Right", "DC"}},
    {"LeftMovesOverTheMark", {"Left", "Left", "Left", "Left", "Left", "DC"}},
};

const std::string markedName = "cafe\u0301.txt";

class MarkedKeysTest : public OnTmuxScreen<::testing::TestWithParam<MarkedRow>> {};

TEST_P(MarkedKeysTest, TakeALetterAndItsMarkAsOne)
{
    writeFile("caf.txt", "k\r\n");
    terminal.type("1");
    terminal.press("Enter");
    ASSERT_TRUE(terminal.waitFor("Filename:")) << terminal.screen();
    terminal.type(markedName);
    pressAll(GetParam().keys);
    terminal.press("Enter");
    ASSERT_TRUE(terminal.waitFor("File saved as LinText.txt.")) << terminal.screen();
    EXPECT_EQ(readFile("LinText.txt"), "k\n");
}

INSTANTIATE_TEST_SUITE_P(Table, MarkedKeysTest, ::testing::ValuesIn(markedRows),
                         corvale::test_support::rowName);

class BashMarkedKeysTest : public ::testing::TestWithParam<MarkedRow> {
protected:
    ScratchDirectory scratch;
    TmuxScreen terminal;
};

TEST_P(BashMarkedKeysTest, ReadTheLineBashReads)
{
    if (!corvale::test_support::onPath("tmux") || !corvale::test_support::onPath("bash")) {
        GTEST_SKIP() << "tmux and bash (Debian: tmux, bash) are needed";
    }
    ASSERT_TRUE(terminal.start("bash --norc --noprofile -c 'read -e -p \"Filename: \" name; "
                               "printf %s \"$name\" > read.txt; echo bash-has-read'"));
    ASSERT_TRUE(terminal.waitFor("Filename:")) << terminal.screen();
    terminal.type(markedName);
    for (const std::string& key : GetParam().keys) {
        terminal.press(key);
    }
    terminal.press("Enter");
    ASSERT_TRUE(terminal.waitFor("bash-has-read")) << terminal.screen();
    EXPECT_EQ(readFile("read.txt"), "caf.txt");
}

INSTANTIATE_TEST_SUITE_P(Table, BashMarkedKeysTest, ::testing::ValuesIn(markedRows),
                         corvale::test_support::rowName);

// A name that is not UTF-8 (caf\xe9.txt) is none libedit's line of characters can hold: Tab
// writes it as ls shows it on a terminal, the screen shows that line, and Enter reads the name's
// bytes from it. A step presses a key as tmux names it, or types what follows "=".
struct ByteNameRow {
    const char* name;
    std::vector<std::string> steps;
    // The line shown once the steps are taken, a | where the cursor is; and a row of the listing
    // shown on the way, where the steps list the names.
    std::string line;
    std::string listed;
};

const ByteNameRow byteNameRows[] = {
    {"TabCompletesAsLsShowsIt", {"=ca", "Tab"}, "'caf'$'\\351''.txt'|", ""},
    {"TabTwiceListsAndCompletesFurther",
     {"=caf", "Tab", "Tab", "=t", "Tab"},
     "'caf'$'\\351''.txt'|",
     "'caf'$'\\351''.md'  'caf'$'\\351''.txt'"},
    {"IntoAFolderThatIsNotUtf8",
     {"=d", "Tab", "=in", "Tab"},
     "'d'$'\\351''j'$'\\340''/inner.txt'|",
     ""},
};

class ByteNameTest : public OnTmuxScreen<::testing::TestWithParam<ByteNameRow>> {};

TEST_P(ByteNameTest, IsShownAsLsShowsItAndReadAsItsBytes)
{
    const ByteNameRow& row = GetParam();
    const bool inTheFolder = row.line.find("inner") != std::string::npos;
    fs::create_directory("d\xe9j\xe0");
    writeFile("d\xe9j\xe0/inner.txt", "in\r\n");
    writeFile("caf\xe9.txt", "k\r\n");
    if (!row.listed.empty()) {
        writeFile("caf\xe9.md", "md\r\n");
    }
    terminal.type("1");
    terminal.press("Enter");
    ASSERT_TRUE(terminal.waitFor("Filename:")) << terminal.screen();
    for (const std::string& step : row.steps) {
        if (step.starts_with("=")) {
            terminal.type(step.substr(1));
        } else {
            terminal.press(step);
        }
    }
    terminal.type("|");
    ASSERT_TRUE(terminal.waitFor("Filename: " + row.line)) << terminal.screen();
    EXPECT_EQ(terminal.lastLineWith("Filename:"), "Filename: " + row.line);
    if (!row.listed.empty()) {
        EXPECT_FALSE(terminal.lastLineWith(row.listed).empty()) << terminal.screen();
    }
    terminal.press("BSpace");
    terminal.press("Enter");
    ASSERT_TRUE(terminal.waitFor("File saved as LinText.txt.")) << terminal.screen();
    EXPECT_EQ(readFile("LinText.txt"), inTheFolder ? "in\n" : "k\n");
}

INSTANTIATE_TEST_SUITE_P(Table, ByteNameTest, ::testing::ValuesIn(byteNameRows),
                         corvale::test_support::rowName);

// Tab completes file names only where a file name is asked for: at the menu it is no key.
TEST_F(KeysTest, TabAtTheMenuCompletesNothing)
{
    terminal.type("no");
    terminal.press("Tab");
    terminal.type("|");
    ASSERT_TRUE(terminal.waitFor("Enter Selection:no|")) << terminal.screen();
    EXPECT_EQ(terminal.lastLineWith("Enter Selection:"), "Enter Selection:no|");
}

// Wide characters (CJK, an emoji) take two columns each: the cursor stays where the line has it.
TEST_F(KeysTest, TheCursorIsWhereTheLineIsBesideWideCharacters)
{
    terminal.type("1");
    terminal.press("Enter");
    ASSERT_TRUE(terminal.waitFor("Filename:")) << terminal.screen();
    terminal.type("x\u4e2d\u6587\U0001f389ab");
    pressAll({"Left", "Left", "Left"});
    terminal.type("|");
    pressAll({"Left", "Left", "Left"});
    terminal.type("#");
    ASSERT_TRUE(terminal.waitFor("#")) << terminal.screen();
    EXPECT_EQ(terminal.lastLineWith("Filename:"), "Filename: x#\u4e2d\u6587|\U0001f389ab");
    terminal.press("End");
    terminal.press("C-u");
    terminal.type("notes.txt");
    terminal.press("Enter");
    ASSERT_TRUE(terminal.waitFor("File saved as LinText.txt.")) << terminal.screen();
}

// A pasted line break does not end the line, nor does a key pasted act: the line is read when
// Enter is pressed, each break a blank of it.
TEST_F(KeysTest, APastedLineIsReadWhenEnterIsPressed)
{
    terminal.type("1");
    terminal.press("Enter");
    ASSERT_TRUE(terminal.waitFor("Filename:")) << terminal.screen();
    terminal.paste("notes.txt\n2\n");
    terminal.type("|");
    ASSERT_TRUE(terminal.waitFor("Filename: notes.txt 2 |")) << terminal.screen();
    EXPECT_FALSE(fs::exists("LinText.txt"));
    terminal.press("C-u");
    terminal.paste("no\ttes.txt");
    terminal.press("Home");
    terminal.type("|");
    ASSERT_TRUE(terminal.waitFor("Filename: |no tes.txt")) << terminal.screen();
    terminal.press("C-k");
    terminal.press("BSpace");
    terminal.type("notes.txt");
    terminal.press("Enter");
    ASSERT_TRUE(terminal.waitFor("File saved as LinText.txt.")) << terminal.screen();
    EXPECT_EQ(readFile("LinText.txt"), "x\n");
}

// With standard output piped (to a tee, say), the line is still edited on the terminal, and
// standard output still carries the dialogue and its prompts, with no byte of the editing.
TEST(PipedOutputTest, EditsWhereStandardOutputIsAPipe)
{
    if (const char* why = whyNoEditingOnTmux(); why != nullptr) {
        GTEST_SKIP() << why;
    }
    ScratchDirectory scratch;
    writeFile("notes.txt", "x\r\n");
    TmuxScreen terminal;
    ASSERT_TRUE(terminal.start(std::string(CORVALE_EXECUTABLE) +
                               " | tee dialogue.log; echo tee-has-ended"));
    const auto pressAll = [&terminal](const std::vector<std::string>& keys) {
        for (const std::string& key : keys) {
            terminal.press(key);
        }
    };
    ASSERT_TRUE(terminal.waitFor("Enter Selection:")) << terminal.screen();
    terminal.type("1");
    terminal.press("Enter");
    ASSERT_TRUE(terminal.waitFor("Filename:")) << terminal.screen();
    terminal.type("notez.txt");
    pressAll({"Left", "Left", "Left", "Left", "BSpace"});
    terminal.type("s|");
    ASSERT_TRUE(terminal.waitFor("Filename: notes|.txt")) << terminal.screen();
    terminal.press("BSpace");
    terminal.press("Enter");
    ASSERT_TRUE(terminal.waitFor("File saved as LinText.txt.")) << terminal.screen();
    ASSERT_TRUE(terminal.waitFor("Enter Selection:", 2)) << terminal.screen();
    terminal.type("2");
    terminal.press("Enter");
    ASSERT_TRUE(terminal.waitFor("tee-has-ended")) << terminal.screen();
    EXPECT_EQ(readFile("LinText.txt"), "x\n");
    const std::string logged = readFile("dialogue.log");
    EXPECT_NE(logged.find("NOTE:Please include the extension!\nFilename: \nConversion complete!"),
              std::string::npos)
        << logged;
    EXPECT_EQ(logged.find('\033'), std::string::npos) << logged;
}

// After the window is resized, the screen shows the line that is read, also a wrapped one, and
// the output before it stays.
struct Resize {
    const char* name;
    std::string file;
    int columns;
};

class ResizeTest : public OnTmuxScreen<::testing::TestWithParam<Resize>> {};

TEST_P(ResizeTest, RedrawsTheLineForTheNewWidth)
{
    const Resize& resize = GetParam();
    writeFile(resize.file, "resized\r\n");
    terminal.type("1");
    terminal.press("Enter");
    ASSERT_TRUE(terminal.waitFor("Filename:")) << terminal.screen();
    terminal.type(resize.file + "t");
    ASSERT_TRUE(terminal.waitFor(".txtt")) << terminal.screen();
    terminal.resize(resize.columns);
    terminal.press("BSpace");
    // The last row the line takes at the new width, as it is once the key is taken.
    const std::string line = "Filename: " + resize.file;
    const auto columns = static_cast<std::size_t>(resize.columns);
    const std::string lastRow = line.substr(line.size() / columns * columns);
    ASSERT_TRUE(terminal.waitForLine(".txt", lastRow)) << terminal.screen();
    EXPECT_EQ(terminal.screen().find(".txtt"), std::string::npos) << terminal.screen();
    EXPECT_NE(terminal.screen().find("NOTE:Please include the extension!"), std::string::npos)
        << terminal.screen();
    terminal.press("Enter");
    ASSERT_TRUE(terminal.waitFor("File saved as LinText.txt.")) << terminal.screen();
    EXPECT_EQ(readFile("LinText.txt"), "resized\n");
}

const Resize resizes[] = {
    {"ShortLineNarrower", "notes2.txt", 60},
    {"ShortLineWider", "notes2.txt", 120},
    {"WrappedLineNarrower", std::string(70, 'n') + ".txt", 60},
};

INSTANTIATE_TEST_SUITE_P(Table, ResizeTest, ::testing::ValuesIn(resizes),
                         corvale::test_support::rowName);

}  // namespace
