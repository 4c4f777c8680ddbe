#include "record.h"

#include "srzip.h"
#include "vcd.h"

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

// The first of the files a record will replace that must not be replaced:
// the record itself and, with the GTKWave option, its save file. Empty when
// both may be written.
std::string refused_target(const std::string& path, Format format, const Options& options) {
    if (const std::string kind = refused_kind(path); !kind.empty()) return refusal(path, kind);
    if (format == Format::vcd && options.gtkw) {
        const std::string gtkw = vcd::gtkw_path(path);
        if (const std::string kind = refused_kind(gtkw); !kind.empty()) return refusal(gtkw, kind);
    }
    return "";
}

bool ends_with(const std::string& path, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    return path.size() >= n && strcasecmp(path.c_str() + path.size() - n, suffix) == 0;
}

// A file of our own beside `path`, so that the rename stays on one file
// system; O_EXCL so that nothing already there is followed or reused. The
// descriptor, or -1 with errno set.
int create_beside(const std::string& path, std::string& temporary) {
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) temporary.clear();
    return fd;
}

}  // namespace

Format format_for_path(const std::string& path) {
    if (ends_with(path, ".vcd")) return Format::vcd;
    if (ends_with(path, ".sr")) return Format::sr;
    return Format::csv;
}

Recorder::~Recorder() { abandon(); }

bool Recorder::open(const std::string& path, Format format, std::string& error, const Options& options) {
    abandon();
    if (std::string refused = refused_target(path, format, options); !refused.empty()) {
        error = refused;
        return false;
    }
    const int fd = create_beside(path, temporary_);
    if (fd < 0) {
        error = reason(path, errno);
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
    options_ = options;
    timeline_ = {};
    session_.clear();
    warning_.clear();
    // The VCD's header waits for the first interrupt, whose time it gives; a
    // session is written whole at commit.
    if (format == Format::csv) write("number,seconds,status_id,raw,conditioned,latched\n");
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
    } else if (format_ == Format::vcd) {
        if (entries_ == 0) write(vcd::header(&entry, options_.began_at));
        write(vcd::step(timeline_.next(entry.seconds), entry, entries_ == 0 ? nullptr : &last_));
        last_ = entry;
    } else {
        session_.push_back(entry);
    }
    ++entries_;
    return error_ == 0;
}

bool Recorder::commit(std::string& error) {
    if (file_ == nullptr) {
        error = "no record is open";
        return false;
    }
    if (format_ == Format::vcd)
        write(entries_ > 0 ? vcd::closing(timeline_.last() + 1) : vcd::header(nullptr, options_.began_at));
    int failure = error_;
    if (failure == 0 && std::fflush(file_) != 0) failure = errno;
    if (failure == 0 && fsync(fileno(file_)) != 0) failure = errno;
    if (std::fclose(file_) != 0 && failure == 0) failure = errno;
    file_ = nullptr;
    std::string zip_reason;
    constexpr int kZipFailed = -1;
    if (failure == 0 && format_ == Format::sr && !srzip::write(temporary_, session_, zip_reason, warning_))
        failure = kZipFailed;
    session_ = {};
    // Looked at again just before the renames: a record may run for hours
    // after open, and what was a file then may be a device or a FIFO now.
    std::string refused;
    if (failure == 0) refused = refused_target(path_, format_, options_);
    constexpr int kRefused = -2;
    if (!refused.empty()) failure = kRefused;
    // The save file goes into place first, so that it never names a VCD
    // that did not come.
    std::string gtkw_temporary;
    const std::string gtkw = vcd::gtkw_path(path_);
    if (failure == 0 && format_ == Format::vcd && options_.gtkw) failure = write_gtkw(gtkw_temporary);
    if (failure == 0 && !gtkw_temporary.empty() && std::rename(gtkw_temporary.c_str(), gtkw.c_str()) != 0)
        failure = errno;
    if (failure == 0 && std::rename(temporary_.c_str(), path_.c_str()) != 0) failure = errno;
    if (failure != 0) {
        ::unlink(temporary_.c_str());
        if (!gtkw_temporary.empty()) ::unlink(gtkw_temporary.c_str());
        temporary_.clear();
        error = failure == kRefused     ? refused
                : failure == kZipFailed ? "cannot write " + path_ + ": " + zip_reason
                                        : reason(path_, failure);
        return false;
    }
    temporary_.clear();
    return true;
}

// The save file beside the VCD, complete in a temporary file of its own:
// 0, or the errno of the failure (the temporary file then removed).
int Recorder::write_gtkw(std::string& temporary) const {
    const std::string gtkw = vcd::gtkw_path(path_);
    // The save file names the VCD in a quoted line, which has no escapes.
    if (path_.find_first_of("\"\n") != std::string::npos) return EINVAL;
    const int fd = create_beside(gtkw, temporary);
    if (fd < 0) return errno;
    const std::string text = vcd::gtkw(path_, gtkw, timeline_.count() > 0 ? timeline_.last() + 1 : 1);
    int failure = 0;
    for (std::size_t done = 0; failure == 0 && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR) failure = errno;
        if (n > 0) done += static_cast<std::size_t>(n);
    }
    if (failure == 0 && fsync(fd) != 0) failure = errno;
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure != 0) {
        ::unlink(temporary.c_str());
        temporary.clear();
    }
    return failure;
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

bool write_file(const std::string& path, Format format, std::span<const Entry> entries, std::string& error,
                const Options& options) {
    Recorder recorder;
    if (!recorder.open(path, format, error, options)) return false;
    for (const Entry& entry : entries)
        if (!recorder.add(entry)) break;
    return recorder.commit(error);
}

}  // namespace kxrecord
