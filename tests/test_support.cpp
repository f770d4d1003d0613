#include "test_support.h"

#include "corvale/system/file_descriptor.h"
#include "dialogue/failure_report.h"

#include <acl/libacl.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <initializer_list>
#include <iterator>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace corvale::test_support {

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

std::string widenedToUtf16(const std::string& text, bool utf16)
{
    if (!utf16) {
        return text;
    }
    std::string units;
    for (const char letter : text) {
        units += letter;
        units += '\0';
    }
    return units;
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

std::string signalName(int signal)
{
    const char* name = ::sigabbrev_np(signal);
    return name != nullptr ? name : std::to_string(signal);
}

Holding holdingFor(Source source)
{
    return source == Source::unnamedFile ? Holding::besideWherePossible : Holding::apart;
}

std::string sourceName(Source source)
{
    return source == Source::temporaryFolder ? "TemporaryFolder" : "UnnamedFile";
}

std::optional<SaveInProgress> begunWith(const std::string& name, const std::string& text,
                                        Source source)
{
    Outcome<SaveInProgress, SaveProblem> begun = SaveInProgress::begin(name, holdingFor(source));
    if (!begun.ok() ||
        !begun.value().write({reinterpret_cast<const std::byte*>(text.data()), text.size()}).ok()) {
        return std::nullopt;
    }
    return std::move(begun.value());
}

std::optional<SaveInProgress> loadedFor(const std::string& output, const std::string& input,
                                        SaveOutcome& begun, Source source)
{
    const Outcome<OpenedFile> opened = openRegularFile(input);
    if (!opened.ok()) {
        ADD_FAILURE() << input << " does not open";
        return std::nullopt;
    }
    Outcome<SaveInProgress, SaveProblem> save = SaveInProgress::begin(output, holdingFor(source));
    if (!save.ok()) {
        begun = save.problem();
        return std::nullopt;
    }
    const std::string bytes = readAll(::dup(opened.value().file.get()));
    if (const Outcome<void, SaveProblem> written =
            save.value().write({reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()});
        !written.ok()) {
        ADD_FAILURE() << input << " could not be written to the save";
        begun = written.problem();
        return std::nullopt;
    }
    return std::move(save.value());
}

SaveOutcome saveText(const std::string& name, Source source, const std::string& text)
{
    Outcome<SaveInProgress, SaveProblem> begun = SaveInProgress::begin(name, holdingFor(source));
    if (!begun.ok()) {
        return begun.problem();
    }
    SaveInProgress& save = begun.value();
    if (const Outcome<void, SaveProblem> written =
            save.write({reinterpret_cast<const std::byte*>(text.data()), text.size()});
        !written.ok()) {
        return written.problem();
    }
    return asSaveOutcome(save.commit());
}

SaveOutcome asSaveOutcome(const Outcome<SaveMade, SaveProblem>& committed)
{
    if (!committed.ok()) {
        return committed.problem();
    }
    return {};
}

std::string describe(const SaveOutcome& outcome)
{
    if (outcome.ok()) {
        return "saved";
    }
    if (outcome.problem().kind == SaveProblem::Kind::notRegularFile) {
        return "not a regular file";
    }
    return reason(outcome.error());
}

std::string describe(const Outcome<SaveMade, SaveProblem>& committed)
{
    return describe(asSaveOutcome(committed));
}

std::string reason(int error)
{
    return std::system_category().message(error);
}

struct stat statusOf(const std::filesystem::path& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        throw std::runtime_error("cannot stat " + path.string());
    }
    return status;
}

blkcnt_t settledBlocksOf(const std::filesystem::path& path)
{
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    const bool settled = file >= 0 && ::fdatasync(file) == 0 && ::fstat(file, &status) == 0;
    if (file >= 0) {
        ::close(file);
    }
    if (!settled) {
        throw std::runtime_error("cannot settle " + path.string());
    }
    return status.st_blocks;
}

std::string aclOf(const std::filesystem::path& path)
{
    if (acl_extended_file(path.c_str()) != 1) {
        return "";
    }
    acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    char* text = acl_to_any_text(acl, nullptr, ',', TEXT_ABBREVIATE);
    std::string result = text != nullptr ? text : "?";
    acl_free(text);
    acl_free(acl);
    return result;
}

