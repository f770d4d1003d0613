#include "test_support.h"

#include <array>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <iterator>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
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

bool setInodeFlag(const std::filesystem::path& path, int flag, bool on)
{
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    bool set = false;
    if (file >= 0 && ::ioctl(file, FS_IOC_GETFLAGS, &flags) == 0) {
        flags = on ? flags | flag : flags & ~flag;
        set = ::ioctl(file, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (file >= 0) {
        ::close(file);
    }
    return set;
}

bool stopAtFirstWrite(const std::function<void()>& work,
                      const std::function<void(int)>& atFirstWrite)
{
    std::promise<int> listening;
    std::thread worker([&] {
        std::array filter{
            sock_filter BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            sock_filter BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 2, 0),
            sock_filter BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pwrite64, 1, 0),
            sock_filter BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            sock_filter BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        };
        const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
        // Only this thread is filtered, and the filter goes with it.
        const int listener =
            ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
                ? static_cast<int>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                                             SECCOMP_FILTER_FLAG_NEW_LISTENER, &program))
                : -1;
        listening.set_value(listener);
        if (listener >= 0) {
            work();
        }
    });
    const int listener = listening.get_future().get();
    if (listener < 0) {
        worker.join();
        return false;
    }
    // Answers every stopped call until the thread has ended, and the filter with it.
    bool seen = false;
    for (pollfd waiting{listener, POLLIN, 0};
         ::poll(&waiting, 1, -1) > 0 && (waiting.revents & POLLIN) != 0;) {
        seccomp_notif call{};
        if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) {
            continue;
        }
        const int file = static_cast<int>(call.data.args[0]);
        struct stat status {};
        if (!seen && file > STDERR_FILENO && ::fstat(file, &status) == 0 &&
            S_ISREG(status.st_mode)) {
            seen = true;
            atFirstWrite(file);
        }
        seccomp_notif_resp answer{};
        answer.id = call.id;
        answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
    }
    worker.join();
    ::close(listener);
    return true;
}

}  // namespace corvale::testing
