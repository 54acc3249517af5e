#include "IniFile.h"

#include "DatabaseError.h"
#include "TextHelpers.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Far beyond any real INI file; stops a device or a runaway file from eating all memory.
constexpr size_t MaxFileSize = 64 * 1024 * 1024;

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

[[noreturn]] void CannotOpen(const std::string& path, int error) {
    throw EDatabaseError("Cannot open file \"" + path + "\". " + std::strerror(error));
}

// The whole file; nothing when no file is there.
std::optional<std::string> ReadBytes(const std::string& path) {
    // Non-blocking, so that a FIFO in the file's place cannot hang the reader.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        CannotOpen(path, errno);
    }
    std::string bytes;
    char buffer[65536];
    int error = 0;
    for (;;) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count > 0 && bytes.size() + static_cast<size_t>(count) <= MaxFileSize) {
            bytes.append(buffer, static_cast<size_t>(count));
            continue;
        }
        if (count > 0)
            error = EFBIG;
        else if (count < 0 && errno == EINTR)
            continue;
        else if (count < 0)
            error = errno;
        break;
    }
    close(fd);
    if (error)
        CannotOpen(path, error);
    return bytes;
}

} // namespace

TIniFile TIniFile::Parse(std::string_view text) {
    // Left in place, the mark would hide a first section header behind its three bytes.
    if (text.starts_with(ByteOrderMark))
        text.remove_prefix(ByteOrderMark.size());
    TIniFile ini;
    Section* current = nullptr;
    size_t pos = 0;
    while (pos < text.size()) {
        // CR LF, LF and CR all end a line; the empty line between CR and LF is skipped below.
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string line = Trim(text.substr(pos, end - pos));
        pos = end + 1;

        if (line.empty() || line[0] == ';')
            continue;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            ini.sections_.push_back({Trim(std::string_view(line).substr(1, line.size() - 2)), {}});
            current = &ini.sections_.back();
            continue;
        }
        if (!current)
            continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            current->lines.push_back(line);
        else
            current->lines.push_back(Trim(std::string_view(line).substr(0, equals)) + "=" +
                                     Trim(std::string_view(line).substr(equals + 1)));
    }
    return ini;
}

std::optional<TIniFile> TIniFile::Read(const std::string& path) {
    const std::optional<std::string> bytes = ReadBytes(path);
    if (!bytes)
        return std::nullopt;
    return Parse(*bytes);
}

const TIniFile::Section* TIniFile::LastSection(std::string_view name) const {
    for (auto it = sections_.rbegin(); it != sections_.rend(); ++it)
        if (SameText(it->name, name))
            return &*it;
    return nullptr;
}

TIniLines TIniFile::SectionLines(std::string_view section) const {
    const Section* found = LastSection(section);
    return found ? found->lines : TIniLines();
}

std::string TIniFile::ReadString(std::string_view section, std::string_view name) const {
    const Section* found = LastSection(section);
    return found ? LineValue(found->lines, name) : std::string();
}

std::string LineValue(const TIniLines& lines, std::string_view name) {
    for (const std::string& line : lines) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos && SameText(std::string_view(line).substr(0, equals), name))
            return line.substr(equals + 1);
    }
    return {};
}