void setAcl(const std::filesystem::path& path, const char* text, acl_type_t type)
{
    acl_t acl = acl_from_text(text);
    const bool set = acl != nullptr && acl_set_file(path.c_str(), type, acl) == 0;
    acl_free(acl);
    if (!set) {
        throw std::runtime_error(std::string("cannot set the ACL ") + text);
    }
}

std::string attributeOf(const std::filesystem::path& path, const char* name)
{
    std::array<char, 256> value{};
    const ssize_t size = ::lgetxattr(path.c_str(), name, value.data(), value.size());
    return size < 0 ? "" : std::string(value.data(), static_cast<std::size_t>(size));
}

bool setFileSizeLimit(rlim_t bytes)
{
    const rlimit limit{bytes, bytes};
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

bool limitFileSize(rlim_t bytes)
{
    return std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && setFileSizeLimit(bytes);
}

bool limitAddressSpaceTo(std::size_t more)
{
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    statm >> pages;
    const rlim_t room = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + more;
    const rlimit limit{room, room};
    return statm && ::setrlimit(RLIMIT_AS, &limit) == 0;
}

std::string readAll(int descriptor)
{
    std::string text;
    std::array<char, 4096> chunk{};
    for (ssize_t got = 0; (got = ::read(descriptor, chunk.data(), chunk.size())) > 0;) {
        text.append(chunk.data(), static_cast<std::size_t>(got));
    }
    ::close(descriptor);
    return text;
}

namespace {

// In a forked child: becomes the built program with `arguments`, reading `input` and writing to
// `output` and `errors` (-1: the test's own standard error), after `justBefore` ran with those
// descriptors in place.
[[noreturn]] void becomeProgram(int input, int output, int errors,
                                const std::function<void()>& justBefore = {},
                                const std::vector<std::string>& arguments = {},
                                const std::function<int()>& inProcess = {})
{
    // Signals that dump core are sent on purpose; no core file is wanted.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    if (::dup2(input, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 ||
        (errors >= 0 && ::dup2(errors, STDERR_FILENO) < 0)) {
        ::_exit(127);
    }
    if (justBefore) {
        justBefore();
    }
    ::close_range(STDERR_FILENO + 1, ~0U, 0);
    if (inProcess) {
        ::_exit(inProcess());
    }
    execProgram(arguments);
    ::_exit(127);
}

// The arguments as execv takes them, ended by a null pointer.
std::vector<char*> argumentVector(const std::vector<std::string>& arguments)
{
    std::vector<char*> vector;
    vector.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) {
        vector.push_back(const_cast<char*>(argument.c_str()));
    }
    vector.push_back(nullptr);
    return vector;
}

// "`what`: REASON" for the errno value a call just set.
std::string failureOf(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// How many bytes the pipe `end` holds before a write to it waits.
std::size_t pipeCapacity(int end)
{
    return static_cast<std::size_t>(std::max(::fcntl(end, F_GETPIPE_SZ), 0));
}

}  // namespace

pid_t startChild(const std::function<void()>& inChild)
{
    const pid_t child = ::fork();
    if (child == 0) {
        // Whatever happens, the child never returns into the test suite, to run its rest there.
        try {
            inChild();
        } catch (...) {
            ::_exit(126);
        }
        ::_exit(127);
    }
    return child;
}

void execProgram(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{CORVALE_EXECUTABLE};
    if (underEmulator) {
        command.insert(command.begin(), CORVALE_EMULATOR);
    }
    command.insert(command.end(), arguments.begin(), arguments.end());
    ::execv(command[0].c_str(), argumentVector(command).data());
}

void execFromPath(const std::vector<std::string>& arguments)
{
    ::execvp(arguments.at(0).c_str(), argumentVector(arguments).data());
}

int waitForChild(pid_t child)
{
    int status = 0;
    while (child > 0 && ::waitpid(child, &status, 0) != child) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return child > 0 ? status : -1;
}

pid_t startProgram(int input)
{
    return startChild([input] { becomeProgram(input, ::open("/dev/null", O_WRONLY), -1); });
}

