/*
 * Looks up a device in the kernel's mount table and answers whether `discard` is among its
 * options. One overload reads /proc/self/mountinfo whole and hands the text to the other, which
 * goes through it line by line. Where the answer cannot be found, because the table cannot be read
 * or does not list the device, it is true, the same as for a device that does discard.
 */
#include "corvale/system/discarding_mounts.h"

#include "corvale/system/file_descriptor.h"

#include <charconv>
#include <fcntl.h>
#include <string>
#include <sys/sysmacros.h>

namespace corvale {

namespace {

// The next field of `line` from `at`, separated by a space; `at` moves past it.
std::string_view nextField(std::string_view line, std::size_t& at) noexcept
{
    const std::size_t end = std::min(line.find(' ', at), line.size());
    const std::string_view field = line.substr(at, end - at);
    at = end + 1;
    return field;
}

// Whether the comma-separated `options` hold `discard`, or `discard=` with a value.
bool holdsDiscard(std::string_view options) noexcept
{
    // Whole options are compared, so "rw,nodiscard" does not count: its pieces are "rw" and
    // "nodiscard".
    for (std::size_t at = 0; at <= options.size();) {
        const std::size_t end = std::min(options.find(',', at), options.size());
        const std::string_view option = options.substr(at, end - at);
        if (option == "discard" || option.starts_with("discard=")) {
            return true;
        }
        at = end + 1;
    }
    return false;
}

// Whether "MAJOR:MINOR" names `device`.
bool namesDevice(std::string_view field, dev_t device) noexcept
{
    unsigned int major = 0;
    unsigned int minor = 0;
    const char* const end = field.data() + field.size();
    const auto [afterMajor, majorError] = std::from_chars(field.data(), end, major);
    if (majorError != std::errc() || afterMajor == end || *afterMajor != ':') {
        return false;
    }
    const auto [afterMinor, minorError] = std::from_chars(afterMajor + 1, end, minor);
    // The number must end the field, so "8:1x" is refused.
    return minorError == std::errc() && afterMinor == end && makedev(major, minor) == device;
}

}  // namespace

bool mountedWithDiscard(std::string_view mountInfo, dev_t device) noexcept
{
    bool listed = false;
    for (std::size_t start = 0; start < mountInfo.size();) {
        const std::size_t end = std::min(mountInfo.find('\n', start), mountInfo.size());
        const std::string_view line = mountInfo.substr(start, end - start);
        start = end + 1;
        // ID, parent ID, MAJOR:MINOR, root, mount point, mount options, optional fields up to
        // "-", then the file system type, its source and its own options.
        std::size_t at = 0;
        nextField(line, at);
        nextField(line, at);
        if (!namesDevice(nextField(line, at), device)) {
            continue;
        }
        listed = true;
        nextField(line, at);
        nextField(line, at);
        // A device can be mounted in several places; one mount with the option is enough to end
        // the search.
        if (holdsDiscard(nextField(line, at))) {
            return true;
        }
        // `at` is already past the blank after the mount options; one step back lets " - " match
        // where no optional fields stand between.
        const std::size_t separator = line.find(" - ", at - 1);
        if (separator == std::string_view::npos) {
            return true;
        }
        at = separator + 3;
        nextField(line, at);
        nextField(line, at);
        if (holdsDiscard(nextField(line, at))) {
            return true;
        }
    }
    return !listed;
}

bool mountedWithDiscard(dev_t device)
{
    const FileDescriptor file(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    if (!file.isOpen()) {
        return true;
    }
    std::string text;
    constexpr std::size_t chunk = 16384;
    while (true) {
        const std::size_t had = text.size();
        text.resize(had + chunk);
        const Outcome<std::size_t> got =
            readFully(file.get(), std::as_writable_bytes(std::span(text).subspan(had)));
        if (!got.ok()) {
            return true;
        }
        text.resize(had + got.value());
        // `readFully` comes back short at the end of the file and not before, so less than a full
        // chunk means that the table is complete.
        if (got.value() < chunk) {
            break;
        }
    }
    return mountedWithDiscard(text, device);
}

}  // namespace corvale
