#include "record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <strings.h>

namespace kxrecord {
namespace {

constexpr int kChannels = 16;
constexpr const char* kScopes[] = {"raw", "conditioned", "latched"};

// One printable character per wire: raw ch1 is '!', latched ch16 is 'P'.
char wire_id(int scope, int channel) { return static_cast<char>('!' + scope * kChannels + channel); }

std::uint64_t bits_of(const Entry& e) {
    return std::uint64_t{e.latched} << 32 | std::uint64_t{e.conditioned} << 16 | e.raw;
}

std::uint64_t microseconds(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0.0) return 0;
    if (seconds >= 1.8e13) return std::uint64_t{1} << 62;  // far beyond any session
    return static_cast<std::uint64_t>(std::llround(seconds * 1e6));
}

std::string reason(const std::string& path, int error) {
    return "cannot write " + path + ": " + std::strerror(error);
}

// What stands at the path, when it is something a record must not replace:
// a device, a FIFO, a socket or a directory. A symbolic link is replaced by
// the new file (its target is left alone), so lstat, not stat. Empty when
// the path is free, a regular file or a link.
std::string refused_kind(const std::string& path) {
    struct stat target = {};
    if (lstat(path.c_str(), &target) != 0) return "";
    switch (target.st_mode & S_IFMT) {
        case S_IFREG:
        case S_IFLNK: return "";
        case S_IFDIR: return "a directory";
        case S_IFCHR: return "a character device";
        case S_IFBLK: return "a block device";
        case S_IFIFO: return "a FIFO";
        case S_IFSOCK: return "a socket";
        default: return "not a regular file";
    }
}

std::string refusal(const std::string& path, const std::string& kind) {
    return "cannot write " + path + ": it is " + kind;
}

std::string vcd_header() {
    std::string text = "$version kx720 interrupt record $end\n$timescale 1us $end\n";
    for (int scope = 0; scope < 3; ++scope) {
        text += std::string("$scope module ") + kScopes[scope] + " $end\n";
        for (int channel = 0; channel < kChannels; ++channel)
            text += std::string("$var wire 1 ") + wire_id(scope, channel) + " ch" + std::to_string(channel + 1) +
                    " $end\n";
        text += "$upscope $end\n";
    }
    return text + "$enddefinitions $end\n";
}

}  // namespace

Format format_for_path(const std::string& path) {
    return path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".vcd") == 0 ? Format::vcd : Format::csv;
}

Recorder::~Recorder() { abandon(); }

bool Recorder::open(const std::string& path, Format format, std::string& error) {
    abandon();
    if (const std::string kind = refused_kind(path); !kind.empty()) {
        error = refusal(path, kind);
        return false;
    }
    // A name of our own beside the target, so that the rename stays on one
    // file system; O_EXCL so that nothing already there is followed or reused.
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary_ = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error = reason(path, errno);
        temporary_.clear();
        return false;
    }
    file_ = fdopen(fd, "w");
    if (file_ == nullptr) {
        error = reason(path, errno);
        ::close(fd);
        ::unlink(temporary_.c_str());
        temporary_.clear();
        return false;
    }
    path_ = path;
    format_ = format;
    error_ = 0;
    entries_ = 0;
    last_step_us_ = 0;
    last_bits_ = 0;
    write(format == Format::csv ? "number,seconds,status_id,raw,conditioned,latched\n" : vcd_header());
    return true;
}

void Recorder::write(const std::string& text) {
    if (error_ != 0) return;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) error_ = errno != 0 ? errno : EIO;
}

bool Recorder::add(const Entry& entry) {
    if (file_ == nullptr || error_ != 0) return false;
    char line[160];
    if (format_ == Format::csv) {
        double seconds = std::isfinite(entry.seconds) ? entry.seconds : 0.0;
        std::snprintf(line, sizeof line, "%" PRIu64 ",%.6f,0x%04X,0x%04X,0x%04X,0x%04X\n", entry.number, seconds,
                      unsigned{entry.status_id}, unsigned{entry.raw}, unsigned{entry.conditioned},
                      unsigned{entry.latched});
        write(line);
    } else {
        std::uint64_t step = microseconds(entry.seconds);
        if (entries_ > 0 && step <= last_step_us_) step = last_step_us_ + 1;
        std::uint64_t bits = bits_of(entry);
        std::string text = "#" + std::to_string(step) + "\n";
        if (entries_ == 0) text += "$dumpvars\n";
        for (int scope = 0; scope < 3; ++scope)
            for (int channel = 0; channel < kChannels; ++channel) {
                int bit = scope * kChannels + channel;
                bool value = (bits >> bit) & 1;
                if (entries_ == 0 || value != ((last_bits_ >> bit) & 1)) {
                    text += value ? '1' : '0';
                    text += wire_id(scope, channel);
                    text += '\n';
                }
            }
        if (entries_ == 0) text += "$end\n";
        write(text);
        last_step_us_ = step;
        last_bits_ = bits;
    }
    ++entries_;
    return error_ == 0;
}

bool Recorder::commit(std::string& error) {
    if (file_ == nullptr) {
        error = "no record is open";
        return false;
    }
    if (format_ == Format::vcd && entries_ > 0) write("#" + std::to_string(last_step_us_ + 1) + "\n");
    int failure = error_;
    if (failure == 0 && std::fflush(file_) != 0) failure = errno;
    if (failure == 0 && fsync(fileno(file_)) != 0) failure = errno;
    if (std::fclose(file_) != 0 && failure == 0) failure = errno;
    file_ = nullptr;
    // Looked at again just before the rename: a record may run for hours
    // after open, and what was a file then may be a device or a FIFO now.
    std::string kind;
    if (failure == 0) kind = refused_kind(path_);
    if (failure == 0 && kind.empty() && std::rename(temporary_.c_str(), path_.c_str()) != 0) failure = errno;
    if (failure != 0 || !kind.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
        error = kind.empty() ? reason(path_, failure) : refusal(path_, kind);
        return false;
    }
    temporary_.clear();
    return true;
}

void Recorder::abandon() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

bool write_file(const std::string& path, Format format, std::span<const Entry> entries, std::string& error) {
    Recorder recorder;
    if (!recorder.open(path, format, error)) return false;
    for (const Entry& entry : entries)
        if (!recorder.add(entry)) break;
    return recorder.commit(error);
}

}  // namespace kxrecord