bool passesInChild(const std::function<bool()>& check)
{
    const int status = waitForChild(startChild([&check] { ::_exit(check() ? 0 : 1); }));
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Finished runWithPipes(const std::string& input, const char* outputFile, const char* inputFile,
                      const std::vector<const char*>& arguments, const std::function<void()>& setUp)
{
    std::array<int, 2> toChild{};
    std::array<int, 2> fromChild{};
    std::array<int, 2> errorsFromChild{};
    if (::pipe(toChild.data()) != 0 || ::pipe(fromChild.data()) != 0 ||
        ::pipe(errorsFromChild.data()) != 0) {
        return {-1, {}, {}};
    }
    // The input is written whole before the program starts, so that a program that ends without
    // reading it (after --help, say) cannot end the tests with SIGPIPE: the pipe is made to hold
    // it all.
    if (input.size() > pipeCapacity(toChild[1]) &&
        ::fcntl(toChild[1], F_SETPIPE_SZ, static_cast<int>(input.size())) < 0) {
        return {-1, {}, {}};
    }
    const bool written =
        ::write(toChild[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
    ::close(toChild[1]);
    if (!written) {
        return {-1, {}, {}};
    }
    const pid_t child = startChild([&] {
        becomeProgram(inputFile != nullptr ? ::open(inputFile, O_RDONLY | O_CLOEXEC) : toChild[0],
                      outputFile != nullptr ? ::open(outputFile, O_WRONLY | O_CLOEXEC)
                                            : fromChild[1],
                      errorsFromChild[1], setUp, {arguments.begin(), arguments.end()});
    });
    ::close(toChild[0]);
    ::close(fromChild[1]);
    ::close(errorsFromChild[1]);
    if (child < 0) {
        return {-1, {}, {}};
    }
    std::string output = readAll(fromChild[0]);
    std::string errors = readAll(errorsFromChild[0]);
    const int status = waitForChild(child);
    return {status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1, output, errors,
            status >= 0 && WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

std::string enterSmallFileSystem()
{
    if (::mkdir("small", 0755) != 0) {
        return failureOf("making the folder small");
    }
    if (::mount("tmpfs", "small", "tmpfs", 0, "size=64k") != 0) {
        return failureOf("mounting a tmpfs");
    }
    return ::chdir("small") == 0 ? "" : failureOf("entering the tmpfs");
}

namespace {

bool isMountRoot(const char* path)
{
    struct statx about {};
    return ::statx(AT_FDCWD, path, 0, STATX_BASIC_STATS, &about) == 0 &&
           (about.stx_attributes_mask & about.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// With the current folder outside the process's root, goes up by ".." to the root of the first
// mount on the way and makes it, and every mount under it, private; returns why not, or "".
std::string privatiseTheMountAbove(const std::string& what)
{
    // Deeper than any path can be: where the walk goes on that long it leads nowhere.
    constexpr int deepest = 4096;
    for (int steps = 0; !isMountRoot("."); ++steps) {
        if (steps == deepest) {
            return what + ": the current folder leads to no mount's root above /";
        }
        if (::chdir("..") != 0) {
            return failureOf(what + ", going up to the mount that holds /");
        }
    }
    return ::mount("none", ".", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
               ? ""
               : failureOf(what + ", on the mount that holds /");
}

// Makes every mount from the one that holds "/" down private in this process's new mount
// namespace, so that nothing mounted here is seen outside; returns why not, or "".
//
// In a chroot "/" is a folder inside a mount, not a mount's root, and that mount may be a shared
// peer of the one outside: whatever is attached in it before it is private, even "/" bound onto
// itself, appears outside as well. So that mount's root is reached from above instead: with the
// process's root moved onto the current folder for a moment, ".." leads out of the old root and
// up to it. Nothing is mounted on the way, and the old root and folder are taken back after.
std::string makeMountsPrivate()
{
    const std::string what = "keeping mounts private (mount --make-rprivate /)";
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
        return "";
    }
    if (errno != EINVAL) {
        return failureOf(what);
    }
    const FileDescriptor root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    const FileDescriptor folder(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root.isOpen() || !folder.isOpen()) {
        return failureOf(what + ", keeping hold of / and the current folder");
    }
    if (::chroot(".") != 0) {
        return failureOf(what + ", stepping out of /");
    }
    std::string why = ::fchdir(root.get()) == 0 ? privatiseTheMountAbove(what)
                                                : failureOf(what + ", stepping out of /");
    if (::fchdir(root.get()) != 0 || ::chroot(".") != 0 || ::fchdir(folder.get()) != 0) {
        return failureOf("returning to / and the current folder");
    }
    return why;
}

}  // namespace

MountedRun runWithOwnMounts(const std::function<std::string()>& mount,
                            const std::function<std::string()>& check)
{
    constexpr int cannotMount = 2;
    std::array<int, 2> report{};
    if (::pipe(report.data()) != 0) {
        return {"", "no pipe for the child's report"};
    }
    const pid_t child = startChild([&] {
        ::close(report[0]);
        std::string why;
        if (::unshare(CLONE_NEWNS) != 0) {
            why = failureOf("a mount namespace of its own (unshare)");
        } else if (why = makeMountsPrivate(); why.empty()) {
            why = mount();
        }
        const std::string said = why.empty() ? check() : why;
        static_cast<void>(::write(report[1], said.data(), said.size()));
        ::_exit(why.empty() ? 0 : cannotMount);
    });
    ::close(report[1]);
    MountedRun run;
    std::string said = readAll(report[0]);
    const int status = waitForChild(child);
    if (status < 0 || !WIFEXITED(status)) {
        return {"", "the child did not end normally"};
    }
    if (WEXITSTATUS(status) == cannotMount) {
        run.whyNotMounted = said.empty() ? "cannot be mounted here" : std::move(said);
    } else {
        run.problems = std::move(said);
    }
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

namespace {

// Has `systemCalls` of this thread, and of what it executes, wait for an answer on the
// descriptor returned (seccomp's user notification); -1 where that is not to be had.
int announceCalls(std::span<const long> systemCalls)
{
    std::vector<sock_filter> filter{
        sock_filter BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    auto toNotification = static_cast<unsigned char>(systemCalls.size());
    for (const long call : systemCalls) {
        filter.push_back(sock_filter BPF_JUMP(
            BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned int>(call), toNotification--, 0));
    }
    filter.push_back(sock_filter BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    filter.push_back(sock_filter BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
    const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        return -1;
    }
    return static_cast<int>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                                      SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

// Answers every announced call on `listener` until nobody is left to make one: with the errno
// value that `answer` gives for it, where that is not 0, instead of making the call.
void answerCalls(int listener, const std::function<int(const seccomp_notif&)>& answer)
{
    for (pollfd waiting{listener, POLLIN, 0};
         ::poll(&waiting, 1, -1) > 0 && (waiting.revents & POLLIN) != 0;) {
        seccomp_notif call{};
        if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) {
            continue;
        }
        seccomp_notif_resp response{};
        response.id = call.id;
        if (const int error = answer(call); error != 0) {
            response.error = -error;
        } else {
            response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        }
        // A call that a signal ended meanwhile has nobody to answer.
        ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
    }
    ::close(listener);
}

// Answers every announced call on `listener` by making it, after calling `atCall` with the file
// descriptor each was made on (its first argument).
void answerCalls(int listener, const std::function<void(int)>& atCall)
{
    answerCalls(listener, [&atCall](const seccomp_notif& call) {
        atCall(static_cast<int>(call.data.args[0]));
        return 0;
    });
}

// One byte with room for one file descriptor beside it, as passed over a Unix socket.
struct DescriptorMessage {
    DescriptorMessage() noexcept
    {
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
    }
    DescriptorMessage(const DescriptorMessage&) = delete;
    DescriptorMessage& operator=(const DescriptorMessage&) = delete;
    ~DescriptorMessage() = default;

    std::array<char, CMSG_SPACE(sizeof(int))> control{};

    char byte = 0;
    iovec data{&byte, 1};
    msghdr message{};
};

// In a child that is to become the program: hands the seccomp `listener` to the parent over
// `socket`, or ends the child with status 126 where there is none.
void sendListener(int socket, int listener)
{
    DescriptorMessage sent;
    cmsghdr* header = CMSG_FIRSTHDR(&sent.message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &listener, sizeof(int));
    if (listener < 0 || ::sendmsg(socket, &sent.message, 0) != 1) {
        ::_exit(126);
    }
}

// The listener a child handed over `socket` (sendListener); -1 where none came.
int receivedListener(int socket)
{
    DescriptorMessage received;
    int listener = -1;
    if (::recvmsg(socket, &received.message, 0) == 1 &&
        CMSG_FIRSTHDR(&received.message) != nullptr) {
        std::memcpy(&listener, CMSG_DATA(CMSG_FIRSTHDR(&received.message)), sizeof(int));
    }
    return listener;
}

}  // namespace

bool stopAtFirstWrite(const std::function<void()>& work,
                      const std::function<void(int)>& atFirstWrite)
{
    constexpr std::array writes{long{__NR_write}, long{__NR_pwrite64}};
    bool seen = false;
    return answerCallsOf(work, writes, [&](const AnnouncedCall& call) {
        const auto file = static_cast<int>(call.arguments[0]);
        struct stat status {};
        if (!seen && file > STDERR_FILENO && ::fstat(file, &status) == 0 &&
            S_ISREG(status.st_mode)) {
            seen = true;
            atFirstWrite(file);
        }
        return 0;
    });
}

int runStoppingAt(int input, long systemCall,
                  const std::function<bool(const std::string&)>& isTheFile,
                  const std::function<void(pid_t)>& atCall, const std::function<int()>& inProcess)
{
    std::array<int, 2> channel{};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel.data()) != 0) {
        return -1;
    }
    const pid_t child = startChild([&channel, input, systemCall, &inProcess] {
        becomeProgram(
            input, ::open("/dev/null", O_WRONLY), -1,
            [&channel, systemCall] {
                const int listener = announceCalls(std::span(&systemCall, 1));
                // The listener goes to the parent; the program itself never sees it.
                sendListener(channel[1], listener);
            },
            {}, inProcess);
    });
    ::close(channel[1]);
    const int listener = child > 0 ? receivedListener(channel[0]) : -1;
    ::close(channel[0]);
    if (listener >= 0) {
        bool stopped = false;
        answerCalls(listener, [&](int file) {
            std::array<char, 4096> target{};
            const std::string link =
                "/proc/" + std::to_string(child) + "/fd/" + std::to_string(file);
            const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
            if (!stopped && length > 0 &&
                isTheFile(std::string(target.data(), static_cast<std::size_t>(length)))) {
                stopped = true;
                atCall(child);
            }
        });
    }
    const int status = waitForChild(child);
    return listener >= 0 ? status : -1;
}

int runAnsweringCalls(std::span<const long> systemCalls,
                      const std::function<int(pid_t, const AnnouncedCall&)>& answer,
                      const std::function<int()>& inProcess)
{
    std::array<int, 2> channel{};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel.data()) != 0) {
        return -1;
    }
    const pid_t child = startChild([&channel, systemCalls, &inProcess] {
        becomeProgram(
            ::open("/dev/null", O_RDONLY), ::open("/dev/null", O_WRONLY), -1,
            [&channel, systemCalls] {
                const int listener = announceCalls(systemCalls);
                sendListener(channel[1], listener);
            },
            {}, inProcess);
    });
    ::close(channel[1]);
    const int listener = child > 0 ? receivedListener(channel[0]) : -1;
    ::close(channel[0]);
    if (listener >= 0) {
        answerCalls(listener, [&](const seccomp_notif& call) {
            AnnouncedCall announced{static_cast<long>(call.data.nr), {}};
            std::copy(std::begin(call.data.args), std::end(call.data.args),
                      announced.arguments.begin());
            return answer(child, announced);
        });
    }
    const int status = waitForChild(child);
    return listener >= 0 ? status : -1;
}

bool waitUntilAsleepInHandler(pid_t process, int signal)
{
    const std::string task =
        "/proc/" + std::to_string(process) + "/task/" + std::to_string(process) + "/";
    while (true) {
        std::ifstream status(task + "status");
        std::string line;
        std::string state;
        unsigned long long blocked = 0;
        while (std::getline(status, line)) {
            if (line.starts_with("State:")) {
                state = line.substr(line.find_first_not_of(" \t", 6));
            } else if (line.starts_with("SigBlk:")) {
                blocked = std::stoull(line.substr(7), nullptr, 16);
            }
        }
        if (state.empty() || state.starts_with("Z") || state.starts_with("X")) {
            return false;
        }
        // The handler holds the ending signals back while it runs; a sleep in a futex wait
        // there is its wait for a step.
        std::ifstream call(task + "syscall");
        long number = -1;
        call >> number;
        if ((blocked & (1ULL << (signal - 1))) != 0 && number == SYS_futex &&
            state.starts_with("S")) {
            return true;
        }
        static_cast<void>(::sched_yield());
    }
}

bool answerCallsOf(const std::function<void()>& work, std::span<const long> systemCalls,
                   const std::function<int(const AnnouncedCall&)>& answer)
{
    std::promise<int> listening;
    std::thread worker([&] {
        // Only this thread is filtered, and the filter goes with it.
        const int listener = announceCalls(systemCalls);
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
    answerCalls(listener, [&answer](const seccomp_notif& call) {
        AnnouncedCall announced{static_cast<long>(call.data.nr), {}};
        std::copy(std::begin(call.data.args), std::end(call.data.args),
                  announced.arguments.begin());
        return answer(announced);
    });
    worker.join();
    return true;
}

int failOneCall(const std::function<void()>& work, std::span<const long> systemCalls, int failing,
                int error, long* failedCall, int alsoFailing)
{
    int made = 0;
    const bool answered = answerCallsOf(work, systemCalls, [&](const AnnouncedCall& call) {
        const int number = made++;
        if (number == alsoFailing) {
            return error;
        }
        if (number != failing) {
            return 0;
        }
        if (failedCall != nullptr) {
            *failedCall = call.number;
        }
        return error;
    });
    return answered ? made : -1;
}

bool onPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= folders.size();) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        if (::access((folders.substr(start, end - start) + "/" + name).c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

bool runsQuietly(const std::vector<std::string>& arguments)
{
    const int status = waitForChild(startChild([&] {
        const int nowhere = ::open("/dev/null", O_WRONLY);
        if (::dup2(nowhere, STDOUT_FILENO) >= 0 && ::dup2(nowhere, STDERR_FILENO) >= 0) {
            execFromPath(arguments);
        }
    }));
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string outputOf(const std::vector<std::string>& arguments)
{
    std::array<int, 2> output{};
    if (::pipe2(output.data(), O_CLOEXEC) != 0) {
        return "";
    }
    const pid_t child = startChild([&] {
        const int nowhere = ::open("/dev/null", O_WRONLY);
        if (::dup2(output[1], STDOUT_FILENO) >= 0 && ::dup2(nowhere, STDERR_FILENO) >= 0) {
            execFromPath(arguments);
        }
    });
    ::close(output[1]);
    std::string shown;
    std::array<char, 4096> chunk{};
    for (ssize_t got = 0; (got = ::read(output[0], chunk.data(), chunk.size())) > 0;) {
        shown.append(chunk.data(), static_cast<std::size_t>(got));
    }
    ::close(output[0]);
    static_cast<void>(waitForChild(child));
    return shown;
}

namespace {

// Attaches `image` to a free loop device that lets itself go once it is no longer used, and
// sets `device` to its name; the reason where none could be had, else "". The device is kept open
// until the process ends, since with nobody using it, it would let go at once. Another process
// may claim the same free device first (tests run side by side): then another is asked for.
std::string attachToLoopDevice(const char* image, std::string& device)
{
    const int file = ::open(image, O_RDWR | O_CLOEXEC);
    if (file < 0) {
        return failureOf(std::string("opening ") + image);
    }
    constexpr int attempts = 100;
    std::string why;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        const int number = control >= 0 ? ::ioctl(control, LOOP_CTL_GET_FREE) : -1;
        if (number < 0) {
            why = failureOf("a free loop device (LOOP_CTL_GET_FREE)");
        }
        if (control >= 0) {
            ::close(control);
        }
        if (number < 0) {
            break;
        }
        device = "/dev/loop" + std::to_string(number);
        const int loop = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
        if (loop < 0 && errno != ENOENT) {
            why = failureOf("opening " + device);
            break;
        }
        loop_config config{};
        config.fd = static_cast<std::uint32_t>(file);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (loop >= 0 && ::ioctl(loop, LOOP_CONFIGURE, &config) == 0) {
            ::close(file);
            return "";
        }
        why = failureOf("attaching " + device);
        if (loop >= 0) {
            ::close(loop);
        }
        // Claimed by another process meanwhile, or removed again.
        if (errno != EBUSY && errno != ENXIO && errno != ENOENT) {
            break;
        }
    }
    ::close(file);
    device.clear();
    return why;
}

// How each file system is made and mounted here.
struct FileSystemMaker {
    const char* name;
    // The image's size in MiB: what its mkfs takes at the least, or a little more.
    off_t mebibytes;
    // The kernel's name for it, or nullptr where it is mounted through FUSE.
    const char* kernelType;
    std::vector<std::string> make;
    // For FUSE: the program that mounts it; "disk.img" or the loop device comes after it.
    const char* mountProgram;
    const char* packages;
};

const FileSystemMaker& makerOf(FileSystem fileSystem)
{
    static const std::array<FileSystemMaker, 6> makers{{
        {"Ext4", 32, "ext4", {"mkfs.ext4", "-q", "-F"}, nullptr, "e2fsprogs"},
        {"Xfs", 300, "xfs", {"mkfs.xfs", "-q", "-f"}, nullptr, "xfsprogs"},
        {"Btrfs", 128, "btrfs", {"mkfs.btrfs", "-q", "-f"}, nullptr, "btrfs-progs"},
        {"Fat32", 64, nullptr, {"mkfs.vfat", "-F", "32"}, "fusefat", "fusefat, dosfstools"},
        {"Exfat", 64, nullptr, {"mkfs.exfat"}, "mount.exfat-fuse", "exfat-fuse, exfatprogs"},
        {"Ntfs", 32, nullptr, {"mkfs.ntfs", "-q", "-Q", "-F"}, "ntfs-3g", "ntfs-3g"},
    }};
    return makers.at(static_cast<std::size_t>(fileSystem));
}

}  // namespace

std::string fileSystemName(FileSystem fileSystem)
{
    return makerOf(fileSystem).name;
}

std::string whyNotMountable(FileSystem fileSystem)
{
    const FileSystemMaker& maker = makerOf(fileSystem);
    if (maker.kernelType == nullptr && ::access("/dev/fuse", R_OK | W_OK) != 0) {
        return "/dev/fuse cannot be used here";
    }
    if (::access("/dev/loop-control", R_OK | W_OK) != 0 &&
        (maker.kernelType != nullptr || fileSystem == FileSystem::exfat)) {
        return "no loop devices here";
    }
    if (!onPath(maker.make.front()) ||
        (maker.mountProgram != nullptr && !onPath(maker.mountProgram))) {
        return maker.make.front() + " or its mount program (Debian: " + maker.packages +
               ") is not installed";
    }
    return "";
}

MountedRun onFileSystem(FileSystem fileSystem, const std::function<std::string()>& check)
{
    const FileSystemMaker& maker = makerOf(fileSystem);
    return runWithOwnMounts(
        [&maker, fileSystem]() -> std::string {
            makeSparseFile("disk.img", maker.mebibytes << 20);
            if (::mkdir("disk", 0755) != 0) {
                return failureOf("making the folder disk");
            }
            // The kernel's file systems and exfat-fuse want a block device.
            std::string device = "disk.img";
            if (maker.kernelType != nullptr || fileSystem == FileSystem::exfat) {
                if (std::string why = attachToLoopDevice("disk.img", device); !why.empty()) {
                    return why;
                }
            }
            std::vector<std::string> make = maker.make;
            make.push_back(device);
            if (!runsQuietly(make)) {
                return maker.make.front() + " failed on " + device;
            }
            if (maker.kernelType != nullptr) {
                if (::mount(device.c_str(), "disk", maker.kernelType, 0, nullptr) != 0) {
                    return failureOf(std::string("mounting ") + maker.kernelType);
                }
            } else if (!runsQuietly(
                           fileSystem == FileSystem::fat32
                               ? std::vector<std::string>{maker.mountProgram, "-o", "rw+", device,
                                                          "disk"}
                               : std::vector<std::string>{maker.mountProgram, device, "disk"})) {
                return std::string(maker.mountProgram) + " could not mount " + device;
            }
            return ::chdir("disk") == 0 ? std::string() : failureOf("entering disk");
        },
        [&check] {
            std::string problems = check();
            static_cast<void>(::chdir(".."));
            ::umount2("disk", MNT_DETACH);
            return problems;
        });
}

}  // namespace corvale::test_support
