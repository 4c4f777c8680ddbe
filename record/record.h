// Interrupt recordings: one writer for the two file formats that the panel's
// timeline exports and that kxcmp monitor records.
//
// CSV: a header row, then one row per interrupt:
//   number,seconds,status_id,raw,conditioned,latched
//   1,0.012345,0x007B,0x0003,0x0003,0x0001
// VCD (IEEE 1364 Value Change Dump, timescale 1 us): the 48 register bits as
// one-bit wires ch1..ch16 in three scopes, raw, conditioned and latched; one
// time step per interrupt, at its time in whole microseconds. Steps are kept
// strictly increasing: an interrupt taken in the same microsecond as the one
// before it is placed one microsecond later. A last step with no changes,
// one microsecond after the last interrupt, closes the record so that viewers
// draw the last state too.
//
// Files are written to a temporary file beside the target and renamed over it
// only once complete, so a reader finds either the whole record or none. Only
// a regular file is replaced: a target that is a device, a FIFO, a socket or a
// directory is refused (when the record is opened, and again just before the
// rename); a symbolic link is replaced by the new file, its target untouched.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace kxrecord {

// One interrupt: when it was taken and the registers read after it. Bit k of
// a register is channel k + 1.
struct Entry {
    std::uint64_t number = 0;  // counts from 1
    double seconds = 0.0;      // since the recording began
    std::uint16_t status_id = 0;
    std::uint16_t raw = 0;
    std::uint16_t conditioned = 0;
    std::uint16_t latched = 0;
};

enum class Format { csv, vcd };

// VCD when the path ends in ".vcd" (in any case), CSV otherwise.
Format format_for_path(const std::string& path);

// A record written as it goes. Until commit() the target path is untouched;
// a Recorder destroyed or abandoned before commit removes its temporary file.
class Recorder {
public:
    Recorder() = default;
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Creates the temporary file beside `path` and writes the header. On
    // failure returns false with `error` set to a sentence naming the path
    // and the system's reason.
    bool open(const std::string& path, Format format, std::string& error);
    // Appends one entry. False once any write has failed (the first failure
    // is kept for commit to report); later entries are dropped.
    bool add(const Entry& entry);
    // Flushes and syncs the temporary file, then renames it over the path.
    // On any failure the temporary file is removed, the path is untouched and
    // `error` says why.
    bool commit(std::string& error);
    // Removes the temporary file; the path is untouched.
    void abandon();

    bool is_open() const { return file_ != nullptr; }
    std::uint64_t entries() const { return entries_; }

private:
    void write(const std::string& text);

    std::FILE* file_ = nullptr;
    std::string path_;
    std::string temporary_;
    Format format_ = Format::csv;
    int error_ = 0;  // errno of the first failed write
    std::uint64_t entries_ = 0;
    std::uint64_t last_step_us_ = 0;
    std::uint64_t last_bits_ = 0;  // latched << 32 | conditioned << 16 | raw
};

// The whole record at once, through a Recorder.
bool write_file(const std::string& path, Format format, std::span<const Entry> entries, std::string& error);

}  // namespace kxrecord
