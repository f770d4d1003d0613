#include "test_support.h"

#include <array>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvale::testing {

ScratchDirectory::ScratchDirectory() : previous(std::filesystem::current_path())
{
    std::string pattern = (std::filesystem::temp_directory_path() / "corvale-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a scratch directory");
    }
    directory = pattern;
    std::filesystem::current_path(directory);
}

ScratchDirectory::~ScratchDirectory()
{
    std::error_code ignored;
    std::filesystem::current_path(previous, ignored);
    std::filesystem::permissions(directory, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(directory, ignored);
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    if (file.peek() != std::ifstream::traits_type::eof()) {
        content << file.rdbuf();
    }
    return content.str();
}

std::size_t entriesIn(const std::filesystem::path& directory)
{
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(directory),
                                                  std::filesystem::directory_iterator()));
}

void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void makeSparseFile(const std::filesystem::path& path, off_t size)
{
    writeFile(path, "");
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size));
}

bool limitFileSize(rlim_t bytes)
{
    const rlimit limit{bytes, bytes};
    return std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

pid_t startProgram(int input)
{
    const pid_t child = ::fork();
    if (child == 0) {
        // Signals that dump core are sent on purpose; no core file is wanted.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        const int nowhere = ::open("/dev/null", O_WRONLY);
        if (::dup2(input, STDIN_FILENO) < 0 || ::dup2(nowhere, STDOUT_FILENO) < 0) {
            ::_exit(127);
        }
        ::close_range(STDERR_FILENO + 1, ~0U, 0);
        ::execl(CORVALE_EXECUTABLE, CORVALE_EXECUTABLE, nullptr);
        ::_exit(127);
    }
    return child;
}

bool passesInChild(const std::function<bool()>& check)
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) {
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

MountedRun runWithOwnMounts(const std::function<bool()>& mount,
                            const std::function<std::string()>& check)
{
    constexpr int cannotMount = 2;
    std::array<int, 2> report{};
    if (::pipe(report.data()) != 0) {
        return {true, "no pipe for the child's report"};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || !mount()) {
            ::_exit(cannotMount);
        }
        const std::string problems = check();
        static_cast<void>(::write(report[1], problems.data(), problems.size()));
        ::_exit(0);
    }
    ::close(report[1]);
    MountedRun run;
    std::array<char, 256> chunk{};
    for (ssize_t got = 0; (got = ::read(report[0], chunk.data(), chunk.size())) > 0;) {
        run.problems.append(chunk.data(), static_cast<std::size_t>(got));
    }
    ::close(report[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return {true, "the child did not end normally"};
    }
    run.mounted = WEXITSTATUS(status) != cannotMount;
    return run;
}

}  // namespace corvale::testing
